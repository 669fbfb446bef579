/*
 * Turns the raw replies of one poll into named values grouped by quantity. Temperature, fan, power
 * and voltage replies take one path: cut into records, read each value, then add the rule's
 * verdict. The PHY reply is cut separately and must come before the link reply, whose states carry
 * no names and borrow the PHY ones by position. Text that cannot be read becomes kMissing or
 * yields no readings, so one bad reply does not cost the poll its others.
 */
#include "history/pollreadings.h"

#include "link/records.h"
#include "monitor/readings.h"

#include <algorithm>

namespace Xelo::History {
namespace {

// Turns the parser's exception into kMissing, so one bad value leaves the rest of its reply
// intact. kMissing is NaN and compares unequal even to itself; test for it with std::isnan.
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

// Accepts a plain decimal integer only: " 12 " gives 12, while "0x1F", empty text or a number
// beyond 64 bits gives kMissing.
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
    // A rule with no verdict was not judged, which must not be stored as passed.
    if (it == poll.verdicts.constEnd())
        return kMissing;
    if (it->fires())
        return 1.0;
    const bool unread = it->passFailure
        || std::any_of(it->verdicts.cbegin(), it->verdicts.cend(),
                       [](const RecordVerdict &v) { return v.readFailure.has_value(); });
    return unread ? kMissing : 0.0;
}

// nullopt when the reply cannot be cut (it ends right after the keyword).
std::optional<QList<QStringList>> recordsOf(const QString &reply, Category c)
{
    const ReplyLayout layout = ReplyLayoutOf(c);
    try {
        return Records::extract(reply, layout.keyword, layout.skip, 2);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

int PollReadings::valueCount() const
{
    int n = 0;
    for (const QList<Reading> &r : values)
        n += int(r.size());
    return n;
}

// These strings become the sensor names of the Verdict readings; a changed spelling would no
// longer match readings already stored.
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
    using Slot = Receiver::Slot;
    PollReadings out;
    out.address = poll.address;
    out.timeMs = poll.time.toMSecsSinceEpoch();
    QList<Reading> verdicts;
    const auto reply = [&](Slot s) { return poll.replies.value(s); };

    // Each judged reply: its records' readings, then the rule's verdict.
    const auto judged = [&](Slot slot, Category c, const auto &read) {
        // reply() gives an empty string for an absent slot, so without this test a verdict would
        // be added for a reply that never came.
        if (!poll.replies.contains(slot))
            return;
        // A reply that cannot be cut counts as having no records, yet its verdict is still
        // appended below.
        for (const QStringList &r : recordsOf(reply(slot), c).value_or(QList<QStringList>()))
            read(r.at(0).trimmed(), r.at(1));
        verdicts.append({categoryName(c), verdictValue(poll, c)});
    };
    judged(Slot::Temp, Category::Temperature, [&](const QString &name, const QString &value) {
        const QString v = value.trimmed();
        out.values[Quantity::Temperature].append({name, v == QLatin1String("N/A") ? kMissing : integerOrMissing(v)});
    });
    judged(Slot::Fan, Category::Fan, [&](const QString &name, const QString &value) {
        const bool failed = value == QLatin1String("fail");
        // Only the text before the first space is parsed, so "4200 rpm" is read as 4200. A fan
        // reporting "fail" gets a missing speed here and 1 in FanFailed.
        out.values[Quantity::FanSpeed].append(
            {name, failed ? kMissing : integerOrMissing(value.section(QLatin1Char(' '), 0, 0))});
        out.values[Quantity::FanFailed].append({name, failed ? 1.0 : 0.0});
    });
    judged(Slot::Pwr, Category::Power, [&](const QString &name, const QString &value) {
        out.values[Quantity::SupplyFailed].append({name, value == QLatin1String("fail") ? 1.0 : 0.0});
    });
    judged(Slot::Voltage, Category::Voltage, [&](const QString &name, const QString &value) {
        const bool skipped = value == QLatin1String("N/A") || value == QLatin1String(" ");
        out.values[Quantity::Voltage].append({name, skipped ? kMissing : numberOrMissing(value)});
    });

    QStringList phyNames;
    QList<QStringList> counters;
    try {
        // If this throws, counters stays empty, and with no PHY names the link reply is skipped
        // too.
        counters = Records::extract(reply(Slot::Phy), QStringLiteral("counters"), 9, 6);
    } catch (const std::exception &) {
    }
    for (const QStringList &r : counters) {
        const QString phy = r.at(0).trimmed() + QLatin1Char('/') + r.at(1).trimmed();
        phyNames.append(phy);
        // Fields 2 to 5 hold the counters: for group A, PHY 0, field 2 becomes "A/0 ERROR1" and
        // field 5 "A/0 ERROR4".
        for (int i = 0; i < 4; ++i)
            out.values[Quantity::PhyErrors].append(
                {phy + QStringLiteral(" ERROR%1").arg(i + 1), counterOrMissing(r.at(2 + i))});
    }
    if (poll.replies.contains(Slot::Link) && !phyNames.isEmpty()) {
        QStringList states;
        try {
            states = Records::cutWithoutMarkerTest(reply(Slot::Link), QStringLiteral("link"), 4);
        } catch (const std::exception &) {
        }
        // The shorter list sets the limit: with four names and three states, the fourth PHY gets
        // no LinkUp reading.
        for (qsizetype i = 0; i < phyNames.size() && i < states.size(); ++i) {
            const QString s = states.at(i).trimmed().toLower();
            out.values[Quantity::LinkUp].append(
                {phyNames.at(i), s == QLatin1String("up") ? 1.0 : s == QLatin1String("down") ? 0.0 : kMissing});
        }
    }
    // Leaves the Verdict key out of the map when none of the four judged replies arrived.
    if (!verdicts.isEmpty())
        out.values[Quantity::Verdict] = verdicts;
    out.alerts = poll.alerts;
    return out;
}

} // namespace Xelo::History
