// The fleet view's place in the window: its rounds feed the tree (FleetView),
// the status strip and the Problems list; a fleet row's acknowledge is an
// Alertmanager silence made on the operator's word alone.
#include "form1.h"

#include "fleetproblems.h"
#include "fleetview.h"
#include "messageboxes.h"
#include "problemspanel.h"

#include "platform/debugoutput.h"

#include <QLabel>

namespace XeloForm {
namespace {

// Key that ties a row of the Problems list to the silence made for it, the same from one round to
// the next. The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" give
// different keys.
QString alertKey(const ProblemsModel::Row &r)
{
    return r.problem.rule + QLatin1Char('\n') + r.problem.enclosure;
}

} // namespace

// Needs the fleet view and the Problems panel, so InitializeComponent calls it after buildTree and
// buildProblems.
void Form1::buildFleet()
{
    // Made before the connections, because fleetUpdated uses it without a check.
    m_fleetProblems = std::make_unique<FleetProblems>();
    connect(fleet, &FleetView::updated, this, &Form1::fleetUpdated);
    connect(problemsPanel, &ProblemsPanel::externalAcknowledge, this, &Form1::acknowledgeFleetAlert);
    connect(problemsPanel, &ProblemsPanel::externalExpire, this, &Form1::expireFleetSilence);
}

void Form1::fleetUpdated(const Xelo::Fleet::Snapshot &snapshot, const QString &failure)
{
    showFleetState(failure);
    // With the fleet switched off the list is empty, which replaces the rows of the last round.
    const QList<ProblemsModel::Row> rows = fleet->isOn() ? m_fleetProblems->rowsOf(snapshot) : QList<ProblemsModel::Row>{};
    problemsPanel->model()->replaceSource(FleetProblems::kSource, rows);
    // A silence made "until healed" ends with its alert.
    if (!snapshot.alertmanagerSet || !snapshot.alertmanagerError.isEmpty())
        return;
    // Reached only when Alertmanager is set and reported no error. A failed round could lack its
    // alerts, and their silences would be taken for healed.
    QSet<QString> firing;
    for (const ProblemsModel::Row &r : rows)
        firing.insert(alertKey(r));
    for (auto it = m_untilHealed.begin(); it != m_untilHealed.end();) {
        if (firing.contains(it.key())) {
            ++it;
            continue;
        }
        // Copied out first, since erase ends the iterator and the answer comes later. The entry
        // goes before that answer, so a failure is only logged.
        const QString id = it.value();
        it = m_untilHealed.erase(it);
        fleet->poller()->expireSilence(id, [id](const QString &error) {
            if (!error.isEmpty())
                Xelo::Debug::line(QStringLiteral("Fleet silence %1 not expired: %2").arg(id, error));
        });
    }
}

void Form1::acknowledgeFleetAlert(const ProblemsModel::Row &row)
{
    if (!fleet->poller() || !fleet->last().alertmanagerSet)
        return boxes().showError(this, QStringLiteral("Please insert the Alertmanager URL in Fleet... to silence its alerts."));
    const QString what = problemWhat(row.problem)
        + (row.problem.enclosure.isEmpty() ? QString() : QStringLiteral(" on ") + row.problem.enclosure);
    SilenceDialog dialog(what, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const bool untilHealed = dialog.untilHealed();
    // Taken by value for the callback, which may run after the row is gone.
    const QString key = alertKey(row);
    fleet->poller()->createSilence(
        FleetProblems::matchersOf(row), QDateTime::currentDateTimeUtc().addSecs(dialog.seconds()), localUserName(),
        dialog.comment(), [this, key, untilHealed](const QString &id, const QString &error) {
            if (!error.isEmpty()) {
                Xelo::Debug::line(QStringLiteral("Fleet silence not made: ") + error);
                boxes().showError(this, QStringLiteral("The silence was not made: ") + error);
                return;
            }
            // The id exists only once the silence is made; fleetUpdated expires it when the key
            // stops firing.
            if (untilHealed)
                m_untilHealed.insert(key, id);
            fleet->poller()->pollNow();
        });
}

void Form1::expireFleetSilence(const ProblemsModel::Row &row)
{
    if (!fleet->poller())
        return;
    // Forgotten first, so that fleetUpdated does not expire the same silence again.
    m_untilHealed.remove(alertKey(row));
    fleet->poller()->expireSilence(row.silenceId, [this](const QString &error) {
        if (!error.isEmpty()) {
            Xelo::Debug::line(QStringLiteral("Fleet silence not expired: ") + error);
            boxes().showError(this, QStringLiteral("The silence was not expired: ") + error);
            return;
        }
        fleet->poller()->pollNow();
    });
}

} // namespace XeloForm
