#pragma once

#include "monitor/cycle.h"
#include "monitor/rules.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QTableWidget;

// What the window shows of the rules' verdicts: the out-of-limit cells of the
// detail grids and each enclosure's last monitor result in the tree. Judged
// by the rules' own evaluations, so nothing here holds a limit of its own.
namespace XeloForm {

// Marks the rows of grid whose record fires its rule; row n shows record n
// of the judged reply, and the cell's tool tip is the rule's alert text.
void markOutOfLimit(QTableWidget *grid, const Xelo::ReplyVerdict &verdict);
// Marks the link cells (column column) that read "down".
void markLinksDown(QTableWidget *grid, int column);
bool isMarked(const QTableWidget *grid, int row, int column);

// One enclosure's last monitor result.
struct NodeHealth
{
    enum class State { NotPolled, Healthy, Alerting, Absent, Refused, Silent, LoginFailed };
    State state = State::NotPolled;
    QDateTime polledAt;                     // local time; null before the first poll
    QList<Xelo::Category> alerting;         // in the rules' category order
    QStringList failing;                    // "name: value" of every failing reading
    bool echoNotPermitted = false;
    // Every current problem of the enclosure is acknowledged.
    bool acknowledged = false;
};

NodeHealth healthOf(const Xelo::PollResult &poll);
QIcon iconOf(NodeHealth::State state, bool acknowledged = false);
QString toolTipOf(const NodeHealth &health);
QString categoryName(Xelo::Category category);

} // namespace XeloForm
