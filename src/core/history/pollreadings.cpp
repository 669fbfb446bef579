/*
 * Flattens one parsed poll into lists of named numbers, one list per quantity, ready for the
 * history to store. ReadingsOf makes a single pass over the cut replies; the small parsers above
 * it turn text into doubles and give kMissing where the text cannot be read, so one bad value
 * costs only its own reading. The verdicts are not worked out again here but looked up in the
 * poll, gathered beside the readings and added near the end.
 */
#include "history/pollreadings.h"

#include "monitor/problems.h"
#include "monitor/readings.h"

#include <algorithm>

namespace Xelo::History {
namespace {

double integerOrMissing(const QString &text)
{
    try {
        return Readings::integer(text);
    } catch (const std::exception &) {
        return kMissing;
    }
}

double numberOrMissing(const QString &text)
{
    try {
        return Readings::number(text);
    } catch (const std::exception &) {
        return kMissing;
    }
}

// The whole trimmed text must be a decimal integer: " 12 " gives 12, while "12x" or an empty text
// gives kMissing.
double counterOrMissing(const QString &text)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    return ok ? double(v) : kMissing;
}

// A rule's verdict over one reply, as the cycle judged it: 1 when a record
// fired, 0 when every record was judged and passed, missing when none fired
// but some could not be read (or the reply could not be cut).
double verdictValue(const PollResult &poll, Category c)
{
    const auto it = poll.verdicts.constFind(c);
    if (it == poll.verdicts.constEnd())
        return kMissing;
    if (it->fires())
        return 1.0;
    const bool unread = it->passFailure
        || std::any_of(it->verdicts.cbegin(), it->verdicts.cend(),
                       [](const RecordVerdict &v) { return v.readFailure.has_value(); });
    return unread ? kMissing : 0.0;
}

} // namespace

// Missing readings count too, since each still holds an entry in its list.
int PollReadings::valueCount() const
{
    int n = 0;
    for (const QList<Reading> &r : values)
        n += int(r.size());
    return n;
}

// These texts become the sensor names of the Verdict readings, which the store keeps by name
// ("8:Power"); a changed text would no longer match the rows already stored.
QString categoryName(Category c)
{
    switch (c) {
    case Category::Power: return QStringLiteral("Power");
    case Category::Fan: return QStringLiteral("Fan");
    case Category::Temperature: return QStringLiteral("Temperature");
    case Category::Voltage: return QStringLiteral("Voltage");
    }
    return {};
}

PollReadings ReadingsOf(const PollResult &poll)
{
    using Kind = ReplyKind;
    const StatusReply::Parsed &parsed = poll.parsed;
    PollReadings out;
    out.address = poll.address;
    out.timeMs = poll.time.toMSecsSinceEpoch();
    QList<Reading> verdicts;

    // Each judged reply: its records' readings, then the rule's verdict.
    const auto judged = [&](Kind kind, Category c, const auto &read) {
        const auto it = parsed.sensors.constFind(kind);
        // A reply that was not cut adds neither readings nor a verdict, whereas one cut into no
        // records still adds its verdict.
        if (it == parsed.sensors.constEnd())
            return;
        for (const StatusReply::Pair &p : *it)
            read(p.name.trimmed(), p.value);
        verdicts.append({categoryName(c), verdictValue(poll, c)});
    };
    judged(Kind::Temp, Category::Temperature, [&](const QString &name, const QString &value) {
        const QString v = value.trimmed();
        out.values[Quantity::Temperature].append({name, v == QLatin1String("N/A") ? kMissing : integerOrMissing(v)});
    });
    judged(Kind::Fan, Category::Fan, [&](const QString &name, const QString &value) {
        // A failed fan has no speed to parse, so its speed is missing and its flag is 1. Otherwise
        // the text before the first space is the speed: "4500 RPM" gives 4500 and flag 0.
        const bool failed = value == QLatin1String("fail");
        out.values[Quantity::FanSpeed].append(
            {name, failed ? kMissing : integerOrMissing(value.section(QLatin1Char(' '), 0, 0))});
        out.values[Quantity::FanFailed].append({name, failed ? 1.0 : 0.0});
    });
    judged(Kind::Pwr, Category::Power, [&](const QString &name, const QString &value) {
        out.values[Quantity::SupplyFailed].append({name, value == QLatin1String("fail") ? 1.0 : 0.0});
    });
    judged(Kind::Voltage, Category::Voltage, [&](const QString &name, const QString &value) {
        const bool skipped = value == QLatin1String("N/A") || value == QLatin1String(" ");
        out.values[Quantity::Voltage].append({name, skipped ? kMissing : numberOrMissing(value)});
    });

    if (poll.replies.contains(Receiver::Slot::Dev))
        for (const StatusReply::Pair &d : parsed.devices)
            out.values[Quantity::DeviceFailed].append({d.name.trimmed(), isFailedDeviceStatus(d.value) ? 1.0 : 0.0});

    QStringList phyNames;
    for (const StatusReply::Phy &r : parsed.phys) {
        const QString phy = r.group.trimmed() + QLatin1Char('/') + r.phy.trimmed();
        phyNames.append(phy);
        // Group "A" and PHY "0" give the four sensors "A/0 ERROR1" to "A/0 ERROR4".
        for (int i = 0; i < 4; ++i)
            out.values[Quantity::PhyErrors].append(
                {phy + QStringLiteral(" ERROR%1").arg(i + 1), counterOrMissing(r.errors.at(size_t(i)))});
    }
    if (parsed.links && !phyNames.isEmpty()) {
        const QStringList &states = *parsed.links;
        // Link states carry no names and are paired with the PHYs by position, so phyNames must
        // keep the order of parsed.phys. The shorter list decides: 8 PHYs with 6 states give 6
        // readings.
        for (qsizetype i = 0; i < phyNames.size() && i < states.size(); ++i) {
            const QString s = states.at(i).trimmed().toLower();
            out.values[Quantity::LinkUp].append(
                {phyNames.at(i), s == QLatin1String("up") ? 1.0 : s == QLatin1String("down") ? 0.0 : kMissing});
        }
    }
    // Indexing the map creates the entry, so the check keeps an empty Verdict list out.
    if (!verdicts.isEmpty())
        out.values[Quantity::Verdict] = verdicts;
    out.alerts = poll.alerts;
    return out;
}

} // namespace Xelo::History
