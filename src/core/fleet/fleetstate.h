#pragma once

#include "fleet/fleetapi.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What the fleet view shows of one enclosure that Prometheus probes through the
// exporter, derived from the scrape targets, the exporter's metrics and the
// rules' alerts. Pure: the poller feeds it, the window and its tests read it.
namespace Xelo::Fleet {

struct Enclosure
{
    // The same states as the console's own tree, plus one the console's own
    // polls cannot have: Prometheus got no answer from the exporter.
    enum class State { NotProbed, Healthy, Alerting, Absent, Refused, Silent, LoginFailed, NotScraped };
    QString address;
    QString model, serial, firmware;
    State state = State::NotProbed;
    QStringList failedChecks; // "fan", "power", "temperature", "voltage": the rules that fire
    QStringList alerts;       // alertnames active for it, sorted
    QDateTime lastProbe;      // the target's last scrape (UTC); null before the first
    QString detail;           // the failed stage or the scrape's error, for the tool tip
};

struct Inputs
{
    QList<Target> targets;
    QList<Sample> probeSuccess;  // probe_success
    QList<Sample> failedStages;  // xelo_probe_failed_stage_info
    QList<Sample> failedChecks;  // xelo_health_check_failed == 1
    QList<Sample> info;          // xelo_enclosure_info
    QList<Alert> alerts;         // Alertmanager's, of the job; empty without one
};

// One entry per target, in address order.
QList<Enclosure> deriveFleet(const Inputs &inputs);

// The exporter's probe stage as the tree's state.
Enclosure::State stateOfStage(const QString &stage);

} // namespace Xelo::Fleet
