/*
 * Turns the boot-time clock, which also runs during suspend, into wrapping 32-bit milliseconds.
 */
#include "platform/tickcount.h"

#include <ctime>

namespace Xelo {

quint32 TickCountMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return quint32(quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u);
}

} // namespace Xelo
