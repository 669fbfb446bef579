#include "history/pollreadings.h"

#include "link/records.h"
#include "monitor/readings.h"

#include <cmath>

namespace Xelo::History {
namespace {

// nullopt when the reply cannot be cut (it ends right after the keyword).
std::optional<QList<QStringList>> recordsOf(const QString &reply, const char *keyword, int skip, int group)
{
    try {
        return Records::extract(reply, QLatin1String(keyword), skip, group);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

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

double counterOrMissing(const QString &text)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    return ok ? double(v) : kMissing;
}

// 1 when any reading fails, 0 when all could be judged and pass, missing
// when none failed but some could not be read.
struct VerdictTally
{
    bool failing = false;
    bool unknown = false;
    void add(std::optional<bool> fails)
    {
        if (!fails)
            unknown = true;
        else if (*fails)
            failing = true;
    }
    double value() const { return failing ? 1.0 : unknown ? kMissing : 0.0; }
};

} // namespace

int PollReadings::valueCount() const
{
    int n = 0;
    for (const QList<Reading> &r : values)
        n += int(r.size());
    return n;
}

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

    if (poll.replies.contains(Slot::Temp)) {
        VerdictTally tally;
        const auto records = recordsOf(reply(Slot::Temp), "temp", 5, 2);
        tally.unknown = !records;
        for (const QStringList &r : records.value_or(QList<QStringList>())) {
            const QString v = r.at(1).trimmed();
            const double t = v == QLatin1String("N/A") ? kMissing : integerOrMissing(v);
            out.values[Quantity::Temperature].append({r.at(0).trimmed(), t});
            if (v != QLatin1String("N/A"))
                tally.add(std::isnan(t) ? std::nullopt : std::optional(t >= kTempFailDegrees));
        }
        verdicts.append({categoryName(Category::Temperature), tally.value()});
    }
    if (poll.replies.contains(Slot::Fan)) {
        VerdictTally tally;
        const auto records = recordsOf(reply(Slot::Fan), "fan", 4, 2);
        tally.unknown = !records;
        for (const QStringList &r : records.value_or(QList<QStringList>())) {
            const QString name = r.at(0).trimmed();
            const QString &v = r.at(1);
            const bool failed = v == QLatin1String("fail");
            const double rpm = failed ? kMissing : integerOrMissing(v.section(QLatin1Char(' '), 0, 0));
            out.values[Quantity::FanSpeed].append({name, rpm});
            out.values[Quantity::FanFailed].append({name, failed ? 1.0 : 0.0});
            tally.add(failed ? std::optional(true)
                             : std::isnan(rpm) ? std::nullopt : std::optional(rpm < kFanSlowRpm));
        }
        verdicts.append({categoryName(Category::Fan), tally.value()});
    }
    if (poll.replies.contains(Slot::Pwr)) {
        VerdictTally tally;
        const auto records = recordsOf(reply(Slot::Pwr), "power", 6, 2);
        tally.unknown = !records;
        for (const QStringList &r : records.value_or(QList<QStringList>())) {
            const bool failed = r.at(1) == QLatin1String("fail");
            out.values[Quantity::SupplyFailed].append({r.at(0).trimmed(), failed ? 1.0 : 0.0});
            tally.add(failed);
        }
        verdicts.append({categoryName(Category::Power), tally.value()});
    }
    if (poll.replies.contains(Slot::Voltage)) {
        VerdictTally tally;
        const auto records = recordsOf(reply(Slot::Voltage), "voltage", 8, 2);
        tally.unknown = !records;
        for (const QStringList &r : records.value_or(QList<QStringList>())) {
            const QString &v = r.at(1);
            const bool skipped = v == QLatin1String("N/A") || v == QLatin1String(" ");
            const double volts = skipped ? kMissing : numberOrMissing(v);
            out.values[Quantity::Voltage].append({r.at(0).trimmed(), volts});
            if (skipped)
                continue;
            const auto band = VoltageBandOf(r.at(0));
            if (std::isnan(volts))
                tally.add(std::nullopt);
            else if (band)
                tally.add(volts < band->low || volts > band->high);
        }
        verdicts.append({categoryName(Category::Voltage), tally.value()});
    }

    QStringList phyNames;
    for (const QStringList &r : recordsOf(reply(Slot::Phy), "counters", 9, 6).value_or(QList<QStringList>())) {
        const QString phy = r.at(0).trimmed() + QLatin1Char('/') + r.at(1).trimmed();
        phyNames.append(phy);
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
        for (qsizetype i = 0; i < phyNames.size() && i < states.size(); ++i) {
            const QString s = states.at(i).trimmed().toLower();
            out.values[Quantity::LinkUp].append(
                {phyNames.at(i), s == QLatin1String("up") ? 1.0 : s == QLatin1String("down") ? 0.0 : kMissing});
        }
    }
    if (!verdicts.isEmpty())
        out.values[Quantity::Verdict] = verdicts;
    for (const DispatchedAlert &a : poll.alerts)
        out.alerts.append({a.category, a.text, a.mailSent, a.trapSent});
    return out;
}

} // namespace Xelo::History
