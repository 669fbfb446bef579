/*
 * Builds synthetic polls by plain arithmetic, with no clock and no random source, so equal
 * arguments give equal readings. The poll function fills one list per quantity from the
 * enclosure's index and a running minute, using the list builder for names that differ only in
 * their number.
 */
#pragma once

#include "history/historystore.h"

#include <cmath>

// The enclosures of the benches: 40 sensors each (8 temperatures, 6 fans
// with their failed flags, 4 supplies, 8 rails, 2 PHYs with four counters and
// a link state) plus the four verdicts.
namespace BenchEnclosure {

using namespace Xelo::History;

inline QList<Reading> named(const char *prefix, int n, const std::function<double(int)> &value)
{
    QList<Reading> out;
    for (int i = 0; i < n; ++i)
        out.append({QString::fromLatin1(prefix) + QString::number(i + 1), value(i)});
    return out;
}

inline PollReadings poll(int enclosure, qint64 timeMs, int minute)
{
    PollReadings p;
    p.address = QStringLiteral("10.0.%1.%2").arg(enclosure / 200).arg(enclosure % 200 + 1);
    p.timeMs = timeMs;
    // One full wave takes 1440 steps of the minute; at 360 the sine is 1, so Temp1 reads 39
    // instead of 35.
    const double day = std::sin(minute * 2 * M_PI / 1440.0);
    p.values[Quantity::Temperature] = named("Temp", 8, [&](int i) { return std::round(35 + i + 4 * day); });
    p.values[Quantity::FanSpeed] = named("FAN", 6, [&](int i) { return 4000.0 + 10 * ((minute + i) % 17); });
    p.values[Quantity::FanFailed] = named("FAN", 6, [](int) { return 0.0; });
    p.values[Quantity::SupplyFailed] = named("PSU", 4, [](int) { return 0.0; });
    static const char *const rails[] = {"+5V", "+12V", "+3.3V", "-12V", "+5VSB", "+12V_B", "+3.3V_B", "+5V_B"};
    QList<Reading> volts;
    for (int i = 0; i < 8; ++i)
        volts.append({QString::fromLatin1(rails[i]), 5.0 + 0.01 * ((minute + i) % 7)});
    p.values[Quantity::Voltage] = volts;
    QList<Reading> errors;
    for (int phy = 0; phy < 2; ++phy)
        for (int k = 0; k < 4; ++k)
            errors.append({QStringLiteral("A/%1 ERROR%2").arg(phy).arg(k + 1), double(minute / 600 * k)});
    // The integer division comes first, so counters move in steps: minute 1250 gives 2 * k, and
    // the k = 0 counter stays 0.
    p.values[Quantity::PhyErrors] = errors;
    p.values[Quantity::LinkUp] = named("A/", 2, [](int) { return 1.0; });
    p.values[Quantity::Verdict] = {{QStringLiteral("Power"), 0}, {QStringLiteral("Fan"), 0},
                                   {QStringLiteral("Temperature"), 0}, {QStringLiteral("Voltage"), 0}};
    return p;
}

// Rounds down only for times from the epoch on; a negative remainder would round up.
inline qint64 floorHourMs(qint64 ms) { return ms - ms % kHourMs; }

} // namespace BenchEnclosure
