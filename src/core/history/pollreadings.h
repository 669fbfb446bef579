#pragma once

#include "monitor/cycle.h"

#include <QList>
#include <QMap>
#include <QString>
#include <limits>

// The readings of one poll, parsed from its replies for the history.
// Pure functions; no shared state.
namespace Xelo::History {

// What a stored value measures. The numbers are stored in the database:
// never renumber.
enum class Quantity : int {
    Temperature = 1,  // degrees, per location
    FanSpeed = 2,     // rpm, per fan
    FanFailed = 3,    // 1 failed, 0 not, per fan
    SupplyFailed = 4, // 1 failed, 0 not, per supply
    Voltage = 5,      // volts, per rail
    PhyErrors = 6,    // four counters per group and PHY ("A/0 ERROR1")
    LinkUp = 7,       // 1 up, 0 down, per group and PHY
    Verdict = 8,      // 1 failing, 0 passing, per rule ("Power", "Fan", ...)
    // 9 is the store's row of the flags.
    DeviceFailed = 10, // 1 failed, 0 not, per device
};
inline constexpr Quantity kQuantities[] = {
    Quantity::Temperature, Quantity::FanSpeed, Quantity::FanFailed, Quantity::SupplyFailed,
    Quantity::Voltage,     Quantity::PhyErrors, Quantity::LinkUp,   Quantity::Verdict, Quantity::DeviceFailed};

// A reading that could not be read; stored as missing, never as 0.
inline constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

struct Reading
{
    QString sensor;
    double value = kMissing;
};

struct PollReadings
{
    QString address;
    qint64 timeMs = 0; // UTC milliseconds since the epoch
    QMap<Quantity, QList<Reading>> values;
    QList<DispatchedAlert> alerts;
    int valueCount() const;
};

// The readings the cycle cut from the poll's replies (a reply that could not
// be cut gives none of its kind), each value read as the rules would, and the
// rules' verdicts the cycle reached.
PollReadings ReadingsOf(const PollResult &poll);

QString categoryName(Category c);

} // namespace Xelo::History
