#pragma once

#include "problemsmodel.h"

#include "monitor/cycle.h"

#include <QDockWidget>
#include <QSet>

class QAction;
class QLabel;
class QTableView;
class QToolButton;

namespace XeloForm {

// The Problems list: a dock of the main window over a ProblemsModel, fed by
// the monitor's polls. Acknowledgements are kept in a file beside the
// configuration file (only while any exists) and published to the cycle.
// UI thread only.
class ProblemsPanel final : public QDockWidget
{
    Q_OBJECT
public:
    // The source id of the console's own monitor.
    static const QString kMonitorSource;
    static constexpr int kCommentDialogMaxChars = Xelo::Acknowledged::kMaxCommentChars;

    explicit ProblemsPanel(const QString &acknowledgementsFile = Xelo::Acknowledged::kFileName,
                           QWidget *parent = nullptr);

    ProblemsModel *model() const { return m_model; }

    // One monitor poll, and the end of its cycle (UI thread, in the order
    // the cycle posted them).
    void addPoll(const Xelo::PollResult &poll);
    void cycleEnded(const Xelo::CycleReport &report);

    // Acknowledges the current row; asks for an optional comment first.
    void acknowledgeCurrent();
    void acknowledgeRow(int row, const QString &comment);
    // The selected rows' text (all rows when none is selected) to the clipboard.
    void copySelection();
    // Channels whose last send failed, with the reasons.
    QStringList failingChannels() const;

    QTableView *problemsView = nullptr;
    QAction *actAcknowledge = nullptr;
    QAction *actCopy = nullptr;
    // For the status strip: the count (a click shows the list) and the mark
    // of alerts that could not be delivered.
    QToolButton *btnProblems = nullptr;
    QLabel *labAlertDelivery = nullptr;

    // Ends the silence of the current row (a fleet alert's).
    QAction *actExpire = nullptr;

signals:
    void enclosureActivated(const QString &address);
    // A row of a source that acknowledges on its own (the fleet's): the
    // window asks it; nothing is kept here.
    void externalAcknowledge(const XeloForm::ProblemsModel::Row &row);
    void externalExpire(const XeloForm::ProblemsModel::Row &row);
    void acknowledgementsChanged();

private:
    void delivery(const QString &channel, const std::optional<Xelo::DeliveryOutcome> &outcome, const QDateTime &at);
    void clearDelivery(const QString &channel, const QDateTime &at);
    void publishAcknowledgements();
    void saveAcknowledgements();
    void updateStatus();
    void activate(const QModelIndex &index);

    const QString m_file;
    ProblemsModel *m_model = nullptr;
    QStringList m_polled; // this cycle's enclosures so far
};

// The local user's login name.
QString localUserName();

} // namespace XeloForm
