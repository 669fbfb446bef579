/*
 * Sorts a reply into a slot by testing it for keywords one after another; the first hit wins.
 */
#include "link/replykinds.h"

namespace Xelo::ReplyKinds {
namespace {

using Slot = Receiver::Slot;

// A case-sensitive substring test on the whole reply; nullopt when no keyword of the order occurs.
std::optional<Slot> firstContained(const QString &reply, std::initializer_list<Slot> order)
{
    for (const Slot s : order) {
        if (reply.contains(keyword(s)))
            return s;
    }
    return std::nullopt;
}

} // namespace

std::optional<Slot> readerSlot(const QString &reply)
{
    return firstContained(reply, {Slot::Info, Slot::Dev, Slot::Phy, Slot::Temp, Slot::Fan,
                                  Slot::Pwr, Slot::Voltage, Slot::Link});
}

// Of "temp" and "link" in one reply, "link" wins here, "temp" in readerSlot.
std::optional<Slot> monitorSlot(const QString &reply)
{
    return firstContained(reply, {Slot::Info, Slot::Dev, Slot::Phy, Slot::Link, Slot::Temp,
                                  Slot::Fan, Slot::Pwr, Slot::Voltage});
}

QLatin1StringView keyword(Slot slot)
{
    return formatOf(slot).keyword;
}

} // namespace Xelo::ReplyKinds
