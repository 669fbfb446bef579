// The main window's views (tree selection, overview, detail refresh, Rescan)
// against simulated enclosures on 127.0.0.2, 127.0.0.3 … port 23 with the
// real ICMP echo, inside the private network namespace of netns-run, where
// 127.0.0.4 drops echo requests and nothing listens on 127.0.0.6.

#include "memorycredentialstore.h"
#include "debugcapture.h"
#include "form1.h"
#include "messageboxes.h"
#include "uitestsupport.h"
#include "simrunner.h"

#include "config/guiconf.h"
#include "link/receiver.h"
#include "history/historyrecorder.h"
#include "monitor/alertstate.h"
#include "platform/icmpecho.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace XeloForm;

namespace {

const QString kPassword = QStringLiteral("57362655");
const QString kA = QStringLiteral("127.0.0.2");
const QString kB = QStringLiteral("127.0.0.3");
const QString kSilent = QStringLiteral("127.0.0.4"); // echo requests dropped
const QString kC = QStringLiteral("127.0.0.5");
const QString kRefusing = QStringLiteral("127.0.0.6"); // answers the echo, no listener
const QString kFaulty = QStringLiteral("127.0.0.7");

constexpr int kEchoTimeoutMs = 1000;
constexpr int kOverviewConnectTimeoutMs = 2000;
constexpr int kOverviewReadTimeoutMs = 1500;
constexpr int kOverviewVisitTimeoutMs = 3000;
constexpr int kRefreshIntervalMs = 50;
constexpr int kSequenceTimeoutMs = 15000;
constexpr int kMonitorReceiveTimeoutMs = 2000;
constexpr int kSequenceStallMs = 3000;
// Every overview of this file ends well within this (each visit within its bound).
constexpr int kOverviewEndsMs = 60000;

const QStringList kDetailPagesAfterStart = {"DEVICE", "PHY", "TEMP", "FAN", "POWER", "VOLTAGE"};
const QStringList kDetailPagesAppended = {"DEVICE", "PHY", "POWER", "TEMP", "FAN", "VOLTAGE"};

// A healthy enclosure whose every name carries tag, so that what the window
// shows tells which enclosure (and which scenario version) it came from.
QJsonObject enclosure(const QString &tag)
{
    const auto pairs = [&](const char *k1, const char *k2, const QList<std::pair<QString, QString>> &rows) {
        QJsonArray a;
        for (const auto &[v1, v2] : rows)
            a.append(QJsonObject{{QLatin1String(k1), v1}, {QLatin1String(k2), v2}});
        return a;
    };
    return QJsonObject{
        {"password", kPassword},
        {"model", "XE-" + tag},
        {"serial", "SN-" + tag},
        {"firmware", "FW-" + tag},
        {"devices", pairs("name", "status", {{"Disk1-" + tag, "OK"}, {"Disk2-" + tag, "OK"}})},
        {"counters",
         QJsonArray{QJsonObject{{"group", tag}, {"phy", 0}, {"errors", QJsonArray{0, 0, 0, 0}}},
                    QJsonObject{{"group", tag}, {"phy", 1}, {"errors", QJsonArray{0, 1, 0, 2}}}}},
        {"links", QJsonArray{"up", "down"}},
        {"temperatures", pairs("location", "value", {{"CPU-" + tag, "41"}, {"Board-" + tag, "35"}})},
        {"fans", pairs("name", "value", {{"FAN1-" + tag, "4200 RPM"}, {"FAN2-" + tag, "4150 RPM"}})},
        {"powers", pairs("name", "status", {{"PSU1-" + tag, "OK"}, {"PSU2-" + tag, "OK"}})},
        {"voltages", pairs("rail", "reading", {{"+5V", "5.02"}, {"+12V", "12.10"}})},
    };
}

QJsonObject withFaults(QJsonObject scenario, const QJsonObject &faults)
{
    scenario.insert(QStringLiteral("faults"), faults);
    return scenario;
}



// Empty when the labels and the six detail grids show enclosure(tag);
// otherwise the first difference.
QString detailMismatch(const Form1 &w, const QString &tag)
{
    const QList<std::tuple<const char *, QStringList, QStringList>> checks = {
        {"labels", {w.labModel2->text(), w.labSN2->text(), w.labFW2->text()},
         {"XE-" + tag, "SN-" + tag, "FW-" + tag}},
        {"deviceGrid", rowsOf(w.deviceGrid), {"Disk1-" + tag + "|OK", "Disk2-" + tag + "|OK"}},
        {"phyGrid", rowsOf(w.phyGrid), {tag + "|0|0|0|0|0|up", tag + "|1|0|1|0|2|down"}},
        {"tempGrid", rowsOf(w.tempGrid), {"CPU-" + tag + "|41", "Board-" + tag + "|35"}},
        {"fanGrid", rowsOf(w.fanGrid), {"FAN1-" + tag + "|4200 RPM", "FAN2-" + tag + "|4150 RPM"}},
        {"powerGrid", rowsOf(w.powerGrid), {"PSU1-" + tag + "|OK", "PSU2-" + tag + "|OK"}},
        {"voltageGrid", rowsOf(w.voltageGrid), {"+5V|5.02", "+12V|12.10"}},
    };
    for (const auto &[what, got, want] : checks) {
        if (got != want)
            return QStringLiteral("%1: got [%2], want [%3]")
                .arg(QLatin1String(what), got.join(", "), want.join(", "));
    }
    return QString();
}

int connections(const SimRunner &sim, const QString &address)
{
    return sim.accepted(address);
}

// Holds the overview's worker in its echo of one address until released.
class EchoGate final
{
public:
    void holdAt(const QString &address)
    {
        const std::lock_guard lock(m_mutex);
        m_address = address;
        m_released = false;
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
    }
    bool holding() const
    {
        const std::lock_guard lock(m_mutex);
        return m_holding;
    }
    // On the echo's thread.
    void pass(const QString &host)
    {
        std::unique_lock lock(m_mutex);
        if (host != m_address)
            return;
        m_holding = true;
        m_wake.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
        m_holding = false;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QString m_address;
    bool m_released = true;
    bool m_holding = false;
};

} // namespace

// Two enclosures' monitor polls, kept as the cycle hands them over.
struct AlertingPair
{
    SimRunner sim;
    std::mutex mutex;
    QList<Xelo::PollResult> polls;
    QUdpSocket trapSink;
    // The alerts dispatched while polled was polled, each "ENCLOSURE TEXT".
    QStringList alertsOf(const QString &polled)
    {
        const std::lock_guard lock(mutex);
        QStringList out;
        for (const Xelo::PollResult &p : polls)
            for (const Xelo::DispatchedAlert &a : p.alerts)
                if (p.address.trimmed() == polled)
                    out << (a.enclosureUnknown ? QStringLiteral("?") : a.enclosure.isEmpty() ? p.address.trimmed() : a.enclosure)
                               + " " + a.text;
        return out;
    }
};

class TestViews : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_previousDir;
    std::shared_ptr<RecordingBoxes> m_boxes;
    std::unique_ptr<Form1> m_w;
    QStringList m_statusAtEcho;
    EchoGate m_gate;

    // The window over an IPList.txt holding ipList, shown, with the monitor
    // stopped and the refresh ticking often. An empty password: none is set.
    bool openWindow(const QByteArray &ipList, const QString &password = kPassword,
                    const std::function<void(Form1Options &)> &tune = {})
    {
        QFile f(QStringLiteral("IPList.txt"));
        if (!f.open(QIODevice::WriteOnly) || f.write(ipList) != ipList.size())
            return false;
        f.close();
        auto store = std::make_shared<MemoryCredentialStore>();
        if (!password.isEmpty())
            store->stored = password;
        Form1Options o;
        o.boxes = m_boxes;
        o.credentials = store;
        // The real echo; what the status line said when a selection blocked
        // in it (the overview's echoes run on its worker).
        o.echo = [this](const QString &host, int timeoutMs) {
            if (QThread::currentThread() == thread())
                m_statusAtEcho << (m_w ? m_w->labXeloGuiStatus->text() : QString());
            m_gate.pass(host);
            return Xelo::IcmpEcho(host, timeoutMs);
        };
        o.echoTimeoutMs = kEchoTimeoutMs;
        o.monitor.echoTimeoutMs = kEchoTimeoutMs;
        o.overviewConnectTimeoutMs = kOverviewConnectTimeoutMs;
        o.overviewReadTimeoutMs = kOverviewReadTimeoutMs;
        o.overviewVisitTimeoutMs = kOverviewVisitTimeoutMs;
        o.monitor.receiveTimeoutMs = kMonitorReceiveTimeoutMs;
        o.sequenceStallMs = kSequenceStallMs;
        if (tune)
            tune(o);
        m_w = std::make_unique<Form1>(std::move(o));
        m_w->MonTimer->stop();
        m_w->UpGridTimer->setInterval(kRefreshIntervalMs);
        m_w->ipListTree->expandAll();
        m_w->show();
        return QTest::qWaitForWindowExposed(m_w.get());
    }

    // Enclosures A and B, both listed; the console with password.
    bool openOverTwo(SimRunner &sim, const QString &password = kPassword)
    {
        sim.setScenario(kA, enclosure("A"));
        sim.setScenario(kB, enclosure("B"));
        return sim.start(23) && openWindow((kA + "," + kB).toLatin1(), password);
    }

    QTreeWidgetItem *node(const QString &text) const
    {
        QTreeWidgetItem *root = m_w->ipListTree->topLevelItem(0);
        if (!root || text == QLatin1String("ALL"))
            return root;
        for (int i = 0; i < root->childCount(); ++i) {
            if (root->child(i)->text(0) == text)
                return root->child(i);
        }
        return nullptr;
    }

    // The current-item change raises both of the tree's notifications.
    void select(const QString &text) { m_w->ipListTree->setCurrentItem(node(text)); }

    // A healthy and B with a failed fan, in a window with traps on and every
    // monitor poll kept; the latches start clear.
    bool openAlertingPair(AlertingPair &pair)
    {
        pair.sim.setScenario(kA, enclosure("A"));
        QJsonObject failing = enclosure("B");
        failing.insert("fans", QJsonArray{QJsonObject{{"name", "FAN1-B"}, {"value", "fail"}}});
        pair.sim.setScenario(kB, failing);
        if (!pair.sim.start(23) || !pair.trapSink.bind(QHostAddress::LocalHost, 0))
            return false;
        const bool open = openWindow((kA + "," + kB).toLatin1(), kPassword, [&](Form1Options &o) {
            o.monitor.trapPort = pair.trapSink.localPort();
            o.monitor.onPoll = [&pair](const Xelo::PollResult &p) {
                const std::lock_guard lock(pair.mutex);
                pair.polls << p;
            };
        });
        if (!open)
            return false;
        Xelo::GUIConf conf;
        conf.setEnSnmp("true");
        conf.setSnmpRecvIp("127.0.0.1");
        Xelo::EnclosureLatches::resetAll();
        return true;
    }

    // One monitor tick, to the end of its cycle.
    void monitorCycle()
    {
        m_w->labMonitorState->clear();
        m_w->Monitor_Tick();
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->labMonitorState->text().isEmpty(), 3 * kSequenceTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->parts().MonBG.isBusy(), kSequenceTimeoutMs);
    }


    void click(const QString &text)
    {
        const QRect r = m_w->ipListTree->visualItemRect(node(text));
        QTest::mouseClick(m_w->ipListTree->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }

    QStringList pageCaptions() const
    {
        QStringList out;
        for (int i = 0; i < m_w->tabControl->count(); ++i)
            out << m_w->tabControl->tabText(i);
        return out;
    }

    QString status() const { return m_w->labXeloGuiStatus->text(); }
    // The progress stands on the status strip exactly while an overview runs.
    bool overviewRunning() const { return m_w->labOverviewProgress->isVisibleTo(m_w.get()); }
    // Selects "ALL"; true once the overview is over.
    bool overview()
    {
        select(QStringLiteral("ALL"));
        return QTest::qWaitFor([this] { return !overviewRunning(); }, kOverviewEndsMs);
    }
    bool rescanShown() const { return m_w->btnRescan->isVisibleTo(m_w.get()); }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("XELO_NETNS") != QLatin1String("1"))
            QSKIP("runs only inside the private network namespace of tests/common/netns-run");
        m_previousDir = QDir::currentPath();
    }

    void init()
    {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        QVERIFY(QDir::setCurrent(m_work->path()));
        Xelo::GUIConf::resetToDefaults();
        Xelo::Receiver::resetAll();
        Xelo::PendingAlerts::resetAll();
        m_boxes = std::make_shared<RecordingBoxes>();
        m_statusAtEcho.clear();
        m_gate.holdAt(QString());
    }

    void cleanup()
    {
        m_w.reset();
        QDir::setCurrent(m_previousDir);
        m_work.reset();
    }

    // One enclosure selected with the mouse straight after start: the pages
    // keep the layout's order and the sequence fills them.
    void selectionStraightAfterStartFillsDetails()
    {
        SimRunner sim;
        sim.setScenario(kA, enclosure("A"));
        QVERIFY(sim.start(23));
        QVERIFY(openWindow(kA.toLatin1()));
        DebugCapture log;

        click(kA);
        QCOMPARE(m_w->ipListTree->currentItem(), node(kA));
        // What holds whatever the enclosure's speed: "Loading..." before the
        // window blocks; the page set, "Rescan" and the emptied overview.
        QCOMPARE(m_statusAtEcho, QStringList{"Loading..."});
        QCOMPARE(pageCaptions(), kDetailPagesAfterStart);
        QVERIFY(rescanShown());
        QCOMPARE(m_w->allGrid->rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("UG: Ready"), kSequenceTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(detailMismatch(*m_w, "A"), QString(), kSequenceTimeoutMs);
        QVERIFY(log.contains(QStringLiteral("Host Exists\n")));
        QCOMPARE(connections(sim, kA), 1);
        QVERIFY(m_boxes->boxes.empty());
        QVERIFY2(!log.contains(kPassword), "the CLI password reached the debug output");
    }

    // Rescan runs the whole sequence again on a new connection, also after
    // the overview was shown.
    void rescanRepeatsTheSequence_data()
    {
        QTest::addColumn<bool>("overviewFirst");
        QTest::newRow("after a selection") << false;
        QTest::newRow("after the overview") << true;
    }

    void rescanRepeatsTheSequence()
    {
        QFETCH(bool, overviewFirst);
        SimRunner sim;
        QVERIFY(openOverTwo(sim));
        DebugCapture log;

        if (overviewFirst)
            QVERIFY(overview());
        select(kB);
        QTRY_COMPARE_WITH_TIMEOUT(detailMismatch(*m_w, "B"), QString(), kSequenceTimeoutMs);
        const int before = connections(sim, kB);

        sim.setScenario(kB, enclosure("B2"));
        QTest::mouseClick(m_w->btnRescan, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(detailMismatch(*m_w, "B2"), QString(), kSequenceTimeoutMs);
        QCOMPARE(connections(sim, kB), before + 1);
        QCOMPARE(pageCaptions(), overviewFirst ? kDetailPagesAppended : kDetailPagesAfterStart);
        QVERIFY(m_boxes->boxes.empty());
        QVERIFY2(!log.contains(kPassword), "the CLI password reached the debug output");
    }

    // After the overview the detail pages come back in their appended order
    // and the overview grid is emptied.
    void selectionAfterOverviewAppendsPages()
    {
        SimRunner sim;
        QVERIFY(openOverTwo(sim));

        QVERIFY(overview());
        QCOMPARE(pageCaptions(), QStringList{"ALL"});
        QCOMPARE(rowsOf(m_w->allGrid), (QStringList{overviewRow(kA, "A"), overviewRow(kB, "B")}));
        QVERIFY(!rescanShown());

        m_statusAtEcho.clear();
        select(kB);
        QCOMPARE(m_statusAtEcho, QStringList{"Loading..."});
        QCOMPARE(pageCaptions(), kDetailPagesAppended);
        QCOMPARE(m_w->allGrid->rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("UG: Ready"), kSequenceTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(detailMismatch(*m_w, "B"), QString(), kSequenceTimeoutMs);
        QVERIFY(m_boxes->boxes.empty());
    }

    // After switching from A to B the labels never show A's identity under
    // B, even with A's replies still in the mailbox; the tabs name B.
    void switchShowsOnlyTheNewEnclosure_data()
    {
        QTest::addColumn<bool>("rescan");
        QTest::newRow("new selection") << false;
        QTest::newRow("rescan") << true;
    }

    void switchShowsOnlyTheNewEnclosure()
    {
        QFETCH(bool, rescan);
        SimRunner sim;
        QVERIFY(openOverTwo(sim));
        m_w->UpGridTimer->stop();

        select(kA);
        QTRY_VERIFY_WITH_TIMEOUT(Xelo::Receiver().SendFinish(), kSequenceTimeoutMs);
        // The selection's own refresh pass may take replies that came before
        // it; Rescan runs none, so after it all of A's replies wait in the mailbox.
        QTest::mouseClick(m_w->btnRescan, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Xelo::Receiver().SendFinish(), kSequenceTimeoutMs);
        QVERIFY(!Xelo::Receiver().InfoData().isNull());
        if (rescan) {
            sim.setScenario(kA, enclosure("A2"));
            QTest::mouseClick(m_w->btnRescan, Qt::LeftButton);
        } else {
            select(kB);
        }
        const QString shown = rescan ? "A2" : "B";
        m_w->UpGridTimer_Tick();
        QVERIFY2(m_w->labModel2->text().isEmpty() || m_w->labModel2->text() == "XE-" + shown,
                 qPrintable("shown: " + m_w->labModel2->text()));
        QCOMPARE(m_w->labConIp->text(), rescan ? kA : kB);
        m_w->UpGridTimer->start();
        QTRY_COMPARE_WITH_TIMEOUT(detailMismatch(*m_w, shown), QString(), kSequenceTimeoutMs);
        QCOMPARE(m_w->labConIp->text(), rescan ? kA : kB);
    }

    // The pass that runs right after the login line never reports the end of
    // the previous enclosure's sequence: "UG: Ready" on return from the
    // selection only when the new sequence itself had already ended.
    void directPassDoesNotReportEarlierSequence()
    {
        SimRunner sim;
        QVERIFY(openOverTwo(sim));
        m_w->UpGridTimer->stop();
        DebugCapture log;

        select(kA);
        QTRY_VERIFY_WITH_TIMEOUT(Xelo::Receiver().SendFinish(), kSequenceTimeoutMs);
        m_w->UpGridTimer_Tick();
        QCOMPARE(status(), QStringLiteral("UG: Ready"));
        const int finishedBefore = int(log.text().count(QStringLiteral("Sync Test")));

        // The direct pass runs inside the selection; the timer stays stopped.
        QSignalSpy before(m_w->ipListTree, &NodeTree::beforeSelect);
        select(kB);
        QCOMPARE(before.size(), 1);
        const bool ready = status() == QLatin1String("UG: Ready");
        const int finishedAfter = int(log.text().count(QStringLiteral("Sync Test")));
        QVERIFY2(!ready || finishedAfter > finishedBefore,
                 "\"UG: Ready\" right after the selection, although its own sequence had not ended");
        if (!ready)
            QCOMPARE(status(), QStringLiteral("Loading..."));
        QTRY_VERIFY_WITH_TIMEOUT(Xelo::Receiver().SendFinish(), kSequenceTimeoutMs);
    }

    // No CLI password set, or one the enclosures refuse: one box per
    // selection, Rescan or overview, naming the address and where to set the
    // password, however often the enclosure asks.
    void loginProblemToldOncePerSelection_data()
    {
        QTest::addColumn<QString>("password"); // the console's; the enclosures expect kPassword
        QTest::addColumn<QString>("saying");
        QTest::newRow("none set") << QString() << "asks for the CLI password, but no CLI password is set.";
        QTest::newRow("refused") << "11111111" << "refused the CLI password.";
    }

    void loginProblemToldOncePerSelection()
    {
        QFETCH(QString, password);
        QFETCH(QString, saying);
        SimRunner sim;
        QVERIFY(openOverTwo(sim, password));

        const auto verifyBox = [&](size_t count, const QString &hosts) {
            QCOMPARE(m_boxes->boxes.size(), count);
            const BoxRequest &b = m_boxes->boxes.back();
            QCOMPARE(b.kind, BoxRequest::Kind::Plain);
            QVERIFY2(b.text.startsWith("Host: " + hosts + " " + saying), qPrintable(b.text));
            QVERIFY2(b.text.contains("Set it in Event \u2192 CLI Password...")
                         || b.text.contains("Set the right one in Event \u2192 CLI Password..."),
                     qPrintable(b.text));
        };
        // Once the enclosure has closed after its last wrong attempt and the
        // reader has taken everything it sent, no further box comes.
        const auto verifyNoMoreBoxes = [&](int closings, size_t count) {
            QTRY_COMPARE_WITH_TIMEOUT(int(sim.log().count(QStringLiteral("attempt 3, closing"))), closings,
                                      kSequenceTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(m_w->parts().link.isReaderIdle(), kSequenceTimeoutMs);
            QCoreApplication::processEvents();
            QCOMPARE(m_boxes->boxes.size(), count);
        };

        // The process's first connection: its greeting is read before the login line.
        select(kA);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), size_t(1), kSequenceTimeoutMs);
        verifyBox(1, kA);
        verifyNoMoreBoxes(1, 1);
        QCOMPARE(status(), QStringLiteral("Loading..."));

        // A later connection: the greeting reaches the reader.
        QTest::mouseClick(m_w->btnRescan, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), size_t(2), kSequenceTimeoutMs);
        verifyBox(2, kA);
        verifyNoMoreBoxes(2, 2);

        select(kB);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), size_t(3), kSequenceTimeoutMs);
        verifyBox(3, kB);
        verifyNoMoreBoxes(3, 3);

        // The overview: one box for all the enclosures that asked.
        QVERIFY(overview());
        verifyBox(4, kA + ", " + kB);
        QCOMPARE(m_w->allGrid->rowCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(m_boxes->boxes.size(), size_t(4));
    }

    // The monitor's last cycle at the right end of the status strip and on
    // each tree node: one enclosure polled fully, one with a failing fan, one
    // silent to the echo, one answering the echo but refusing the connection,
    // one going silent after its greeting, one refusing the password.
    void monitorStateShowsTheCycle()
    {
        using State = NodeHealth::State;
        SimRunner sim;
        sim.setScenario(kA, enclosure("A"));
        QJsonObject failing = enclosure("B");
        failing.insert("fans", QJsonArray{QJsonObject{{"name", "FAN1-B"}, {"value", "fail"}},
                                          QJsonObject{{"name", "FAN2-B"}, {"value", "4150 RPM"}}});
        sim.setScenario(kB, failing);
        sim.setScenario(kC, withFaults(enclosure("C"), QJsonObject{{"hangAfter", 1}}));
        QJsonObject refusing = enclosure("D");
        refusing.insert("password", "other");
        refusing.insert("maxPasswordAttempts", 0);
        sim.setScenario(kFaulty, refusing);
        QVERIFY(sim.start(23));
        QVERIFY(openWindow(QStringList{kA, kB, kSilent, kRefusing, kC, kFaulty}.join(',').toLatin1()));
        QCOMPARE(m_w->labMonitorState->text(), QString());
        QCOMPARE(m_w->nodeHealth(kA).state, State::NotPolled);

        m_w->Monitor_Tick();
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->labMonitorState->text().isEmpty(), 3 * kSequenceTimeoutMs);
        const QString text = m_w->labMonitorState->text();
        QVERIFY2(QRegularExpression("^Monitor \\d\\d:\\d\\d:\\d\\d: 2 polled, 1 absent, 1 refused, 1 silent, "
                                    "1 login failed$")
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        QCOMPARE(m_w->labMonitorState->toolTip(), "Absent: " + kSilent + "\nRefused: " + kRefusing
                                                      + "\nSilent: " + kC + "\nLogin failed: " + kFaulty);
        QCOMPARE(status(), QString());
        QVERIFY(m_boxes->boxes.empty());

        const QList<std::pair<QString, State>> states = {{kA, State::Healthy},        {kB, State::Alerting},
                                                         {kSilent, State::Absent},    {kRefusing, State::Refused},
                                                         {kC, State::Silent},         {kFaulty, State::LoginFailed}};
        for (const auto &[address, state] : states) {
            QCOMPARE(m_w->nodeHealth(address).state, state);
            QVERIFY2(node(address)->toolTip(0).startsWith("Last poll: "), qPrintable(node(address)->toolTip(0)));
            QCOMPARE(node(address)->text(0), address);
        }
        QVERIFY2(node(kB)->toolTip(0).endsWith("\nAlerting: fan\nFAN1-B: fail"), qPrintable(node(kB)->toolTip(0)));
    }

    // The window, the reader and the monitor at once: a monitoring cycle polls
    // the enclosure while a selection, and then a Rescan, run their sequence
    // on it. Under ThreadSanitizer this is where the three threads meet.
    void readerAndMonitorMeetInTheWindow()
    {
        SimRunner sim;
        sim.setScenario(kA, enclosure("A"));
        QVERIFY(sim.start(23));
        QVERIFY(openWindow(kA.toLatin1()));
        DebugCapture log;

        for (int round = 0; round < 2; ++round) {
            m_w->Monitor_Tick();
            QVERIFY(m_w->parts().MonBG.isBusy());
            if (round == 0)
                click(kA);
            else
                QTest::mouseClick(m_w->btnRescan, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(detailMismatch(*m_w, "A"), QString(), kSequenceTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(!m_w->parts().MonBG.isBusy(), kSequenceTimeoutMs);
        }
        QCOMPARE(log.text().count("Get all node in node:" + kA + "\n"), 2);
        QTRY_COMPARE_WITH_TIMEOUT(connections(sim, kA), 4, kSequenceTimeoutMs);
        QVERIFY(m_boxes->boxes.empty());
        QVERIFY2(!log.contains(kPassword), "the CLI password reached the debug output");
    }

    // Rows in list order; the silent enclosure is skipped without a word; the
    // refusing one ends the overview with its box, once it is closed; a second
    // overview appends.
    void overviewListsEnclosuresInOrder()
    {
        SimRunner sim;
        sim.setScenario(kA, enclosure("A"));
        sim.setScenario(kSilent, enclosure("S"));
        sim.setScenario(kB, enclosure("B"));
        sim.setScenario(kC, enclosure("C"));
        sim.setScenario(kFaulty, enclosure("D"));
        QVERIFY(sim.start(23));
        QVERIFY(openWindow(QStringList{kA, kSilent, kB, kC, kRefusing, kFaulty}.join(',').toLatin1()));
        DebugCapture log;

        QVERIFY(overview());
        const QStringList rows = {overviewRow(kA, "A"), overviewRow(kB, "B"), overviewRow(kC, "C")};
        QCOMPARE(rowsOf(m_w->allGrid), rows);
        QCOMPARE(m_boxes->boxes.size(), size_t(1));
        QCOMPARE(m_boxes->boxes.front().kind, BoxRequest::Kind::Plain);
        QVERIFY2(m_boxes->texts().first().startsWith(QLatin1String("Connection Failure! Error MSG:")),
                 qPrintable(m_boxes->texts().first()));
        QCOMPARE(connections(sim, kSilent), 0);
        QCOMPARE(connections(sim, kFaulty), 0); // after the refusing one: not visited
        QVERIFY(!log.contains("Get all node in node:" + kFaulty));
        QVERIFY(log.contains("Get all node in node:" + kRefusing + "\n"));
        QCOMPARE(pageCaptions(), QStringList{"ALL"});
        QVERIFY(!rescanShown());
        QCOMPARE(status(), QStringLiteral("GUI INFO"));
        QCOMPARE(m_w->parts().link.nowConIp(), QString()); // the overview's enclosures are not the window's
        QVERIFY2(!log.contains(kPassword), "the CLI password reached the debug output");

        // A rebuilt tree's root selected without an address in between.
        m_w->loadIpList();
        QVERIFY(overview());
        QCOMPARE(rowsOf(m_w->allGrid), rows + rows);
        QCOMPARE(m_boxes->boxes.size(), size_t(2));
    }

    // While "ALL" is shown no enclosure's data reaches the detail labels,
    // whatever the monitor polls, and Rescan stays hidden.
    void overviewShowsNoEnclosureIdentity()
    {
        SimRunner sim;
        QVERIFY(openOverTwo(sim));
        select(kA);
        QTRY_COMPARE_WITH_TIMEOUT(detailMismatch(*m_w, "A"), QString(), kSequenceTimeoutMs);

        QVERIFY(overview());
        QCOMPARE(rowsOf(m_w->allGrid), (QStringList{overviewRow(kA, "A"), overviewRow(kB, "B")}));
        QCOMPARE(m_w->parts().link.nowConIp(), QString());
        m_w->Monitor_Tick();
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->labMonitorState->text().isEmpty(), 2 * kSequenceTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->parts().MonBG.isBusy(), kSequenceTimeoutMs);
        for (int i = 0; i < 3; ++i)
            m_w->UpGridTimer_Tick();
        QCOMPARE(m_w->labModel2->text() + m_w->labSN2->text() + m_w->labFW2->text(), QString());
        QCOMPARE(m_w->labConIp->text(), QString());
        QVERIFY(!rescanShown());
        QCOMPARE(pageCaptions(), QStringList{"ALL"});
    }

    // The overview shows how far it is, with the rows so far, and Escape
    // ends it at once, in the middle of a visit; the progress goes with it.
    void overviewShowsProgressAndEndsOnEscape()
    {
        SimRunner sim;
        for (const auto &[address, tag] : QList<std::pair<QString, QString>>{{kA, "A"}, {kB, "B"}, {kC, "C"},
                                                                            {kFaulty, "D"}})
            sim.setScenario(address, enclosure(tag));
        QVERIFY(sim.start(23));
        QVERIFY(openWindow(QStringList{kA, kB, kC, kFaulty}.join(',').toLatin1()));
        m_w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
        DebugCapture log;

        m_gate.holdAt(kB);
        select(QStringLiteral("ALL"));
        QVERIFY(overviewRunning());
        QCOMPARE(m_w->labOverviewProgress->text(), QStringLiteral("Overview 1 of 4 (Esc ends it)"));
        QTRY_VERIFY_WITH_TIMEOUT(m_gate.holding(), kOverviewEndsMs);
        QTRY_COMPARE(rowsOf(m_w->allGrid), (QStringList{overviewRow(kA, "A")}));
        QCOMPARE(m_w->labOverviewProgress->text(), QStringLiteral("Overview 2 of 4 (Esc ends it)"));
        QCOMPARE(status(), QStringLiteral("GUI INFO"));

        QTest::keyClick(m_w.get(), Qt::Key_Escape);
        QVERIFY(!overviewRunning());
        QVERIFY(log.contains(QStringLiteral("Overview ended by Esc at 2 of 4\n")));
        m_gate.release();

        // Without Escape it runs to its end and the progress goes away; the
        // worker that Escape stopped visited nothing more.
        select(kA);
        QVERIFY(!overviewRunning());
        QVERIFY(overview());
        QCOMPARE(m_w->allGrid->rowCount(), 4);
        QCOMPARE(connections(sim, kB), 1);
        QCOMPARE(connections(sim, kC), 1);
        QCOMPARE(connections(sim, kFaulty), 1);
    }

    // With "alert once per enclosure", an alert the window's refresh judged
    // for B and the cycle dispatched while polling A is latched under B and
    // held back by B's latch, whichever poll comes next.
    void oncePerEnclosureHoldsAnAlertForAnother()
    {
        AlertingPair pair;
        QVERIFY(openAlertingPair(pair));
        Xelo::GUIConf conf;
        auto &polls = pair.polls;
        const auto cycle = [&] { monitorCycle(); };
        const auto alertsOf = [&](const QString &polled) { return pair.alertsOf(polled); };

        m_w->alertOncePerEnclosureToolStripMenuItem->trigger();
        QCOMPARE(conf.alertOncePerEnclosure(), QStringLiteral("true"));
        const QString judged = QStringLiteral("Detect FAN speed too slow.");

        // The window shows B and judges its fan; the cycle polls A first and
        // sends it, latched under B: B's own poll is held back.
        select(kB);
        QTRY_COMPARE_WITH_TIMEOUT(Xelo::PendingAlerts::get(Xelo::Category::Fan), judged, kSequenceTimeoutMs);
        m_w->UpGridTimer->stop();
        cycle();
        QCOMPARE(alertsOf(kA), QStringList{kB + " " + judged});
        QCOMPARE(alertsOf(kB), QStringList{});

        // Judged again while B is latched: not sent under A's poll either.
        polls.clear();
        m_w->UpGridTimer->start();
        select(kA);
        select(kB);
        QTRY_COMPARE_WITH_TIMEOUT(Xelo::PendingAlerts::get(Xelo::Category::Fan), judged, kSequenceTimeoutMs);
        m_w->UpGridTimer->stop();
        cycle();
        QCOMPARE(alertsOf(kA), QStringList{});
        QCOMPARE(alertsOf(kB), QStringList{});
        m_w->alertOncePerEnclosureToolStripMenuItem->trigger();
        QVERIFY(conf.alertOncePerEnclosure().isEmpty());
    }

    // A failing enclosure B beside a healthy A: an alert the window's refresh
    // judged for B is filed under B, whichever poll dispatched it; by default
    // B is alerted again in every cycle (A's evaluation re-arms the latch),
    // with "alert once per enclosure" only once.
    void alertsConcernTheirEnclosure()
    {
        AlertingPair pair;
        QVERIFY(openAlertingPair(pair));
        Xelo::GUIConf conf;
        auto &polls = pair.polls;
        auto &mutex = pair.mutex;
        const auto cycle = [&] { monitorCycle(); };
        const auto alertsOf = [&](const QString &polled) { return pair.alertsOf(polled); };

        // The window shows B and judges its fan; the cycle polls A first.
        select(kB);
        QTRY_COMPARE_WITH_TIMEOUT(Xelo::PendingAlerts::get(Xelo::Category::Fan),
                                  QStringLiteral("Detect FAN speed too slow."), kSequenceTimeoutMs);
        m_w->UpGridTimer->stop();
        cycle();
        QCOMPARE(alertsOf(kA), QStringList{kB + " Detect FAN speed too slow."});
        QCOMPARE(alertsOf(kB), QStringList{}); // its own failure is held back by the latch
        {
            QTemporaryDir history;
            Xelo::History::Recorder recorder(history.filePath("h.db"));
            {
                const std::lock_guard lock(mutex);
                for (const Xelo::PollResult &p : polls)
                    recorder.record(p);
            }
            QVERIFY(recorder.waitIdle(kSequenceTimeoutMs));
            Xelo::History::Store store(history.filePath("h.db"));
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            QCOMPARE(store.query(kA, Xelo::History::ChartCategory::Fan, now - 3600000, now + 1000).alerts.size(), 0);
            QCOMPARE(store.query(kB, Xelo::History::ChartCategory::Fan, now - 3600000, now + 1000).alerts.size(), 1);
        }

        // Default: B again in every cycle.
        polls.clear();
        cycle();
        cycle();
        QCOMPARE(alertsOf(kB), (QStringList{kB + " Detect FAN fail. IP:" + kB, kB + " Detect FAN fail. IP:" + kB}));

        // Once per enclosure: once, however many cycles.
        m_w->alertOncePerEnclosureToolStripMenuItem->trigger();
        QCOMPARE(conf.alertOncePerEnclosure(), QStringLiteral("true"));
        polls.clear();
        cycle();
        cycle();
        cycle();
        QCOMPARE(alertsOf(kB), QStringList{kB + " Detect FAN fail. IP:" + kB});
        QCOMPARE(alertsOf(kA), QStringList{});
        m_w->alertOncePerEnclosureToolStripMenuItem->trigger();
        QVERIFY(conf.alertOncePerEnclosure().isEmpty());
    }

    void unreachableSelection_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("boxIsWhole"); // else the box starts with it
        QTest::addColumn<QString>("statusAfter");
        QTest::addColumn<bool>("rescanAfter");
        QTest::addColumn<bool>("readerStarted");
        QTest::newRow("no echo reply") << kSilent << "Host: " + kSilent + " not exists." << true
                                       << "Node Not Ready" << false << false;
        QTest::newRow("connection refused") << kRefusing << "Connection Failure! msg:" << false
                                            << "Connection failed: " + kRefusing << true << true;
    }

    void unreachableSelection()
    {
        QFETCH(QString, address);
        QFETCH(QString, box);
        QFETCH(bool, boxIsWhole);
        QFETCH(QString, statusAfter);
        QFETCH(bool, rescanAfter);
        QFETCH(bool, readerStarted);

        SimRunner sim;
        sim.setScenario(kA, enclosure("A"));
        sim.setScenario(kSilent, enclosure("S"));
        QVERIFY(sim.start(23));
        QVERIFY(openWindow((kA + "," + address).toLatin1()));

        const auto verifyFailedSelection = [&](size_t boxes) {
            QCOMPARE(m_boxes->boxes.size(), boxes);
            const BoxRequest &b = m_boxes->boxes.back();
            QCOMPARE(b.kind, BoxRequest::Kind::Plain);
            if (boxIsWhole)
                QCOMPARE(b.text, box);
            else
                QVERIFY2(b.text.startsWith(box), qPrintable(b.text));
            QCOMPARE(status(), statusAfter);
            QCOMPARE(rescanShown(), rescanAfter);
            QCOMPARE(pageCaptions(), kDetailPagesAfterStart);
            for (const QTableWidget *g : {m_w->allGrid, m_w->deviceGrid, m_w->phyGrid, m_w->tempGrid,
                                          m_w->fanGrid, m_w->powerGrid, m_w->voltageGrid})
                QCOMPARE(g->rowCount(), 0);
            QCOMPARE(m_w->labModel2->text() + m_w->labSN2->text() + m_w->labFW2->text(), QString());
            QCOMPARE(connections(sim, address), 0);
        };

        // First selection of the window: the reader starts only with an echo reply.
        select(address);
        verifyFailedSelection(1);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_w->parts().link.isReaderRunning(), readerStarted);

        // After a full sequence the failing selection empties what it left.
        select(kA);
        QTRY_COMPARE_WITH_TIMEOUT(detailMismatch(*m_w, "A"), QString(), kSequenceTimeoutMs);
        QVERIFY(rescanShown());
        select(address);
        verifyFailedSelection(2);
    }

    // Enclosures that go silent or close their side end only their own visit,
    // after the overview's read time-out or at the visit's bound, and the
    // line names the bound that was hit; the window answers afterwards.
    void faultyEnclosureEndsOnlyItsVisit_data()
    {
        QTest::addColumn<QJsonObject>("faults");
        QTest::addColumn<QString>("debugLine"); // empty: no line of its own
        const QString silent = QStringLiteral("Get All Node Info time-out! Error MSG:no data within %1 ms\n")
                                   .arg(kOverviewReadTimeoutMs);
        const QString closed = QStringLiteral("Get All Node Info failure! Error MSG:the enclosure closed the connection\n");
        QTest::newRow("accepts, never sends") << QJsonObject{{"hangAfter", 0}} << silent;
        QTest::newRow("silent after the greeting") << QJsonObject{{"hangAfter", 1}} << silent;
        QTest::newRow("silent after the login") << QJsonObject{{"hangAfter", 2}} << silent;
        QTest::newRow("closes before the identity reply")
            << QJsonObject{{"closeMidReply", "gui info"}, {"closeAfterBytes", 0}} << closed;
        QTest::newRow("closes mid identity reply") << QJsonObject{{"closeMidReply", "gui info"}} << QString();
        QTest::newRow("trickles slower than a visit may take")
            << QJsonObject{{"chunkBytes", 1}, {"chunkDelayMs", 150}}
            << QStringLiteral("Get All Node Info time-out! Error MSG:the visit took longer than %1 ms\n")
                   .arg(kOverviewVisitTimeoutMs);
    }

    void faultyEnclosureEndsOnlyItsVisit()
    {
        QFETCH(QJsonObject, faults);
        QFETCH(QString, debugLine);

        SimRunner sim;
        sim.setScenario(kA, enclosure("A"));
        sim.setScenario(kFaulty, withFaults(enclosure("D"), faults));
        sim.setScenario(kB, enclosure("B"));
        QVERIFY(sim.start(23));
        QVERIFY(openWindow(QStringList{kA, kFaulty, kB}.join(',').toLatin1()));
        DebugCapture log;

        QVERIFY(overview());
        QCOMPARE(rowsOf(m_w->allGrid), (QStringList{overviewRow(kA, "A"), overviewRow(kB, "B")}));
        QCOMPARE(connections(sim, kFaulty), 1);
        QVERIFY(m_boxes->boxes.empty());
        if (!debugLine.isEmpty())
            QVERIFY2(log.text().count(debugLine) == 1, qPrintable(log.text().right(2000)));

        select(kB);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("UG: Ready"), kSequenceTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(detailMismatch(*m_w, "B"), QString(), kSequenceTimeoutMs);
    }

    // What an enclosure sends is bounded in the overview as in the monitor:
    // a greeting without a prompt past the reply bound, a password asked for
    // again and again, a password echoed one byte per segment. Each ends
    // only its own visit, and the password shows nowhere.
    void overviewBoundsWhatAnEnclosureSends_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QString>("debugLine"); // empty: no line of its own
        QTest::addColumn<int>("boxes");
        QJsonObject flood = enclosure("D");
        flood.insert("greeting", QString(1024 * 1024 + 10, QLatin1Char('x')));
        QTest::newRow("greeting without a prompt")
            << flood << "Get All Node Info failure! Error MSG:reply longer than 1048576 characters without a prompt"
            << 0;
        QJsonObject asking = enclosure("D");
        asking.insert("password", "other");
        asking.insert("maxPasswordAttempts", 0);
        QTest::newRow("password asked again and again")
            << asking << "Get All Node Info failure! Error MSG:the enclosure asked for the password again after 3 attempts"
            << 1;
        QTest::newRow("password echoed one byte per segment")
            << withFaults(enclosure("D"), {{"chunkBytes", 1}, {"chunkDelayMs", 2}}) << QString() << 0;
    }

    void overviewBoundsWhatAnEnclosureSends()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, debugLine);
        QFETCH(int, boxes);

        SimRunner sim;
        sim.setScenario(kA, enclosure("A"));
        sim.setScenario(kFaulty, scenario);
        sim.setScenario(kB, enclosure("B"));
        QVERIFY(sim.start(23));
        QVERIFY(openWindow(QStringList{kA, kFaulty, kB}.join(',').toLatin1()));
        DebugCapture log;

        QVERIFY(overview());
        const QStringList rows = rowsOf(m_w->allGrid);
        QCOMPARE(rows.first(), overviewRow(kA, "A"));
        QCOMPARE(rows.last(), overviewRow(kB, "B"));
        QCOMPARE(connections(sim, kFaulty), 1);
        QCOMPARE(int(m_boxes->boxes.size()), boxes);
        if (!debugLine.isEmpty())
            QCOMPARE(log.text().count(debugLine), 1);
        QVERIFY(!log.text().contains(kPassword));
        QVERIFY(!rows.join(QLatin1Char('\n')).contains(kPassword));
        for (const QString &t : m_boxes->texts())
            QVERIFY(!t.contains(kPassword));
    }

    // A 6 MB device reply: the reader drops it at the reply bound, so the
    // device grid never gets its million rows.
    void sixMegabyteReplyReachesNoGrid()
    {
        QJsonObject huge = enclosure("D");
        huge.insert("replies", QJsonObject{{"gui dev", "gui dev:" + QString("D,OK,").repeated(1200000) + "\r\ncmd >"}});
        SimRunner sim;
        sim.setScenario(kFaulty, huge);
        QVERIFY(sim.start(23));
        QVERIFY(openWindow(kFaulty.toLatin1()));
        DebugCapture log;

        select(kFaulty);
        QTRY_COMPARE_WITH_TIMEOUT(m_w->labModel2->text(), QStringLiteral("XE-D"), kSequenceTimeoutMs);
        const QString dropped = QStringLiteral("Error MSG:reply longer than 1048576 characters without a prompt, dropped");
        QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(dropped), kSequenceTimeoutMs);
        // The reply's end, with its prompt, reaches the reader after the drop.
        QTRY_VERIFY_WITH_TIMEOUT(log.text().indexOf(QStringLiteral("\r\ncmd >"), log.text().indexOf(dropped)) > 0,
                                 kSequenceTimeoutMs);
        for (int i = 0; i < 5; ++i)
            m_w->UpGridTimer_Tick();
        QVERIFY2(m_w->deviceGrid->rowCount() < 1000, qPrintable(QString::number(m_w->deviceGrid->rowCount())));
        QCOMPARE(log.text().count(dropped), 1);
    }

    // A sequence that stops half-way never reports ready, and the next
    // selection replaces it and runs to its end.
    void stuckSequenceGivesWayToNextSelection_data()
    {
        QTest::addColumn<QJsonObject>("faults");
        QTest::newRow("silent after the identity reply") << QJsonObject{{"hangAfter", 3}};
        QTest::newRow("closes mid temperature reply") << QJsonObject{{"closeMidReply", "gui temp"}};
    }

    void stuckSequenceGivesWayToNextSelection()
    {
        QFETCH(QJsonObject, faults);

        SimRunner sim;
        sim.setScenario(kFaulty, withFaults(enclosure("D"), faults));
        sim.setScenario(kA, enclosure("A"));
        QVERIFY(sim.start(23));
        QVERIFY(openWindow((kFaulty + "," + kA).toLatin1()));

        select(kFaulty);
        QTRY_COMPARE_WITH_TIMEOUT(m_w->labModel2->text(), QStringLiteral("XE-D"), kSequenceTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(QLatin1String("hang:"))
                                     || sim.log().contains(QLatin1String("cut off")),
                                 kSequenceTimeoutMs);
        // Once no reply has come for the bound the status says so.
        QTRY_COMPARE_WITH_TIMEOUT(status(), "No reply from " + kFaulty, kSequenceTimeoutMs);
        QCOMPARE(m_w->voltageGrid->rowCount(), 0);

        select(kA);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("UG: Ready"), kSequenceTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(detailMismatch(*m_w, "A"), QString(), kSequenceTimeoutMs);
        QVERIFY(m_boxes->boxes.empty());
    }
};

QTEST_MAIN(TestViews)
#include "tst_views.moc"
