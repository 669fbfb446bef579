#pragma once

#include "link/receiver.h"

#include <QLatin1StringView>
#include <QString>
#include <optional>

// Which mailbox slot a complete reply belongs to: the first keyword of an
// order that the reply contains decides. The reader loop and the monitoring
// cycle test the keywords in different orders.
namespace Xelo::ReplyKinds {

// info, dev, counters, temp, fan, power, voltage, link.
std::optional<Receiver::Slot> readerSlot(const QString &reply);
// info, dev, counters, link, temp, fan, power, voltage.
std::optional<Receiver::Slot> monitorSlot(const QString &reply);
// The keyword that selects a slot ("counters" for Phy, "power" for Pwr).
QLatin1StringView keyword(Receiver::Slot slot);

} // namespace Xelo::ReplyKinds
