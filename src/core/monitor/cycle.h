#pragma once

#include "link/receiver.h"
#include "link/wire.h"
#include "monitor/rules.h"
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
    Absent,        // no echo reply, or the connection could not be opened
    Complete,      // all eight replies arrived
    Silent,        // nothing received within the receive time-out
    OverBound,     // the whole conversation took longer than its bound
    Closed,        // the enclosure closed the connection
    LoginRefused,  // asked for the password again after every send
    Failed,        // a failure that ends the whole cycle
};

// One alert that the dispatch sent after a poll.
struct DispatchedAlert
{
    Category category;
    QString text;
    bool mailSent = false; // the server accepted the mail
    bool trapSent = false; // the trap went out
};

// What one entry's poll yielded; handed to MonitorOptions::onPoll on the
// monitor thread after the entry's dispatch.
struct PollResult
{
    QString address;
    QDateTime time;   // when the poll began (UTC)
    PollEnding ending = PollEnding::Absent;
    // Complete replies as stored in the mailbox, by slot.
    QMap<Receiver::Slot, QString> replies;
    QList<DispatchedAlert> alerts;
};

// What one cycle did, for the window's monitor state.
struct CycleReport
{
    QDateTime finishedAt; // null until a cycle has ended
    int polledFully = 0;
    QStringList absent;
    QStringList loginFailed;
    bool cycleFailed = false; // ended early by a failure ("Monitor error message:")
};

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
    int conversationTimeoutMs = 120000;
    int pauseMs = 200;
    // Called on the monitor thread after each entry's poll (history recording).
    // Must not throw and must bound its own waits.
    std::function<void(const PollResult &)> onPoll;
};

// One monitoring cycle over "IPList.txt" of the working directory: poll each
// entry, judge its replies, dispatch pending alerts. Runs on the monitor
// thread (MonBG); never throws.
CycleReport MonBGDo_Work(const MonitorOptions &options = {});

} // namespace Xelo
