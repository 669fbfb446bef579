#pragma once

#include "link/receiver.h"
#include "link/statusreply.h"
#include "link/wire.h"
#include "monitor/alertstate.h"
#include "monitor/snmptrap.h"
#include "platform/icmpecho.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QStringList>
#include <functional>

namespace Xelo {

// How the conversation with one entry ended.
enum class PollEnding {
    Absent,        // no echo reply
    Refused,       // the echo was answered, the connection could not be opened
    Complete,      // all eight replies arrived
    // The next six end the conversation early but not the cycle; the
    // dispatch then handles only the categories judged in that poll.
    Silent,        // nothing received within the receive time-out
    OverBound,     // the whole conversation took longer than its bound
    Closed,        // the enclosure closed the connection
    LoginRefused,  // asked for the password again after every send
    ReplyTooLong,  // a reply grew past the bound without a prompt
    Broken,        // a receive or send failed (a reset connection)
    Failed,        // a failure that ends the whole cycle
};

// What one entry's poll yielded; handed to MonitorOptions::onPoll on the
// monitor thread after the entry's dispatch.
struct PollResult
{
    QString address;
    QDateTime time;   // when the poll began (UTC)
    PollEnding ending = PollEnding::Absent;
    // Complete replies by the slot they were classified into (the mailbox
    // receives them only for the window's enclosure). A judged category's
    // slot is here exactly when its reply was judged in this poll.
    QMap<Receiver::Slot, QString> replies;
    // The same replies cut once, for whoever records the readings.
    StatusReply::Parsed parsed;
    // What the rules said of each reply judged in this poll.
    QMap<Category, ReplyVerdict> verdicts;
    QList<DispatchedAlert> alerts;
    // This process may not send the echo at all, so the entry only looks absent.
    bool echoNotPermitted = false;
};

// What one cycle did, for the window's monitor state.
struct CycleReport
{
    QDateTime startedAt;
    QDateTime finishedAt; // null until a cycle has ended
    int polledFully = 0;
    QStringList absent;
    QStringList refused;
    // Connected, then no complete conversation (silent, over its bound,
    // closed, a reply too long, a broken connection).
    QStringList silent;
    QStringList loginFailed;
    bool echoNotPermitted = false; // the echo could not be sent at all
    bool cycleFailed = false; // ended early by a failure ("Monitor error message:")
};

// The monitor's timer starts a cycle this often; a tick while one runs is refused.
inline constexpr int kMonitorPeriodMs = 60000;

// One enclosure's conversation, from its connection to the eighth reply. A
// healthy one needs about 2 s (nine lines, each followed by its 200 ms
// pause); with this bound an enclosure that trickles its replies costs the
// cycle 15 s, not the minute after minute it would hold the others up.
inline constexpr int kPollTimeoutMs = 15000;

// Bounds and ports of one monitoring cycle. The console uses the defaults;
// tests shorten the waits or move the ports.
struct MonitorOptions
{
    quint16 cliPort = Wire::kCliPort;
    quint16 trapPort = kTrapPort;
    int echoTimeoutMs = kEchoTimeoutMs;
    int connectTimeoutMs = 10000;
    // A conversation that receives nothing for this long ends.
    int receiveTimeoutMs = 10000;
    // The whole conversation with one enclosure, so one that trickles text
    // without ever finishing its replies cannot hold the cycle either.
    int conversationTimeoutMs = kPollTimeoutMs;
    int pauseMs = 200;
    // The address the window is connected to (nowConIp), asked before each
    // store: a reply goes into the status mailbox only when the polled entry
    // is that enclosure (both trimmed). Unset or empty: nothing is stored.
    std::function<QString()> connectedAddress;
    // Called on the monitor thread after each entry's poll (history recording).
    // Must not throw and must bound its own waits.
    std::function<void(const PollResult &)> onPoll;
    // Called on the monitor thread when the cycle has made the SNMPv3 engine
    // ID (the store held none), so that the file holds it before a receiver
    // learns it. Must not block.
    std::function<void()> onEngineIdMade;
};

// One monitoring cycle over "IPList.txt" of the working directory: poll each
// entry, judge its replies, dispatch pending alerts. Runs on the monitor
// thread (MonBG); never throws.
CycleReport MonBGDo_Work(const MonitorOptions &options = {});

} // namespace Xelo
