// The reader loop's and the monitoring cycle's classification of a complete
// reply, and the monitor's judging of the reply it classified.
#include "fuzzsupport.h"
#include "link/replykinds.h"
#include "link/wire.h"
#include "monitor/alertstate.h"
#include "platform/failure.h"

using namespace Xelo;
using Slot = Receiver::Slot;

namespace {

const QString kAddress = QStringLiteral("192.0.2.7");

// The first keyword of the order that the text holds decides; none before it
// is held.
void checkFirstOfOrder(const QString &text, std::optional<Slot> got, std::initializer_list<Slot> order)
{
    for (const Slot s : order) {
        if (text.contains(ReplyKinds::keyword(s))) {
            FUZZ_CHECK(got == s);
            return;
        }
    }
    FUZZ_CHECK(!got);
}

bool isMonitorAlertText(Category c, const QString &t)
{
    const QString ip = QStringLiteral(" IP:") + kAddress;
    switch (c) {
    case Category::Temperature: return t == QLatin1String("Detect the temperature reach 55 degress.");
    case Category::Fan:
        return t == QLatin1String("Detect FAN fail.") + ip || t == QLatin1String("Detect FAN speed too slow.") + ip;
    case Category::Power: return t == QLatin1String("Detect power fail.") + ip;
    case Category::Voltage: return t == QLatin1String("Detect voltage not normal.") + ip;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    XeloFuzz::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = Wire::decodeAscii(XeloFuzz::bytes(data, size));

    const std::optional<Slot> reader = ReplyKinds::readerSlot(text);
    const std::optional<Slot> monitor = ReplyKinds::monitorSlot(text);
    checkFirstOfOrder(text, reader,
                      {Slot::Info, Slot::Dev, Slot::Phy, Slot::Temp, Slot::Fan, Slot::Pwr, Slot::Voltage, Slot::Link});
    checkFirstOfOrder(text, monitor,
                      {Slot::Info, Slot::Dev, Slot::Phy, Slot::Link, Slot::Temp, Slot::Fan, Slot::Pwr, Slot::Voltage});
    // Same keywords, so one classifies a reply exactly when the other does.
    FUZZ_CHECK(reader.has_value() == monitor.has_value());

    if (!monitor)
        return 0;
    const std::optional<Category> judged = judgedCategory(*monitor);
    if (!judged)
        return 0;
    PendingAlerts::resetAll();
    try {
        JudgeReply(*judged, text, Variant::monitor(kAddress));
    } catch (const Failure &) {
        // A fan value that cannot be read, or a reply that ends after its
        // keyword: the cycle's catch-all ends the pass.
    }
    for (const Category c : kCategoryOrder) {
        const QString pending = PendingAlerts::get(c);
        if (c != *judged)
            FUZZ_CHECK(pending.isNull());
        else if (!pending.isNull())
            FUZZ_CHECK(isMonitorAlertText(c, pending));
    }
    return 0;
}
