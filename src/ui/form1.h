#pragma once

#include "controls.h"
#include "health.h"
#include "problemsmodel.h"
#include "resourcemgr.h"

#include "fleet/fleetpoller.h"
#include "link/enclosurelink.h"
#include "history/historyrecorder.h"
#include "monitor/cycle.h"
#include "platform/backgroundworker.h"
#include "platform/icmpecho.h"
#include "platform/tcpstream.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QColor;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;

namespace XeloForm {

class BoxPresenter;
class CredentialStore;
class FleetProblems;
class FleetView;
class HistoryForm;
class ProblemsPanel;

// Ports, bounds and services of the main window. The console uses the
// defaults; tests move the ports, shorten the waits and install a recording
// box presenter and an in-memory credential store.
struct Form1Options
{
    using EchoFunction = std::function<Xelo::EchoStatus(const QString &host, int timeoutMs)>;

    quint16 cliPort = Xelo::Wire::kCliPort;
    quint16 trapPort = Xelo::kTrapPort;
    Xelo::MonitorOptions monitor;
    EchoFunction echo = [](const QString &host, int timeoutMs) { return Xelo::IcmpEcho(host, timeoutMs); };
    int echoTimeoutMs = Xelo::kEchoTimeoutMs;
    // The overview's connect and its wait for each chunk of a reply.
    int overviewConnectTimeoutMs = 10000;
    int overviewReadTimeoutMs = 10000;
    // One enclosure's whole visit, so a peer that trickles text without a
    // prompt cannot hold the overview either.
    int overviewVisitTimeoutMs = 30000;
    // A selection's sequence that advances by no reply for this long is
    // reported on the status line.
    int sequenceStallMs = 15000;
    std::shared_ptr<BoxPresenter> boxes;             // null: QMessageBox
    std::shared_ptr<CredentialStore> credentials;    // null: the system's credential store
    // The readings history file; monitor.onPoll, when set, replaces its recording.
    QString historyFile = Xelo::History::kFileName;
};

// The console's main window.
//
// Threads: everything here runs on the UI thread but the overview's visits,
// which run on a worker of their own and hand every row, box and ending
// back with postTo (form1_views.cpp). The other workers (the link's reader
// backgroundWorker1 and MonBG) touch no control; they leave their results
// in the status mailbox and the process-wide stores.
// Construction ends with the load step (Form1_OnLoad), so a constructed
// window has its tree and settings loaded.
class Form1 final : public QMainWindow
{
    Q_OBJECT
public:
    explicit Form1(QWidget *parent = nullptr);
    explicit Form1(Form1Options options, QWidget *parent = nullptr);
    ~Form1() override;
    Q_DISABLE_COPY_MOVE(Form1)

    // Lifecycle and menu commands.
    void Form1_OnLoad();
    void XeloGUI_Closeing();
    // Writes the configuration file now (UI thread): at every tick, at
    // close, when a dialog's changes are accepted and when an SNMPv3 engine
    // ID is made. The first write over a file that did not read cleanly
    // keeps a copy of it, and a box names the copy.
    void writeSettings();
    // How long the close waits for the history to write the polls it holds.
    static constexpr int kCloseHistoryWaitMs = 5000;
    void loadIpList();
    void AddIP();
    void DelIP();
    void mailToolStripMenuItem_Click();
    void sNMPToolStripMenuItem_Click();
    void cliPasswordToolStripMenuItem_Click();
    void alertOncePerEnclosureToolStripMenuItem_Toggled(bool on);
    void fleetToolStripMenuItem_Click();
    void historyToolStripMenuItem_Click();
    void aboutToolStripMenuItem_Click();
    void btnRescan_Click();
    void Monitor_Tick();
    // What the last finished monitoring cycle did (UI thread).
    void showMonitorState(const Xelo::CycleReport &report);
    // One monitor poll's result on its tree node (UI thread).
    void showPollHealth(const Xelo::PollResult &poll);
    // The last monitor result of the listed address (trimmed); NotPolled when none.
    NodeHealth nodeHealth(const QString &address) const;

    // Views: selection, overview, refresh.
    void ipListTree_BeforeSelect(QTreeWidgetItem *node);
    void ipListTree_AfterSelect(QTreeWidgetItem *node);
    void getAllNodeInfo();
    void WriteGrid(const QString &text);                         // rows of nowConIp
    void WriteGrid(const QString &text, const QString &address); // rows of address
    void UpGridTimer_Tick();

    // Tab page set: the pages keep their captions while removed.
    bool hasPage(QWidget *page) const;
    void appendPage(QWidget *page);
    void removePage(QWidget *page);
    QString pageCaption(QWidget *page) const;

    const Form1Options &options() const { return m_options; }
    BoxPresenter &boxes() const { return *m_boxes; }
    CredentialStore &credentials() const { return *m_credentials; }

    // The window's own parts, for tests: the dialogs' resources, the CLI
    // connection and the monitor worker. They live as long as the window.
    struct Parts
    {
        resourceMgr &rscMgr;
        Xelo::EnclosureLink &link;
        Xelo::BackgroundWorker &MonBG;
    };
    Parts parts() { return {rscMgr, link, MonBG}; }

    // Controls.
    QMenuBar *menuStrip1 = nullptr;
    QMenu *tsEditList = nullptr;
    QMenu *tsEvent = nullptr;
    QAction *addIPToolStripMenuItem = nullptr;
    QAction *deleteIPToolStripMenuItem = nullptr;
    QAction *mailToolStripMenuItem = nullptr;
    QAction *sNMPToolStripMenuItem = nullptr;
    QAction *alertOncePerEnclosureToolStripMenuItem = nullptr; // checkable, off by default
    QAction *cliPasswordToolStripMenuItem = nullptr;
    QAction *fleetToolStripMenuItem = nullptr;
    QAction *historyToolStripMenuItem = nullptr;
    QAction *problemsToolStripMenuItem = nullptr; // shows the Problems list
    ProblemsPanel *problemsPanel = nullptr;       // a dock, hidden until asked for
    QAction *aboutToolStripMenuItem = nullptr;
    QStatusBar *statusStrip1 = nullptr;
    QLabel *labXeloGuiStatus = nullptr;
    QLabel *labMonitorState = nullptr; // the last monitoring cycle, at the strip's right end
    QLabel *labConIp = nullptr;        // the address the detail tabs describe, beside the tabs
    QLabel *labOverviewProgress = nullptr; // the running overview's "n of N", hidden otherwise
    QLabel *labFleetState = nullptr; // the fleet view's last round, shown while it is on
    QFrame *flowLayoutPanel1 = nullptr;
    QLabel *labModel = nullptr;
    ElidedLabel *labModel2 = nullptr;
    QLabel *labSN = nullptr;
    ElidedLabel *labSN2 = nullptr;
    QLabel *labFW = nullptr;
    ElidedLabel *labFW2 = nullptr;
    QPushButton *btnRescan = nullptr;
    NodeTree *ipListTree = nullptr;
    QLineEdit *txtFleetFilter = nullptr; // above the tree while the fleet view is on
    FleetView *fleet = nullptr;
    QTabWidget *tabControl = nullptr;
    QWidget *allTab = nullptr;
    QWidget *devTab = nullptr;
    QWidget *phyTab = nullptr;
    QWidget *tempTab = nullptr;
    QWidget *fanTab = nullptr;
    QWidget *powerTab = nullptr;
    QWidget *voltageTab = nullptr;
    XeloGrid *allGrid = nullptr;
    XeloGrid *deviceGrid = nullptr;
    XeloGrid *phyGrid = nullptr;
    XeloGrid *tempGrid = nullptr;
    XeloGrid *fanGrid = nullptr;
    XeloGrid *powerGrid = nullptr;
    XeloGrid *voltageGrid = nullptr;

    // Non-visual components; components owns both timers.
    QObject *components = nullptr;
    QTimer *UpGridTimer = nullptr;
    QTimer *MonTimer = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The running overview and its worker (form1_views.cpp).
    class Overview;
    bool overviewRunning() const;
    // Ends a running overview at once, as the window closes.
    void endOverview();
    // The echo of a selection or the overview; a box tells once when this
    // process may not send it at all.
    Xelo::EchoStatus echo(const QString &address);
    void showEchoNotPermitted();
    // Box text for enclosures that asked for the CLI password in vain.
    QString loginProblemText(const QStringList &addresses, Xelo::EnclosureLink::LoginProblem problem) const;
    void connectionLoginProblem(quint64 connection, Xelo::EnclosureLink::LoginProblem problem);
    // The connection a selection or Rescan has just opened to address.
    void watchConnection(const QString &address);
    // Puts what the handler has changed so far on the screen before it blocks.
    void paintNow();
    // Empties the mailbox before a new connection, so only that enclosure's
    // replies can be shown.
    void emptyMailbox();
    // Watches the sequence just started on address until it finishes; a
    // stall is told on the status line.
    void watchSequence(const QString &address);
    void checkSequence();
    // The reader closed connection after its sequence ran past its bound.
    void sequenceTimedOut(quint64 connection);
    void applyHealth(QTreeWidgetItem *node) const;
    // The Problems list (form1_problems.cpp).
    void buildProblems();
    void buildFleet();
    void fleetUpdated(const Xelo::Fleet::Snapshot &snapshot, const QString &failure);
    void acknowledgeFleetAlert(const ProblemsModel::Row &row);
    void expireFleetSilence(const ProblemsModel::Row &row);
    void showProblems();
    void selectEnclosure(const QString &address);
    void applyHealthToAll() const;
    void InitializeComponent();
    // The panels of the layout, in the order they are built.
    void buildStatusStrip();
    void buildIdentityPanel(QWidget *content);
    void buildTabs(QWidget *content, const QColor &normalWindow);
    void buildTree(QWidget *content, const QColor &normalWindow);
    void buildMenu();
    void wireEvents();
    void loadCliPassword();
    QWidget *addPage(QWidget *page, const QString &name, const QString &caption);

    const Form1Options m_options;
    const std::shared_ptr<BoxPresenter> m_boxes;
    const std::shared_ptr<CredentialStore> m_credentials;
    QHash<QWidget *, QString> m_pageCaptions;
    quint64 m_watchedConnection = 0;
    QString m_watchedAddress;
    bool m_echoBoxShown = false; // the console has one window, so: once per process
    bool m_echoPermitted = false;
    QTimer *m_sequenceWatch = nullptr;
    QString m_sequenceAddress;
    int m_sequenceCmdNum = -1;
    qint64 m_sequenceProgressMs = 0;
    // Trimmed address -> its last monitor result.
    QHash<QString, NodeHealth> m_health;
    mutable QHash<int, QIcon> m_stateIcons;
    // Cycles hand it their polls; the destructor ends MonBG first.
    std::unique_ptr<Xelo::History::Recorder> m_history;
    QPointer<HistoryForm> m_historyForm;
    // Made by the first overview; the destructor ends and joins it first.
    std::shared_ptr<Overview> m_overview;
    void showFleetState(const QString &failure);
    std::unique_ptr<FleetProblems> m_fleetProblems;
    // Silences made "until healed": the alert's key -> the silence's id.
    QHash<QString, QString> m_untilHealed;

    resourceMgr rscMgr;
    // The CLI connection; its reader thread is backgroundWorker1.
    Xelo::EnclosureLink link;
    Xelo::BackgroundWorker MonBG;
};

} // namespace XeloForm
