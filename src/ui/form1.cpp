/*
 * Holds the main window's start, stop, menu commands, address list, tab pages and the periodic
 * monitoring tick. Construction builds the controls, lends the window's services to rscMgr and
 * then loads the address list, settings and secrets, so later handlers find them in place. Slow
 * work runs elsewhere: a tick hands a cycle to MonBG, and its results, like the link's reports,
 * come back as calls posted to the window's thread. Closing ends the overview, writes the settings
 * and gives the history a bounded time to finish, while the destructor joins the workers before
 * the members they use go.
 */
#include "form1.h"

#include "addipform.h"
#include "clipasswordform.h"
#include "credentialstore.h"
#include "dialogstyle.h"
#include "fleetform.h"
#include "fleetproblems.h"
#include "fleetview.h"
#include "historyform.h"
#include "mailform.h"
#include "messageboxes.h"
#include "snmpform.h"

#include "config/confxml.h"
#include "config/guiconf.h"
#include "config/iplist.h"
#include "platform/debugoutput.h"
#include "platform/posting.h"
#include "platform/failure.h"
#include "platform/version.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

namespace XeloForm {
namespace {

// A null option is replaced here once, so m_boxes and m_credentials are never null and the rest of
// the window dereferences them unchecked.
std::shared_ptr<BoxPresenter> orDefault(std::shared_ptr<BoxPresenter> p)
{
    return p ? std::move(p) : std::make_shared<QtBoxPresenter>();
}

std::shared_ptr<CredentialStore> orDefault(std::shared_ptr<CredentialStore> s)
{
    return s ? std::move(s) : std::make_shared<KeychainCredentialStore>();
}

} // namespace

Form1::Form1(QWidget *parent) : Form1(Form1Options{}, parent) {}

// m_options is declared first and so initialised first; the presenter, the credential store, the
// recorder and the link are all built from it, not from the moved-from parameter.
Form1::Form1(Form1Options options, QWidget *parent)
    : QMainWindow(parent),
      m_options(std::move(options)),
      m_boxes(orDefault(m_options.boxes)),
      m_credentials(orDefault(m_options.credentials)),
      m_history(std::make_unique<Xelo::History::Recorder>(m_options.historyFile)),
      link(m_options.cliPort, [this](const QString &text) { m_boxes->showText(this, text); })
{
    InitializeComponent();
    // rscMgr only borrows these raw pointers; the window's shared pointers keep the objects alive.
    // They are set before the load step so that a dialog opened later finds them filled.
    rscMgr.formmain = this;
    rscMgr.boxes = m_boxes.get();
    rscMgr.credentials = m_credentials.get();
    rscMgr.trapPort = m_options.trapPort;
    rscMgr.writeSettings = [this] { writeSettings(); };
    // The handler only posts, so the box opens on the window's thread. The connection number
    // travels along because the selection may have changed by the time the call runs.
    link.setLoginProblemHandler([this](quint64 connection, Xelo::EnclosureLink::LoginProblem problem) {
        Xelo::postTo(this, [this, connection, problem] { connectionLoginProblem(connection, problem); });
    });
    link.setSequenceTimeoutHandler([this](quint64 connection) {
        Xelo::postTo(this, [this, connection] { sequenceTimedOut(connection); });
    });
    // Comes last: the load fills the tree, ticks a menu item and starts the fleet view, all of
    // which must exist by now.
    Form1_OnLoad();
}

// The overview's worker posts to the window: it is joined first. A running
// cycle reads link and hands its polls to m_history: it ends before either
// goes. Then the link stops and joins its reader. The console's
// entry does not come here (it ends the process without waiting).
Form1::~Form1()
{
    m_overview.reset();
    MonBG.wait();
}

void Form1::Form1_OnLoad()
{
    loadIpList();
    // Reading can fail by returning false or by throwing. Either way the failure is only logged
    // and the window still opens.
    try {
        QString err;
        if (!Xelo::ReadConfXml(&err))
            Xelo::Debug::line(QStringLiteral("Form1_OnLoad Error MSG:") + err);
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Form1_OnLoad Error MSG:") + Xelo::failureText(e));
    }
    loadCliPassword();
    loadAlertSecrets(*m_credentials);
    alertOncePerEnclosureToolStripMenuItem->setChecked(Xelo::isOn(Xelo::GUIConf().alertOncePerEnclosure()));
    // Follows the reading of the configuration, since the fleet view is started or left off by the
    // stored settings.
    fleet->apply(FleetForm::stored());
}

void Form1::loadCliPassword()
{
    try {
        // Only Ok changes the password in GUIConf. A missing entry or an unavailable store is
        // logged, and the start goes on.
        const CredentialStore::ReadResult r = m_credentials->readPassword();
        switch (r.status) {
        case CredentialStore::Status::Ok:
            Xelo::GUIConf().setCliPassword(r.secret);
            break;
        case CredentialStore::Status::NotFound:
            Xelo::Debug::line(QStringLiteral("CLI password not set in the credential store"));
            break;
        case CredentialStore::Status::Unavailable:
        case CredentialStore::Status::Failed:
            Xelo::Debug::line(QStringLiteral("Credential store not available:") + r.error);
            break;
        }
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Credential store not available:") + Xelo::failureText(e));
    }
}

void Form1::XeloGUI_Closeing()
{
    writeSettings();
    // The wait is bounded by kCloseHistoryWaitMs, 5000 ms, so a stuck history file delays the
    // close by about that long at most; what is unwritten then is logged.
    if (!m_history->waitIdle(kCloseHistoryWaitMs))
        Xelo::Debug::line(QStringLiteral("History error message:the last polls were not written within %1 ms.")
                              .arg(kCloseHistoryWaitMs));
}

void Form1::writeSettings()
{
    const Xelo::ConfWrite w = Xelo::WriteConfXml();
    // A null name means no copy was set aside, so the usual write at each tick shows no box.
    if (w.keptCopy.isNull())
        return;
    // Not modal: a tick or a stop request never waits on the operator.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Settings file"),
                                QStringLiteral("%1 could not be read cleanly at start, so the settings it held "
                                               "after the fault took their defaults. Its old contents are kept "
                                               "in %2.")
                                    .arg(Xelo::kConfFileName, w.keptCopy),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("settingsCopyBox"));
    // The box outlives this function and deletes itself when closed; if it is still open at the
    // end, its parent window deletes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void Form1::closeEvent(QCloseEvent *event)
{
    endOverview();
    XeloGUI_Closeing();
    event->accept();
}

void Form1::loadIpList()
{
    try {
        Xelo::Debug::line(QStringLiteral("IP list loading..."));
        QString err;
        const std::optional<QString> joined = Xelo::IpList::readJoined(&err);
        // Leaves before clear(), so a failed read keeps the tree as it was.
        if (!joined) {
            Xelo::Debug::line(QStringLiteral("Error MSG:") + err);
            return;
        }
        const QStringList children = Xelo::IpList::trimmedEntries(*joined);
        // Deletes every item, the fleet's nodes in the tree included, which is why reattach() has
        // to follow. "ALL" goes in first because showPollHealth looks for it at top-level index 0.
        ipListTree->clear();
        auto *root = new QTreeWidgetItem(QStringList{QStringLiteral("ALL")});
        for (const QString &c : children)
            applyHealth(new QTreeWidgetItem(root, QStringList{c}));
        ipListTree->addTopLevelItem(root);
        if (fleet)
            fleet->reattach();
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

void Form1::AddIP()
{
    AddIPForm dialog(&rscMgr, this);
    dialog.exec();
}

void Form1::DelIP()
{
    try {
        QTreeWidgetItem *node = ipListTree->currentItem();
        if (!node)
            return;
        const QString address = node->text(0);
        if (address.isEmpty() || address == QLatin1String("ALL"))
            return;
        if (!m_boxes->askYesNo(this, QStringLiteral("Delete IP ") + address,
                               QStringLiteral("Delete IP Confirm")))
            return;
        QString err;
        // The stored list is changed first and the tree is then reloaded from it, so a failed
        // removal leaves the tree showing the entry still.
        if (!Xelo::IpList::remove(address, &err)) {
            Xelo::Debug::write(QStringLiteral("Delete IP failure! Error MSG:") + err);
            return;
        }
        loadIpList();
        // The overview page is put back before the detail pages go, so the tab control is never
        // left without a page.
        appendPage(allTab);
        allTab->setFocus();
        for (QWidget *page : {phyTab, devTab, powerTab, tempTab, fanTab, voltageTab})
            removePage(page);
    } catch (const std::exception &e) {
        Xelo::Debug::write(QStringLiteral("Delete IP failure! Error MSG:") + Xelo::failureText(e));
    }
}

void Form1::mailToolStripMenuItem_Click()
{
    MailForm dialog(&rscMgr, this);
    dialog.exec();
}

void Form1::sNMPToolStripMenuItem_Click()
{
    SNMPForm dialog(&rscMgr, this);
    dialog.exec();
}

void Form1::cliPasswordToolStripMenuItem_Click()
{
    CliPasswordForm dialog(&rscMgr, this);
    dialog.exec();
}

void Form1::alertOncePerEnclosureToolStripMenuItem_Toggled(bool on)
{
    // Off is stored as unset, so the file keeps its usual form.
    Xelo::GUIConf conf;
    const QString value = on ? QStringLiteral("true") : QString();
    // QString's == takes null and empty as equal, so the null test is needed as well: with an
    // empty but non-null value stored and the item switched off, == holds, yet the null states
    // differ and the value is still rewritten as unset.
    if (conf.alertOncePerEnclosure() == value && conf.alertOncePerEnclosure().isNull() == value.isNull())
        return; // the load showing the stored value
    conf.setAlertOncePerEnclosure(value);
    writeSettings();
}

void Form1::fleetToolStripMenuItem_Click()
{
    FleetForm dialog(&rscMgr, this);
    if (dialog.exec() == QDialog::Accepted)
        fleet->apply(FleetForm::stored());
}

void Form1::showFleetState(const QString &failure)
{
    // The text for a good round is counted from the last snapshot; a failure replaces both text
    // and tool tip and leaves the counts out.
    const Xelo::Fleet::Snapshot &s = fleet->last();
    labFleetState->setVisible(fleet->isOn());
    if (!failure.isEmpty()) {
        labFleetState->setText(QStringLiteral("Fleet: ") + failure);
        labFleetState->setToolTip(failure);
        return;
    }
    // Each comparison adds 0 or 1: three enclosures of which one is not Healthy give "Fleet: 3
    // enclosures, 1 not healthy".
    int alerting = 0;
    for (const Xelo::Fleet::Enclosure &e : s.enclosures)
        alerting += e.state != Xelo::Fleet::Enclosure::State::Healthy;
    labFleetState->setText(QStringLiteral("Fleet: %1 enclosures, %2 not healthy").arg(s.enclosures.size()).arg(alerting));
    labFleetState->setToolTip(QStringLiteral("From Prometheus at %1").arg(s.at.toLocalTime().toString(QStringLiteral("HH:mm:ss"))));
}

void Form1::historyToolStripMenuItem_Click()
{
    // The QPointer turns null when the closed form deletes itself, so the next click builds a new
    // one; a form still open is just raised, with the job name it was given when made.
    if (!m_historyForm) {
        m_historyForm = new HistoryForm(m_options.historyFile, this);
        m_historyForm->setFleet(fleet, FleetForm::stored().job);
        m_historyForm->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_historyForm->show();
    m_historyForm->raise();
    m_historyForm->activateWindow();
}

void Form1::aboutToolStripMenuItem_Click()
{
    m_boxes->showAbout(this,
                       QStringLiteral("Xelo GUI %1\nA console that monitors networked disk enclosures.")
                           .arg(QLatin1String(Xelo::kVersion)),
                       QStringLiteral("About Xelo GUI"));
}

void Form1::btnRescan_Click()
{
    try {
        const WaitCursor wait;
        // Taken before the rescan; null means nothing was selected to connect to, and then neither
        // the mailbox nor the watches are touched.
        const QString address = link.nowConIp();
        if (!address.isNull())
            emptyMailbox();
        link.btnRescan_Click();
        if (!address.isNull()) {
            // Notes the new connection's serial, without which connectionLoginProblem would drop
            // its report as stale.
            watchConnection(address);
            // Without an open connection no reply can come, and the watch would end in a "No
            // reply" text after the stall time.
            if (link.isOpen())
                watchSequence(address);
        }
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Error MSG:") + Xelo::failureText(e));
    }
}

void Form1::Monitor_Tick()
{
    try {
        QString refusal;
        // A copy for this cycle, as m_options is const; the lambda below captures it by value
        // because the cycle outlives this call.
        Xelo::MonitorOptions monitor = m_options.monitor;
        const auto record = monitor.onPoll ? monitor.onPoll : m_history->hook();
        // Each poll's result also reaches its tree node, as a queued call.
        monitor.onPoll = [this, record](const Xelo::PollResult &poll) {
            // Runs on the worker, so the poll is recorded before its result is queued for the
            // tree.
            record(poll);
            Xelo::postTo(this, [this, poll] { showPollHealth(poll); });
        };
        // MonBG is joined before link goes (member order).
        monitor.connectedAddress = [this] { return link.nowConIp(); };
        monitor.onEngineIdMade = [this] { Xelo::postTo(this, [this] { writeSettings(); }); };
        // The report reaches the window's thread as a queued call.
        const auto cycle = [this, monitor] {
            const Xelo::CycleReport report = Xelo::MonBGDo_Work(monitor);
            Xelo::postTo(this, [this, report] { showMonitorState(report); });
        };
        // A refused start is logged and not queued; the next tick tries again.
        if (!MonBG.runWorkerAsync(cycle, &refusal))
            Xelo::Debug::line(QStringLiteral("Monitor Error MSG:") + refusal);
    } catch (const std::exception &e) {
        Xelo::Debug::line(QStringLiteral("Monitor Error MSG:") + Xelo::failureText(e));
    }
    // Stands outside the try block, so the settings are written even when the cycle could not be
    // started.
    writeSettings();
}

bool Form1::hasPage(QWidget *page) const
{
    return tabControl->indexOf(page) >= 0;
}

void Form1::appendPage(QWidget *page)
{
    // A page already shown keeps its place; a new one goes to the right end.
    if (!hasPage(page))
        tabControl->addTab(page, pageCaption(page));
}

void Form1::removePage(QWidget *page)
{
    const int i = tabControl->indexOf(page);
    // removeTab takes the page out without deleting it, so appendPage can add the same widget
    // again. The caption goes with the tab and is therefore looked up in m_pageCaptions.
    if (i >= 0)
        tabControl->removeTab(i);
}

QString Form1::pageCaption(QWidget *page) const
{
    return m_pageCaptions.value(page);
}

} // namespace XeloForm
