#include "monitor/cycle.h"

#include "config/guiconf.h"
#include "config/iplist.h"
#include "link/receiver.h"
#include "link/replybuffer.h"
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

using Wire::kMaxPasswordSends;
using Wire::kMonitorCommandCount;
using Wire::kReceiveChunkBytes;

const QString kCycleFailure = QStringLiteral("Monitor error message:");
// A conversation that ended early; the cycle goes on with the next entry.
const QString kPollEnded = QStringLiteral("Monitor poll ended:");

struct Snapshot
{
    bool mailOn = false;
    bool trapOn = false;
    QString receiver;
    QString community;
};

void pause(const MonitorOptions &options)
{
    if (options.pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseMs));
}

void sendLine(TcpStream &conn, const QString &line, const MonitorOptions &options)
{
    conn.sendAll(Wire::encodeUtf16le(line));
    pause(options);
}

// The detail tabs show the selected enclosure only, so another entry's
// replies stay out of the mailbox.
bool isWindowEnclosure(const QString &address, const MonitorOptions &options)
{
    if (!options.connectedAddress)
        return false;
    const QString connected = options.connectedAddress().trimmed();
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

// Classifies one complete reply by the first keyword it contains, stores it
// and judges the four monitored categories.
void classify(const QString &reply, const QString &address, const MonitorOptions &options,
              PollResult &result)
{
    const std::optional<Receiver::Slot> slot = ReplyKinds::monitorSlot(reply);
    if (!slot)
        return;
    const std::optional<Category> judged = judgedCategory(*slot);
    if (judged)
        Debug::line(QStringLiteral("\nUpdate %1 info").arg(ReplyKinds::keyword(*slot)));
    if (isWindowEnclosure(address, options))
        Receiver().set(*slot, reply);
    result.replies.insert(*slot, reply);
    if (judged) {
        const Variant variant = Variant::monitor(address);
        const ReplyVerdict &verdict =
            *result.verdicts.insert(*judged, EvaluateReply(*judged, reply, variant));
        ApplyReplyVerdict(*judged, verdict, variant);
    }
}

// Logs in and runs the eight monitor commands. A silent, closing or
// password-refusing enclosure ends only its own conversation; every other failure propagates and ends the
// cycle.
PollEnding converse(TcpStream &conn, const QString &address, const MonitorOptions &options,
                    PollResult &result)
{
    const QStringList &cmds = Wire::XeloMonCmds();
    int counter = 0;
    ReplyBuffer text;
    bool firstPrompt = true;
    int passwordSends = 0;
    const Deadline deadline(options.conversationTimeoutMs);
    while (counter < kMonitorCommandCount) {
        const auto conversationOver = [&] {
            Debug::line(kPollEnded
                        + QStringLiteral("%1 did not finish its replies within %2 ms; conversation ended")
                              .arg(address)
                              .arg(options.conversationTimeoutMs));
            return PollEnding::OverBound;
        };
        const int wait = deadline.remainingMs(options.receiveTimeoutMs);
        if (wait == 0)
            return conversationOver();
        QByteArray chunk;
        try {
            chunk = conn.receive(kReceiveChunkBytes, wait);
        } catch (const TimeoutFailure &) {
            if (deadline.remainingMs(1) == 0)
                return conversationOver();
            Debug::line(kPollEnded
                        + QStringLiteral("%1 sent nothing for %2 ms; conversation ended").arg(address).arg(wait));
            return PollEnding::Silent;
        }
        if (chunk.isEmpty()) {
            Debug::line(kPollEnded
                        + QStringLiteral("%1 closed the connection; conversation ended").arg(address));
            return PollEnding::Closed;
        }
        text.append(Wire::decodeAscii(chunk));

        if (text.contains(QLatin1StringView("Password"))) {
            if (passwordSends == kMaxPasswordSends) {
                Debug::line(kPollEnded
                            + QStringLiteral("%1 asked for the password again after %2 attempts; "
                                             "conversation ended")
                                  .arg(address)
                                  .arg(kMaxPasswordSends));
                return PollEnding::LoginRefused;
            }
            ++passwordSends;
            sendLine(conn, GUIConf().cliPassword() + Wire::kLineEnd, options);
            text.clear();
            continue;
        }
        if (!text.contains(QLatin1StringView(">")))
            continue;
        if (firstPrompt) {
            // The login text stays in front of the first reply.
            sendLine(conn, cmds.at(0), options);
            firstPrompt = false;
            continue;
        }

        classify(text.text(), address, options, result);
        ++counter;
        if (counter < kMonitorCommandCount) {
            Debug::line(cmds.at(counter));
            sendLine(conn, cmds.at(counter), options);
        }
        text.clear();
    }
    return PollEnding::Complete;
}

// After a conversation that ended early only the categories judged in it are
// dispatched: the others' pending messages and latches were not looked at, so
// re-arming them would alert a persisting failure again.
void dispatch(const Snapshot &snap, quint16 trapPort, bool complete, PollResult &result)
{
    for (const Category c : kCategoryOrder) {
        if (!complete && !result.replies.contains(slotOf(c)))
            continue;
        const QString text = PendingAlerts::take(c);
        if (text.isEmpty()) {
            setSentLatch(c, QStringLiteral("false"));
            continue;
        }
        if (sentLatch(c) != QLatin1String("false"))
            continue;
        const bool mailed = snap.mailOn && SendMail(text);
        const bool trapped = snap.trapOn && SendSnmp(snap.receiver, text, snap.community, trapPort);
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
            conn = std::move(c);
        }
    } catch (const std::exception &e) {
        Debug::line(QStringLiteral("Connection Failure! Error MSG:") + failureText(e));
    }
    if (!conn) {
        Debug::line(QStringLiteral("Host : ") + address + QStringLiteral(" not exists."));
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
