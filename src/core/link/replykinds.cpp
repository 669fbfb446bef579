#include "link/replykinds.h"

namespace Xelo::ReplyKinds {
namespace {

using Slot = Receiver::Slot;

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

std::optional<Slot> monitorSlot(const QString &reply)
{
    return firstContained(reply, {Slot::Info, Slot::Dev, Slot::Phy, Slot::Link, Slot::Temp,
                                  Slot::Fan, Slot::Pwr, Slot::Voltage});
}

QLatin1StringView keyword(Slot slot)
{
    switch (slot) {
    case Slot::Info: return QLatin1StringView("info");
    case Slot::Dev: return QLatin1StringView("dev");
    case Slot::Phy: return QLatin1StringView("counters");
    case Slot::Link: return QLatin1StringView("link");
    case Slot::Temp: return QLatin1StringView("temp");
    case Slot::Fan: return QLatin1StringView("fan");
    case Slot::Pwr: return QLatin1StringView("power");
    case Slot::Voltage: return QLatin1StringView("voltage");
    }
    return {};
}

} // namespace Xelo::ReplyKinds
