#pragma once

#include "link/dialogue.h"
#include "link/wire.h"

#include <QString>
#include <functional>

namespace Xelo {

class TcpStream;
class TimeoutFailure;

// How runBlocking drives one dialogue on a blocking stream.
struct BlockingRun
{
    qsizetype chunkBytes = Wire::kReceiveChunkBytes;
    // The bound of the next read in ms; 0 ends the dialogue as OverBound.
    std::function<int()> nextWaitMs;
    // How a read that timed out ends the dialogue (Silent or OverBound).
    std::function<Dialogue::Ending(const TimeoutFailure &)> timedOut;
    // How long a pause sleeps; without it, the pause's own length.
    std::function<int(int ms)> pauseMs;
    // Sees every action before it is carried out (logs, replies, problems).
    std::function<void(const Dialogue::Action &)> onAction;
    // A failed receive or send ends the dialogue as Broken; otherwise it
    // propagates to the caller.
    bool failureEnds = false;
};

struct BlockingEnd
{
    Dialogue::Action end;  // the Ended action
    QString failure;       // Broken: the failure's text
    int lastWaitMs = 0;    // the bound of the last read
};

// The one blocking driver of the monitor cycle, the overview's visit and the
// exporter's probe: sends each line whole, sleeps each pause, feeds each read
// (a read of no bytes is the close) until the dialogue ends. The stream stays
// open; the caller closes it.
BlockingEnd runBlocking(Dialogue &dialogue, TcpStream &stream, const BlockingRun &run);

} // namespace Xelo
