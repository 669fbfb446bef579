/*
 * Runs one monitoring cycle, address by address. MonBGDo_Work reads the list and the alert
 * settings; pollEntry then pings, connects and hands the stream to converse, where a Dialogue
 * decides each step and the code here sends, waits and receives. Each complete reply goes to
 * classify, which judges it and leaves alerts in the process-wide pending messages. dispatch takes
 * those, checks the sent latch and sends mail or trap. It has to run before the next entry's poll,
 * because pending messages are kept per category, not per address.
 */
#include "monitor/cycle.h"

#include "config/guiconf.h"
#include "config/iplist.h"
#include "link/receiver.h"
#include "link/dialogue.h"
#include "link/replykinds.h"
#include "monitor/mail.h"
#include "monitor/alertstate.h"
#include "platform/deadline.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"
#include "platform/tcpstream.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace Xelo {
namespace {

using Wire::kReceiveChunkBytes;

const QString kCycleFailure = QStringLiteral("Monitor error message:");
// A conversation that ended early; the cycle goes on with the next entry.
const QString kPollEnded = QStringLiteral("Monitor poll ended:");

// Alert settings read once, before the first entry, so a change made during a cycle counts from
// the next one. The CLI password is not among them; converse fetches it for each conversation.
struct Snapshot
{
    bool mailOn = false;
    bool trapOn = false;
    QString receiver;
    QString community;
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

Receiver::Slot slotOf(Category c)
{
    switch (c) {
    case Category::Power: return Receiver::Slot::Pwr;
    case Category::Fan: return Receiver::Slot::Fan;
    case Category::Temperature: return Receiver::Slot::Temp;
    case Category::Voltage: return Receiver::Slot::Voltage;
    }
    return Receiver::Slot::Info;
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
    // dispatch takes the slot's presence here as proof that the category was judged in this poll.
    result.replies.insert(*slot, reply);
    if (judged) {
        const Variant variant = Variant::monitor(address);
        const ReplyVerdict &verdict =
            *result.verdicts.insert(*judged, EvaluateReply(*judged, reply, variant));
        // Throws on a pass failure, which nothing in converse or pollEntry catches: the cycle ends
        // and this entry's dispatch is skipped. The verdict is already in the result by then, so
        // the observer still gets it.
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
    const Deadline deadline(options.conversationTimeoutMs);
    QString failure;
    int wait = 0;
    // The inner loop carries out what the Dialogue has ready; bytes are awaited only when it has
    // nothing more. The one return is on Ended, so time-outs, a closed connection and send or
    // receive errors are reported to the Dialogue instead of leaving the loop themselves.
    for (;;) {
        while (const auto a = d.nextAction()) {
            switch (a->type) {
            case Dialogue::Action::Type::Send:
                // Command 0 is kept out of the debug output; in the numbering of Wire::XeloCmd,
                // entry 0 is the password.
                if (a->command > 0)
                    Debug::line(a->text);
                try {
                    conn.sendAll(a->bytes);
                } catch (const std::exception &e) {
                    failure = failureText(e);
                    d.failed();
                }
                break;
            case Dialogue::Action::Type::Pause:
                std::this_thread::sleep_for(std::chrono::milliseconds(a->ms));
                d.pauseElapsed();
                break;
            case Dialogue::Action::Type::Reply:
                classify(a->kind, a->text, address, options, result);
                break;
            case Dialogue::Action::Type::Ended:
                return pollEnded(*a, address, options, wait, failure);
            case Dialogue::Action::Type::Received:
            case Dialogue::Action::Type::ReplyDropped:
            case Dialogue::Action::Type::LoginProblem:
                break;
            }
        }
        // Bounded by the silence limit and by what is left of the conversation. With the defaults,
        // 115 s into the 120 s the wait is 5000 ms, not 10000.
        wait = deadline.remainingMs(options.receiveTimeoutMs);
        if (wait == 0) {
            d.timedOut(Dialogue::Ending::OverBound);
            continue;
        }
        try {
            const QByteArray chunk = conn.receive(kReceiveChunkBytes, wait);
            if (chunk.isEmpty())
                d.closed();
            else
                d.received(chunk);
        } catch (const TimeoutFailure &) {
            // The deadline may have shortened the wait, so a time-out alone does not mean silence:
            // with no time left it is OverBound, otherwise Silent.
            d.timedOut(deadline.remainingMs(1) == 0 ? Dialogue::Ending::OverBound : Dialogue::Ending::Silent);
        } catch (const std::exception &e) {
            failure = failureText(e);
            d.failed();
        }
    }
}

// After a conversation that ended early only the categories judged in it are
// dispatched: the others' pending messages and latches were not looked at, so
// re-arming them would alert a persisting failure again.
void dispatch(const Snapshot &snap, quint16 trapPort, bool complete, PollResult &result)
{
    // With a single entry whose fan stays broken, the first poll finds the latch "false", sends
    // and sets "true"; later polls take the text and drop it. A judged poll without an alert sets
    // "false" again, so the next failure is sent.
    for (const Category c : kCategoryOrder) {
        if (!complete && !result.replies.contains(slotOf(c)))
            continue;
        // Empties the message even if nothing is sent below, so it cannot be dispatched as the
        // next entry's alert.
        const QString text = PendingAlerts::take(c);
        if (text.isEmpty()) {
            setSentLatch(c, QStringLiteral("false"));
            continue;
        }
        if (sentLatch(c) != QLatin1String("false"))
            continue;
        const bool mailed = snap.mailOn && SendMail(text);
        const bool trapped = snap.trapOn && SendSnmp(snap.receiver, text, snap.community, trapPort);
        // The switches decide here, not the outcome: a failed mail also sets the latch and is not
        // retried until the category is re-armed. With both off the latch stays "false", so a
        // failure that persists is sent once one is switched on.
        if (snap.mailOn || snap.trapOn) {
            setSentLatch(c, QStringLiteral("true"));
            result.alerts.append({c, text, mailed, trapped, result.time.toMSecsSinceEpoch()});
        }
    }
}

void pollEntry(const QString &address, const Snapshot &snap, const MonitorOptions &options,
               PollResult &result)
{
    result.address = address;
    result.time = QDateTime::currentDateTimeUtc();
    Debug::line(QStringLiteral("Get all node in node:") + address);
    std::unique_ptr<TcpStream> conn;
    try {
        if (IcmpEcho(address, options.echoTimeoutMs) == EchoStatus::Success) {
            auto c = std::make_unique<TcpStream>();
            c->connectTo(address, options.cliPort, options.connectTimeoutMs);
            // Handed over only after connectTo has succeeded, so a non-null conn means an open
            // connection. No echo and a failed connect both leave it null.
            conn = std::move(c);
        }
    } catch (const std::exception &e) {
        Debug::line(QStringLiteral("Connection Failure! Error MSG:") + failureText(e));
    }
    if (!conn) {
        Debug::line(QStringLiteral("Host : ") + address + QStringLiteral(" not exists."));
        // Returns before dispatch: an absent enclosure says nothing about its parts, so latches
        // and pending messages stay untouched.
        result.ending = PollEnding::Absent;
        return;
    }
    Debug::line(QStringLiteral("Host Exists 1"));

    // A failure past this point ends the cycle; the caller reports the entry.
    result.ending = PollEnding::Failed;
    const PollEnding ending = converse(*conn, address, options, result);
    conn->shutdown();
    conn.reset();

    dispatch(snap, options.trapPort, ending == PollEnding::Complete, result);
    // Set last, so an exception from converse or dispatch leaves Failed for the observer.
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
    case PollEnding::LoginRefused:
        report.loginFailed.append(result.address);
        break;
    default:
        break;
    }
}

} // namespace

CycleReport MonBGDo_Work(const MonitorOptions &options)
{
    CycleReport report;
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
        snap.community = conf.alertCommunity();

        for (const QString &address : IpList::monitorEntries(*joined)) {
            PollResult result;
            try {
                pollEntry(address, snap, options, result);
            } catch (...) {
                // The observer gets the partial result, then the rethrow ends the cycle: later
                // entries are not polled and this one is not tallied.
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
    // Also reached after a failure, so a set time means the cycle ended, not that it succeeded.
    report.finishedAt = QDateTime::currentDateTime();
    return report;
}

} // namespace Xelo
