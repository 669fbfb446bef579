#pragma once

#include "link/wire.h"
#include "monitor/snmptrap.h"
#include "platform/icmpecho.h"

namespace Xelo {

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
};

// One monitoring cycle over "IPList.txt" of the working directory: poll each
// entry, judge its replies, dispatch pending alerts. Runs on the monitor
// thread (MonBG); never throws.
void MonBGDo_Work(const MonitorOptions &options = {});

} // namespace Xelo
