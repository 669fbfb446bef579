/*
 * Sends each chunk of debug text either to an installed sink or to standard error. One mutex
 * guards both the sink and the output, so replacing the sink cannot overlap a running call.
 */
#include "platform/debugoutput.h"

#include <mutex>
#include <unistd.h>

namespace Xelo::Debug {
namespace {

std::mutex &channelMutex()
{
    static std::mutex m;
    return m;
}

Sink &currentSink()
{
    static Sink s;
    return s;
}

void writeChunk(const QString &chunk)
{
    std::lock_guard lock(channelMutex());
    // The sink runs with the lock held and the mutex is not recursive, so a sink must not call
    // back into this channel.
    if (currentSink()) {
        currentSink()(chunk);
        return;
    }
    const QByteArray bytes = chunk.toUtf8();
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    // write may take only part of the bytes, so the loop continues from there; on an error the
    // rest is dropped.
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, size_t(left));
        if (n <= 0)
            break;
        p += n;
        left -= n;
    }
}

} // namespace

void line(const QString &text) { writeChunk(text + QLatin1Char('\n')); }
void write(const QString &text) { writeChunk(text); }

void setSink(Sink sink)
{
    std::lock_guard lock(channelMutex());
    currentSink() = std::move(sink);
}

} // namespace Xelo::Debug
