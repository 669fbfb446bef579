#pragma once

#include "problemsmodel.h"

#include "fleet/fleetpoller.h"

#include <QDialog>
#include <QHash>
#include <QList>

class QComboBox;
class QLineEdit;

// The fleet view's share of the Problems list: Alertmanager's alerts of the
// job, one row each with its since and its silence, and one row per fleet
// source that does not answer. Pure apart from the last alert rows it keeps,
// so a failing Alertmanager does not empty the list. UI thread only.
namespace XeloForm {

class FleetProblems final
{
public:
    static inline const QString kSource = QStringLiteral("fleet");

    QList<ProblemsModel::Row> rowsOf(const Xelo::Fleet::Snapshot &snapshot);

    static Xelo::ProblemKind kindOf(const QString &alertName);
    // The Alertmanager matchers of a row's silence: its alert and enclosure.
    static QList<Xelo::Fleet::Matcher> matchersOf(const ProblemsModel::Row &row);

private:
    QList<ProblemsModel::Row> m_alertRows;
};

// "Acknowledge" of a fleet alert: an Alertmanager silence with a comment and
// a duration; "until healed" ends the silence when the alert resolves, and at
// 24 h at the latest.
class SilenceDialog final : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kUntilHealedHours = 24;
    SilenceDialog(const QString &what, QWidget *parent = nullptr);

    QString comment() const;
    // The silence's end from now; untilHealed() when the first row is chosen.
    qint64 seconds() const;
    bool untilHealed() const;

    QLineEdit *txtComment = nullptr;
    QComboBox *cmbDuration = nullptr;
};

} // namespace XeloForm
