/*
 * Shows the current problems as a table and keeps their acknowledgements in step with the file and
 * the monitor's cycle. Poll results come in through addPoll and become reports to the model;
 * cycleEnded must follow the polls of its own cycle, since it drops the enclosures missing from
 * the m_polled list they filled. Failed mail or trap sends enter the same table, with the channel
 * name in place of an enclosure. A change of acknowledgements comes back as a signal from the
 * model, on which the panel publishes, saves and refreshes the status widgets. Acknowledging a row
 * of another source is passed on by signal.
 */
#include "problemspanel.h"

#include "config/guiconf.h"
#include "platform/debugoutput.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

#include <set>

namespace XeloForm {
namespace {

using Xelo::ProblemKind;

const QString kMail = QStringLiteral("mail");
const QString kTrap = QStringLiteral("trap");
const QString kAckFailure = QStringLiteral("Acknowledgements Error MSG:");

// The list's keys (the window has no shortcuts; the keys are the view's
// own): Enter does what a double-click does, Ctrl+K acknowledges, Ctrl+C copies.
class ProblemsView final : public QTableView
{
public:
    using QTableView::QTableView;
    std::function<void(const QModelIndex &)> onEnter;
    QAction *acknowledge = nullptr;
    QAction *copy = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const bool ctrl = event->modifiers() == Qt::ControlModifier;
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()
            && onEnter) {
            onEnter(currentIndex());
            return;
        }
        if (ctrl && event->key() == Qt::Key_K && acknowledge) {
            acknowledge->trigger();
            return;
        }
        // Caught before the base class, whose own copy would put just the current cell's text on
        // the clipboard instead of the rows.
        if (event->matches(QKeySequence::Copy) && copy) {
            copy->trigger();
            return;
        }
        QTableView::keyPressEvent(event);
    }
};

} // namespace

const QString ProblemsPanel::kMonitorSource = QStringLiteral("monitor");

// The effective user's account name, cut to the length limit for the user of an acknowledgement. A
// user id without an account entry is given as digits, for example "1000".
QString localUserName()
{
    // The console reads no environment: the account's name from the system.
    if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name).left(Xelo::Acknowledged::kMaxUserChars);
    return QString::number(geteuid());
}

// Loads the acknowledgements file last, when the model exists. The status is not computed here:
// both status widgets stay hidden until updateStatus first runs.
ProblemsPanel::ProblemsPanel(const QString &acknowledgementsFile, QWidget *parent)
    : QDockWidget(QStringLiteral("Problems"), parent), m_file(acknowledgementsFile)
{
    setObjectName(QStringLiteral("problemsDock"));
    setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    m_model = new ProblemsModel(this);

    auto *view = new ProblemsView(this);
    problemsView = view;
    view->setObjectName(QStringLiteral("problemsView"));
    view->setModel(m_model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->horizontalHeader()->setMinimumSectionSize(40);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    view->onEnter = [this](const QModelIndex &i) { activate(i); };
    connect(view, &QTableView::doubleClicked, this, &ProblemsPanel::activate);

    // The text after the tab shows as the menu's key column.
    actAcknowledge = new QAction(QStringLiteral("&Acknowledge...\tCtrl+K"), view);
    actAcknowledge->setObjectName(QStringLiteral("actAcknowledge"));
    connect(actAcknowledge, &QAction::triggered, this, &ProblemsPanel::acknowledgeCurrent);
    actCopy = new QAction(QStringLiteral("&Copy\tCtrl+C"), view);
    actCopy->setObjectName(QStringLiteral("actCopy"));
    connect(actCopy, &QAction::triggered, this, &ProblemsPanel::copySelection);
    view->acknowledge = actAcknowledge;
    view->copy = actCopy;
    actExpire = new QAction(QStringLiteral("&Expire silence"), view);
    actExpire->setObjectName(QStringLiteral("actExpire"));
    // Works on the current row, not the selection, and does nothing for a row without a silence
    // id.
    connect(actExpire, &QAction::triggered, this, [this] {
        const QModelIndex current = problemsView->currentIndex();
        if (current.isValid() && !m_model->rows().at(current.row()).silenceId.isEmpty())
            emit externalExpire(m_model->rows().at(current.row()));
    });
    view->addAction(actAcknowledge);
    view->addAction(actExpire);
    view->addAction(actCopy);

    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(view);
    setWidget(content);
    setFocusProxy(view);

    btnProblems = new QToolButton;
    btnProblems->setObjectName(QStringLiteral("btnProblems"));
    btnProblems->setAutoRaise(true);
    btnProblems->setToolTip(QStringLiteral("Show the Problems list"));
    btnProblems->hide();
    connect(btnProblems, &QToolButton::clicked, this, [this] {
        show();
        raise();
        problemsView->setFocus();
    });
    labAlertDelivery = new QLabel;
    labAlertDelivery->setObjectName(QStringLiteral("labAlertDelivery"));
    {
        QPalette p = labAlertDelivery->palette();
        p.setColor(QPalette::WindowText, QColor(170, 0, 0));
        labAlertDelivery->setPalette(p);
    }
    labAlertDelivery->hide();

    // These two catch rows that come or go outside addPoll, such as another source's replaced
    // rows. A report that only changes a row in place need not fire them, so addPoll also
    // refreshes by itself.
    connect(m_model, &ProblemsModel::rowsInserted, this, &ProblemsPanel::updateStatus);
    connect(m_model, &ProblemsModel::rowsRemoved, this, &ProblemsPanel::updateStatus);
    connect(m_model, &ProblemsModel::acknowledgementsChanged, this, [this] {
        saveAcknowledgements();
        updateStatus();
        emit acknowledgementsChanged();
    });

    QString error;
    const QList<ProblemsModel::Entry> loaded = Xelo::Acknowledged::read(m_file, &error);
    if (!error.isEmpty())
        Xelo::Debug::line(kAckFailure + error);
    // Set without a write: the file stays as it was until the operator acts.
    const QSignalBlocker quiet(m_model);
    // With signals blocked the handler above cannot run, so the loaded set is published by the
    // direct call that follows; without it the cycle would not learn of these acknowledgements
    // before the next change.
    m_model->setAcknowledgements(loaded);
    publishAcknowledgements();
}

// Turns one poll into reports: the enclosure's own problems, then the outcome of each alert
// channel. A poll without an enclosure is ignored whole, its delivery outcomes included.
void ProblemsPanel::addPoll(const Xelo::PollResult &poll)
{
    const Xelo::PollProblems p = Xelo::ProblemsOf(poll);
    if (p.enclosure.isEmpty())
        return;
    // Noted once per cycle, even when the poll found nothing, because cycleEnded passes this list
    // on as the enclosures to keep.
    if (!m_polled.contains(p.enclosure))
        m_polled.append(p.enclosure);
    m_model->report(kMonitorSource, p.enclosure, p.judged, p.found, p.healed, poll.time);
    delivery(kMail, Xelo::MailOutcome(poll), poll.time);
    delivery(kTrap, Xelo::TrapOutcome(poll), poll.time);
    updateStatus();
}

// A failed or unfinished cycle may have polled only some enclosures; retaining by its list would
// drop the rows and acknowledgements of the rest.
void ProblemsPanel::cycleEnded(const Xelo::CycleReport &report)
{
    // A whole cycle polled every listed entry: the others are no longer listed.
    if (!report.cycleFailed && !report.finishedAt.isNull())
        m_model->retain(kMonitorSource, m_polled);
    // Cleared after a failed cycle too, so that its enclosures do not count as polled in the next
    // one.
    m_polled.clear();
    // A channel switched off sends nothing that could fail.
    const Xelo::GUIConf conf;
    const QDateTime at = report.finishedAt.toUTC();
    // Without this the last failure would stay listed, since a channel that is off brings no later
    // success to clear it.
    if (!Xelo::isOn(conf.enMail()))
        clearDelivery(kMail, at);
    if (!Xelo::isOn(conf.enSnmp()))
        clearDelivery(kTrap, at);
    updateStatus();
}

// No outcome leaves the channel's row as it was, a success removes it and a failure lists it. A
// failed mail, for example, gives a row with "mail" as its enclosure, which stays until a mail is
// delivered or the channel is switched off.
void ProblemsPanel::delivery(const QString &channel, const std::optional<Xelo::DeliveryOutcome> &outcome,
                             const QDateTime &at)
{
    if (!outcome)
        return;
    if (outcome->delivered)
        return clearDelivery(channel, at);
    const QString rule = channel == kMail ? QStringLiteral("the server accepts the alert mail")
                                          : QStringLiteral("the alert trap goes out");
    // The healed list is empty, so an acknowledged channel stays acknowledged while it goes on
    // failing.
    m_model->report(kMonitorSource, channel, {ProblemKind::AlertDelivery},
                    {{channel, ProblemKind::AlertDelivery, QString(), outcome->failure, rule}}, {}, at);
}

// The kind is judged with nothing found, which removes the row, and named as healed, which ends
// its acknowledgement: the next failure shows up unacknowledged.
void ProblemsPanel::clearDelivery(const QString &channel, const QDateTime &at)
{
    m_model->report(kMonitorSource, channel, {ProblemKind::AlertDelivery}, {}, {ProblemKind::AlertDelivery}, at);
}

QStringList ProblemsPanel::failingChannels() const
{
    QStringList out;
    for (const ProblemsModel::Row &r : m_model->rows())
        if (r.problem.kind == ProblemKind::AlertDelivery)
            out << r.problem.enclosure;
    return out;
}

// Acts on the current row alone, even when several are selected. A row from another source is
// passed on before any dialog opens.
void ProblemsPanel::acknowledgeCurrent()
{
    const QModelIndex current = problemsView->currentIndex();
    if (!current.isValid())
        return;
    const int row = current.row();
    if (m_model->rows().at(row).source != kMonitorSource) {
        emit externalAcknowledge(m_model->rows().at(row));
        return;
    }
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("acknowledgeDialog"));
    dialog.setWindowTitle(QStringLiteral("Acknowledge"));
    const Xelo::Problem &problem = m_model->rows().at(row).problem;
    const QString what = problem.kind == ProblemKind::AlertDelivery
                             ? problemWhat(problem)
                             : problemWhat(problem) + QStringLiteral(" on ") + problem.enclosure;
    dialog.setLabelText(QStringLiteral("Acknowledge %1.\nComment (optional):").arg(what));
    dialog.setInputMode(QInputDialog::TextInput);
    if (auto *edit = dialog.findChild<QLineEdit *>())
        edit->setMaxLength(kCommentDialogMaxChars);
    // The row may go while the dialog is open; it is found again by its key.
    const ProblemsModel::Row asked = m_model->rows().at(row);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto &rows = m_model->rows();
    // Polls can move rows while exec() runs its event loop. A row asked about at 3 may now be at 1
    // and is acknowledged there; if it has gone, nothing is acknowledged.
    for (int i = 0; i < rows.size(); ++i) {
        const auto &r = rows.at(i);
        if (r.source == asked.source && r.problem.enclosure == asked.problem.enclosure
            && r.problem.kind == asked.problem.kind && r.problem.element == asked.problem.element)
            return acknowledgeRow(i, dialog.textValue().trimmed());
    }
}

void ProblemsPanel::acknowledgeRow(int row, const QString &comment)
{
    m_model->acknowledge(row, localUserName(), comment, QDateTime::currentDateTimeUtc());
}

void ProblemsPanel::copySelection()
{
    // A selected row yields an index for each of its cells; the set reduces them to one per row
    // and sorts them. Selecting row 4 and then row 2 copies 2, 4, in table order.
    std::set<int> rows;
    for (const QModelIndex &i : problemsView->selectionModel()->selectedIndexes())
        rows.insert(i.row());
    if (rows.empty())
        for (int i = 0; i < m_model->rowCount(); ++i)
            rows.insert(i);
    QApplication::clipboard()->setText(m_model->text(QList<int>(rows.begin(), rows.end())));
}

// Builds the whole set anew from the model. Entries of other sources are left out, and so are
// kinds without an alert category, as no key can be made for them.
void ProblemsPanel::publishAcknowledgements()
{
    Xelo::Acknowledged::Set set;
    for (const ProblemsModel::Entry &e : m_model->acknowledgements())
        if (e.source == kMonitorSource)
            if (const auto c = Xelo::alertCategoryOf(e.kind))
                set.insert(Xelo::Acknowledged::keyOf(e.enclosure, *c));
    Xelo::Acknowledged::publish(std::move(set));
}

void ProblemsPanel::saveAcknowledgements()
{
    // Published first, so the cycle gets the new set even when the write below fails; a failure is
    // only logged.
    publishAcknowledgements();
    QString error;
    if (!Xelo::Acknowledged::write(m_file, m_model->acknowledgements(), &error))
        Xelo::Debug::line(kAckFailure + error);
}

void ProblemsPanel::updateStatus()
{
    const int n = m_model->rowCount();
    const int acked = m_model->acknowledgedRows();
    btnProblems->setText(acked ? QStringLiteral("Problems: %1 (%2 acknowledged)").arg(n).arg(acked)
                               : QStringLiteral("Problems: %1").arg(n));
    btnProblems->show();
    setWindowTitle(QStringLiteral("Problems (%1)").arg(n));

    // The label names the failing channels, acknowledged or not; the tooltip has a line for each
    // with its reason.
    QStringList channels, reasons;
    for (const ProblemsModel::Row &r : m_model->rows())
        if (r.problem.kind == ProblemKind::AlertDelivery) {
            channels << r.problem.enclosure;
            reasons << r.problem.enclosure + QStringLiteral(": ") + r.problem.reading;
        }
    labAlertDelivery->setText(QStringLiteral("Alerts not delivered: ") + channels.join(QStringLiteral(", ")));
    labAlertDelivery->setToolTip(reasons.join(QLatin1Char('\n')));
    labAlertDelivery->setVisible(!channels.isEmpty());
}

void ProblemsPanel::activate(const QModelIndex &index)
{
    // The address is empty for alert delivery, which has no enclosure to open; nothing is emitted
    // then.
    const QString address = index.data(ProblemsModel::EnclosureRole).toString();
    if (!address.isEmpty())
        emit enclosureActivated(address);
}

} // namespace XeloForm
