#include "monitor/cycle.h"

#include "config/guiconf.h"
#include "config/iplist.h"
#include "link/blockingdriver.h"
#include "link/receiver.h"
#include "link/replykinds.h"
#include "monitor/acknowledgements.h"
#include "monitor/alertstate.h"
#include "monitor/mail.h"
#include "platform/deadline.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"
#include "platform/tcpstream.h"

#include <memory>
#include <optional>

namespace Xelo {
namespace {


const QString kCycleFailure = QStringLiteral("Monitor error message:");
// A conversation that ended early; the cycle goes on with the next entry.
const QString kPollEnded = QStringLiteral("Monitor poll ended:");

struct Snapshot
{
    bool mailOn = false;
    bool trapOn = false;
    QString receiver;
    TrapSecurity trapSecurity;
    bool perEnclosure = false; // "alert once per enclosure"
    // Taken when the cycle starts; what a poll finds healed leaves it.
    Acknowledged::Set acknowledged;
};

// The detail tabs show the selected enclosure only, so another entry's
// replies stay out of the mailbox.
bool isWindowEnclosure(const QString &address, const MonitorOptions &options)
{
    if (!options.connectedAddress)
        return false;
    const QString connected = options.connectedAddress().trimmed();
    // Without the empty test, an unconnected window would match an entry that trims to nothing.
    return !connected.isEmpty() && connected == address.trimmed();
}

// Stores one complete reply and judges the four monitored categories.
void classify(std::optional<Receiver::Slot> slot, const QString &reply, const QString &address,
              const MonitorOptions &options, PollResult &result)
{
    if (!slot)
        return;
    const std::optional<Category> judged = judgedCategory(*slot);
    if (judged)
        Debug::line(QStringLiteral("\nUpdate %1 info").arg(ReplyKinds::keyword(*slot)));
    if (isWindowEnclosure(address, options))
        Receiver().set(*slot, reply);
    result.replies.insert(*slot, reply);
    StatusReply::add(result.parsed, *slot, reply);
    if (judged) {
        const Variant variant = Variant::monitor(address);
        const ReplyVerdict &verdict =
            *result.verdicts.insert(*judged, EvaluateReply(*judged, reply, variant));
        ApplyReplyVerdict(*judged, verdict, variant);
    }
}

PollEnding pollEnded(const Dialogue::Action &end, const QString &address, const MonitorOptions &options,
                     int lastWaitMs, const QString &failure)
{
    const auto ended = [&](const QString &why) { Debug::line(kPollEnded + address + QLatin1Char(' ') + why); };
    switch (end.ending) {
    case Dialogue::Ending::Complete: return PollEnding::Complete;
    case Dialogue::Ending::Silent:
        ended(QStringLiteral("sent nothing for %1 ms; conversation ended").arg(lastWaitMs));
        return PollEnding::Silent;
    case Dialogue::Ending::OverBound:
        ended(QStringLiteral("did not finish its replies within %1 ms; conversation ended")
                  .arg(options.conversationTimeoutMs));
        return PollEnding::OverBound;
    case Dialogue::Ending::Closed:
        ended(QStringLiteral("closed the connection; conversation ended"));
        return PollEnding::Closed;
    // Both login endings become LoginRefused, which tally lists under loginFailed.
    case Dialogue::Ending::PasswordMissing:
    case Dialogue::Ending::LoginRefused:
        ended(QStringLiteral("asked for the password again after %1 attempts; conversation ended")
                  .arg(Dialogue::kMaxPasswordSends));
        return PollEnding::LoginRefused;
    case Dialogue::Ending::ReplyTooLong:
        ended(QStringLiteral("sent a reply longer than %1 characters without a prompt; conversation ended")
                  .arg(Dialogue::kMaxReplyChars));
        return PollEnding::ReplyTooLong;
    case Dialogue::Ending::Broken:
        ended(QStringLiteral("connection failed (%1); conversation ended").arg(failure));
        return PollEnding::Broken;
    }
    return PollEnding::Broken;
}

// Logs in and runs the eight monitor commands (see Dialogue). Whatever ends
// the conversation early ends only this entry's poll.
PollEnding converse(TcpStream &conn, const QString &address, const MonitorOptions &options,
                    PollResult &result)
{
    Dialogue d(Dialogue::Role::Monitor, GUIConf().cliPassword(), options.pauseMs);
    d.setShowsReceived(false); // the cycle logs replies, not chunks
    const Deadline deadline(options.conversationTimeoutMs);
    BlockingRun run;
    run.failureEnds = true;
    run.nextWaitMs = [&] { return deadline.remainingMs(options.receiveTimeoutMs); };
    run.timedOut = [&](const TimeoutFailure &) {
        return deadline.remainingMs(1) == 0 ? Dialogue::Ending::OverBound : Dialogue::Ending::Silent;
    };
    run.onAction = [&](const Dialogue::Action &a) {
        if (a.type == Dialogue::Action::Type::Send && a.command > 0)
            Debug::line(a.text);
        else if (a.type == Dialogue::Action::Type::Reply)
            classify(a.kind, a.text, address, options, result);
    };
    const BlockingEnd end = runBlocking(d, conn, run);
    return pollEnded(end.end, address, options, end.lastWaitMs, end.failure);
}

// After a conversation that ended early only the categories judged in it are
// dispatched: the others' pending messages and latches were not looked at, so
// re-arming them would alert a persisting failure again.
void dispatch(Snapshot &snap, quint16 trapPort, bool complete, PollResult &result)
{
    for (const Category c : HealedCategories(result))
        snap.acknowledged.remove(Acknowledged::keyOf(result.address, c));
    for (const Category c : kCategoryOrder) {
        if (!complete && !result.replies.contains(replyKindOf(c)))
            continue;
        // The text and the enclosure it concerns: this poll's own, or one the
        // window's refresh judged for the enclosure it showed (empty: unknown).
        const PendingAlerts::Pending pending = PendingAlerts::takePending(c);
        const QString &text = pending.text;
        if (snap.perEnclosure) {
            // Only the enclosure's own healthy evaluation re-arms its latch.
            const auto own = result.verdicts.constFind(c);
            if (own != result.verdicts.cend() && !own->fires() && (c != Category::Voltage || own->regionFound))
                EnclosureLatches::set(result.address, c, false);
        } else if (text.isEmpty()) {
            setSentLatch(c, QStringLiteral("false"));
        }
        if (text.isEmpty() || snap.acknowledged.contains(Acknowledged::keyOf(pending.concerns, c)))
            continue;
        const bool held = snap.perEnclosure ? EnclosureLatches::sent(pending.concerns, c)
                                            : sentLatch(c) != QLatin1String("false");
        if (held)
            continue;
        QString mailFailure, trapFailure;
        const bool mailed = snap.mailOn && SendMail(text, &mailFailure);
        const bool trapped = snap.trapOn && SendSnmp(snap.receiver, text, snap.trapSecurity, trapPort, &trapFailure);
        if (snap.mailOn || snap.trapOn) {
            if (snap.perEnclosure)
                EnclosureLatches::set(pending.concerns, c, true);
            else
                setSentLatch(c, QStringLiteral("true"));
            DispatchedAlert alert{c, text, mailed, trapped, result.time.toMSecsSinceEpoch(), QString(), false,
                                  mailFailure, trapFailure};
            if (pending.concerns.isEmpty())
                alert.enclosureUnknown = true;
            else if (pending.concerns != result.address)
                alert.enclosure = pending.concerns;
            result.alerts.append(alert);
        }
    }
}

void pollEntry(const QString &address, Snapshot &snap, const MonitorOptions &options,
               PollResult &result)
{
    result.address = address;
    result.time = QDateTime::currentDateTimeUtc();
    Debug::line(QStringLiteral("Get all node in node:") + address);
    std::unique_ptr<TcpStream> conn;
    bool answered = false;
    try {
        if (IcmpEcho(address, options.echoTimeoutMs) == EchoStatus::Success) {
            answered = true;
            auto c = std::make_unique<TcpStream>();
            c->connectTo(address, options.cliPort, options.connectTimeoutMs);
            conn = std::move(c);
        }
    } catch (const EchoNotPermitted &e) {
        result.echoNotPermitted = true;
        Debug::line(QStringLiteral("Connection Failure! Error MSG:") + failureText(e));
    } catch (const std::exception &e) {
        Debug::line(QStringLiteral("Connection Failure! Error MSG:") + failureText(e));
    }
    if (!conn) {
        Debug::line(QStringLiteral("Host : ") + address + QStringLiteral(" not exists."));
        result.ending = answered ? PollEnding::Refused : PollEnding::Absent;
        return;
    }
    Debug::line(QStringLiteral("Host Exists 1"));

    // A failure past this point ends the cycle; the caller reports the entry.
    result.ending = PollEnding::Failed;
    const PollEnding ending = converse(*conn, address, options, result);
    conn->shutdown();
    conn.reset();

    dispatch(snap, options.trapPort, ending == PollEnding::Complete, result);
    result.ending = ending;
}

void notify(const MonitorOptions &options, const PollResult &result)
{
    if (!options.onPoll)
        return;
    try {
        options.onPoll(result);
    } catch (...) {
        // An observer never stops the cycle.
    }
}

void tally(CycleReport &report, const PollResult &result)
{
    switch (result.ending) {
    case PollEnding::Complete:
        ++report.polledFully;
        break;
    case PollEnding::Absent:
        report.absent.append(result.address);
        break;
    case PollEnding::Refused:
        report.refused.append(result.address);
        break;
    case PollEnding::Silent:
    case PollEnding::OverBound:
    case PollEnding::Closed:
    case PollEnding::ReplyTooLong:
    case PollEnding::Broken:
        report.silent.append(result.address);
        break;
    case PollEnding::LoginRefused:
        report.loginFailed.append(result.address);
        break;
    case PollEnding::Failed:
        break;
    }
    report.echoNotPermitted = report.echoNotPermitted || result.echoNotPermitted;
}

} // namespace

CycleReport MonBGDo_Work(const MonitorOptions &options)
{
    CycleReport report;
    report.startedAt = QDateTime::currentDateTime();
    try {
        QString error;
        const std::optional<QString> joined = IpList::readJoined(&error);
        if (!joined)
            throw Failure(error);

        const GUIConf conf;
        Snapshot snap;
        snap.mailOn = isOn(conf.enMail());
        snap.trapOn = isOn(conf.enSnmp());
        snap.receiver = conf.snmpRecvIp();
        bool engineIdMade = false;
        snap.trapSecurity = TrapSecurity::stored(conf.alertCommunity(), &engineIdMade);
        if (engineIdMade && options.onEngineIdMade)
            options.onEngineIdMade();
        snap.perEnclosure = isOn(conf.alertOncePerEnclosure());
        snap.acknowledged = *Acknowledged::snapshot();

        for (const QString &address : IpList::monitorEntries(*joined)) {
            PollResult result;
            try {
                pollEntry(address, snap, options, result);
            } catch (...) {
                notify(options, result);
                throw;
            }
            notify(options, result);
            tally(report, result);
        }
    } catch (const std::exception &e) {
        Debug::line(kCycleFailure + failureText(e));
        report.cycleFailed = true;
    } catch (...) {
        Debug::line(kCycleFailure + QStringLiteral("unknown failure"));
        report.cycleFailed = true;
    }
    report.finishedAt = QDateTime::currentDateTime();
    return report;
}

} // namespace Xelo
