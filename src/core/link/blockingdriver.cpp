/*
 * Alternates between carrying out every action the dialogue has queued and making one bounded
 * read, whose bytes, close, time-out or failure goes back as an event that queues the next
 * actions, until Ended is taken from the queue.
 */
#include "link/blockingdriver.h"

#include "platform/failure.h"
#include "platform/tcpstream.h"

#include <chrono>
#include <thread>

namespace Xelo {

BlockingEnd runBlocking(Dialogue &dialogue, TcpStream &stream, const BlockingRun &run)
{
    BlockingEnd out;
    const auto failed = [&](const std::exception &e) {
        // The bare throw rethrows the exception being handled, so this may be called only from
        // inside a catch block.
        if (!run.failureEnds)
            throw;
        out.failure = failureText(e);
        dialogue.failed();
    };
    for (;;) {
        while (const auto a = dialogue.nextAction()) {
            if (run.onAction)
                run.onAction(*a);
            switch (a->type) {
            case Dialogue::Action::Type::Send:
                try {
                    stream.sendAll(a->bytes);
                } catch (const std::exception &e) {
                    failed(e);
                }
                break;
            case Dialogue::Action::Type::Pause: {
                const int ms = run.pauseMs ? run.pauseMs(a->ms) : a->ms;
                if (ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                // Needed even when nothing was slept: until told, the dialogue holds back received
                // bytes instead of processing them.
                dialogue.pauseElapsed();
                break;
            }
            case Dialogue::Action::Type::Ended:
                out.end = *a;
                return out;
            default:
                break;
            }
        }
        // Unlike the other callbacks this one is not tested first, so the caller must set it.
        out.lastWaitMs = run.nextWaitMs();
        if (out.lastWaitMs == 0) {
            dialogue.timedOut(Dialogue::Ending::OverBound);
            continue;
        }
        try {
            const QByteArray chunk = stream.receive(run.chunkBytes, out.lastWaitMs);
            if (chunk.isEmpty())
                dialogue.closed();
            else
                dialogue.received(chunk);
        } catch (const TimeoutFailure &e) {
            // A time-out ends the dialogue whatever failureEnds says.
            dialogue.timedOut(run.timedOut ? run.timedOut(e) : Dialogue::Ending::Silent);
        } catch (const std::exception &e) {
            failed(e);
        }
    }
}

} // namespace Xelo
