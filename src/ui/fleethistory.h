#pragma once

#include "fleet/fleetapi.h"
#include "history/historystore.h"

#include <QString>

// A fleet enclosure's history as the History window draws the console's own:
// the PromQL of a category's readings, states and alerts over the exporter's
// metrics, and Prometheus's range answers turned into the same SeriesSet.
namespace XeloForm::FleetHistory {

struct Queries
{
    QString values; // empty: the category draws no lines (Power)
    QString states; // empty: no state lane
    QString alerts;
};
Queries queriesFor(Xelo::History::ChartCategory category, const QString &instance, const QString &job);

// values, states and alerts are the answers to Queries' three (empty when
// not asked). An alert is marked where its series starts again after a gap
// of more than one step.
Xelo::History::SeriesSet seriesSetOf(Xelo::History::ChartCategory category, const QList<Xelo::Fleet::Series> &values,
                                     const QList<Xelo::Fleet::Series> &states,
                                     const QList<Xelo::Fleet::Series> &alerts, int stepSeconds);

} // namespace XeloForm::FleetHistory
