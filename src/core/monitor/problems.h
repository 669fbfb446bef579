#pragma once

#include "monitor/cycle.h"
#include "monitor/rules.h"

#include <QList>
#include <QString>
#include <optional>

// What is wrong with an enclosure after one poll, as the Problems list shows
// it, and what a poll found healed. Pure functions of a PollResult: no shared
// state, safe on any thread.
namespace Xelo {

// The numbers are kept in the acknowledgements file: never renumber.
enum class ProblemKind : int {
    Power = 0,
    Fan = 1,
    Temperature = 2,
    Voltage = 3,
    Device = 4,
    Link = 5,
    Absent = 6,
    Refused = 7,
    Silent = 8,
    LoginFailed = 9,
    AlertDelivery = 10,
    // The fleet view's Prometheus or Alertmanager does not answer; never
    // acknowledged, so never in the file.
    FleetSource = 11,
};

ProblemKind problemKindOf(Category c);
// The alert category of a kind; nullopt for the kinds that never alert.
std::optional<Category> alertCategoryOf(ProblemKind kind);
// "power supply", "fan", ..., "login failed", "Alert delivery".
QString problemKindText(ProblemKind kind);
std::optional<ProblemKind> problemKindFromInt(int value);

// One current problem: the enclosure (trimmed address; for alert delivery
// the channel, "mail" or "trap"), the element it concerns (a sensor, fan,
// supply, rail, device or PHY; empty for the whole enclosure), the reading
// and the rule it breaks.
struct Problem
{
    QString enclosure;
    ProblemKind kind = ProblemKind::Absent;
    QString element;
    QString reading;
    QString rule;
    bool operator==(const Problem &) const = default;
};

// A poll's problems, and the kinds it looked at: a problem of one of these
// kinds that the poll did not find is gone. healed: the judged kinds with
// nothing found, for the alert categories as HealedCategories says; their
// acknowledgements end.
struct PollProblems
{
    QString enclosure;
    QList<ProblemKind> judged;
    QList<Problem> found;
    QList<ProblemKind> healed;
};
PollProblems ProblemsOf(const PollResult &poll);

// A device status that tells a failure: "fail", blanks around it and any
// case allowed (no other status has a meaning).
bool isFailedDeviceStatus(const QString &status);

// The alert categories a poll found healed: judged, no record fired and
// every record read (a voltage reply also needs its record region).
QList<Category> HealedCategories(const PollResult &poll);

// What the sends of one poll's alerts say about a channel; nullopt when the
// poll sent nothing on it.
struct DeliveryOutcome
{
    bool delivered = false;
    QString failure; // the reason when not delivered
};
std::optional<DeliveryOutcome> MailOutcome(const PollResult &poll);
std::optional<DeliveryOutcome> TrapOutcome(const PollResult &poll);

} // namespace Xelo
