// The Problems list against simulated enclosures on 127.0.0.2 … port 23 with
// the real ICMP echo, inside the private network namespace of netns-run
// (127.0.0.4 drops echo requests, nothing listens on 127.0.0.6): a row per
// problem and its removal on heal, acknowledging (mails counted at a real
// SMTP sink, traps at a real snmptrapd), acknowledgements across a restart,
// alert delivery failures, the configuration file left alone, and the
// failed readings in the History window.
#include "uitestsupport.h"

#include "debugcapture.h"
#include "historyform.h"
#include "problemspanel.h"
#include "simrunner.h"
#include "trapreceiver.h"

#include "config/confxml.h"
#include "config/guiconf.h"
#include "config/iplist.h"
#include "monitor/acknowledgements.h"
#include "monitor/alertstate.h"

#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDirIterator>
#include <QInputDialog>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

using XeloForm::Form1;
using XeloForm::ProblemsModel;
using XeloForm::ProblemsPanel;

namespace {

// The password the console logs in with: open() saves it through setCliPassword. The kLogin
// enclosure is given the password "other" instead, which is how the login failure is produced.
const QString kPassword = QStringLiteral("57362655");
const QString kA = QStringLiteral("127.0.0.2");
const QString kB = QStringLiteral("127.0.0.3");
const QString kAbsent = QStringLiteral("127.0.0.4"); // echo requests dropped
const QString kHot = QStringLiteral("127.0.0.5");
const QString kRefusing = QStringLiteral("127.0.0.6"); // answers the echo, no listener
const QString kPower = QStringLiteral("127.0.0.7");
const QString kVolt = QStringLiteral("127.0.0.8");
const QString kDevLink = QStringLiteral("127.0.0.9");
const QString kQuiet = QStringLiteral("127.0.0.10");
const QString kLogin = QStringLiteral("127.0.0.11");

// Upper limits and not delays: the waits that use them return as soon as their condition holds, so
// a passing run is not slowed by a generous value.
constexpr int kCycleWaitMs = 30000;
constexpr int kPeerReadyTimeoutMs = 10000;
constexpr int kDrawWaitMs = 10000;

// A healthy enclosure with every link up (the simulator's default has one down).
QJsonObject healthy()
{
    QJsonObject s = SimRunner::healthyScenario();
    s.insert("links", QJsonArray{"up", "up"});
    return s;
}

// Takes the scenario by value, so the caller's object stays as it was and calls can be nested to
// change several keys. insert() replaces the value when the key is already there.
QJsonObject with(QJsonObject s, const char *key, const QJsonValue &value)
{
    s.insert(QLatin1String(key), value);
    return s;
}

// The values are texts as the simulated enclosure reports them: "4200 RPM" is a good fan, "850
// RPM" breaks the rule of at least 1000 rpm, and "fail" is a failure without a speed.
QJsonObject fans(const char *fan1, const char *fan2)
{
    return with(healthy(), "fans", SimRunner::pairs("name", "value", {{"FAN1", fan1}, {"FAN2", fan2}}));
}

// Short limits, so that an enclosure that drops the echo or goes silent is given up in seconds.
// One conversation may take 6 s, far below the 30 s that cycle() waits for the whole round.
Xelo::MonitorOptions fastMonitor()
{
    Xelo::MonitorOptions o;
    o.echoTimeoutMs = 1000;
    o.connectTimeoutMs = 2000;
    o.receiveTimeoutMs = 1500;
    o.conversationTimeoutMs = 6000;
    o.pauseMs = 20;
    return o;
}

// The rows as "enclosure|problem|reading|rule", in the list's order.
QStringList rows(const ProblemsModel *m)
{
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c : {ProblemsModel::ColEnclosure, ProblemsModel::ColProblem, ProblemsModel::ColReading,
                      ProblemsModel::ColRule})
            cells << m->index(r, c).data().toString();
        out << cells.join('|');
    }
    return out;
}

// Gives the first matching row, or -1 when there is none. Alert delivery problems have an empty
// enclosure cell and are found by passing QString(). The number holds only until the model's rows
// change, so tests look it up again after a cycle that may alter the list.
int rowOf(const ProblemsModel *m, const QString &enclosure, const QString &problem)
{
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, ProblemsModel::ColEnclosure).data().toString() == enclosure
            && m->index(r, ProblemsModel::ColProblem).data().toString() == problem)
            return r;
    return -1;
}

// QIcon has no comparison of its own, so icons are compared by the pixels they render at size 16.
QImage imageOf(const QIcon &icon)
{
    return icon.pixmap(16).toImage();
}

// Searches the children of the first top-level item by their first column. The result is null when
// the tree is empty or the address is not in it; callers use the pointer directly, so they must
// pass an address they listed in open().
QTreeWidgetItem *node(Form1 &w, const QString &address)
{
    QTreeWidgetItem *root = w.ipListTree->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
        if (root->child(i)->text(0) == address)
            return root->child(i);
    return nullptr;
}

// One monitoring cycle, run to its end and shown.
bool cycle(Form1 &w)
{
    // The label must be emptied before the tick. Its text is the sign that the cycle has ended,
    // and text left from the cycle before would end the wait at once. qWaitFor keeps the event
    // loop running meanwhile, and false means that no text came within kCycleWaitMs.
    w.labMonitorState->clear();
    w.Monitor_Tick();
    return QTest::qWaitFor([&] { return !w.labMonitorState->text().isEmpty(); }, kCycleWaitMs);
}

// Acknowledges the list's row through its context menu action and the
// comment dialog.
bool acknowledge(ProblemsPanel *panel, int row, const QString &comment)
{
    // The action takes no row, it works on the view's current index, so that has to be set before
    // the trigger. The second callback then receives the comment dialog, fills it in and accepts
    // it; an empty comment is allowed.
    panel->problemsView->setCurrentIndex(panel->model()->index(row, 0));
    return withModal<QInputDialog>([&] { panel->actAcknowledge->trigger(); },
                                   [&](QInputDialog *d) {
                                       d->setTextValue(comment);
                                       d->accept();
                                   });
}

// A real SMTP sink (aiosmtpd) on 127.0.0.1; each mail one file.
class MailSink final
{
public:
    // False when the interpreter cannot be started or has not printed READY in time. The caller
    // must check this before using port().
    bool start()
    {
        // The port is chosen here and handed to the sink as an argument, so port() is 0 until
        // start() has run.
        m_port = SimRunner::freePort();
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({QStringLiteral(XELO_SMTP_SINK), QStringLiteral("127.0.0.1"),
                                QString::number(m_port), m_dir.path()});
        m_process.start();
        if (!m_process.waitForStarted(kPeerReadyTimeoutMs))
            return false;
        // Output is collected across the polls, because each read returns just the new bytes and
        // READY may arrive in pieces.
        QByteArray out;
        return QTest::qWaitFor([&] { return (out += m_process.readAllStandardOutput()).contains("READY"); },
                               kPeerReadyTimeoutMs);
    }
    // Asks the sink to end, kills it if it is still running after 5 s, and then waits again so
    // that the QProcess member is not destroyed with a live child.
    ~MailSink()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    quint16 port() const { return m_port; }
    // Mails whose content holds text.
    int count(const QString &text) const
    {
        // Counts files and not occurrences, so a mail that holds the text twice still adds one.
        // The search is a plain substring match over the raw mail, headers included.
        int n = 0;
        for (const QString &name : QDir(m_dir.path()).entryList({"*.eml"}, QDir::Files))
            n += readFile(m_dir.filePath(name)).contains(text.toUtf8()) ? 1 : 0;
        return n;
    }

private:
    // Declared before the process, so it is destroyed after it: the directory is removed once the
    // sink that writes into it has ended.
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Counts the traps whose binding 2 holds the text. value() gives a default value where a trap
// lacks that entry, so a differently built trap does not stop the count.
int trapsWith(const TrapReceiver &trapd, const QByteArray &text)
{
    int n = 0;
    for (const TrapReceiver::Trap &t : trapd.traps())
        n += TrapReceiver::octetsOf(t.bindings.value(2)).contains(text) ? 1 : 0;
    return n;
}

// The peers of an alerting rack: mail sink, trap receiver, and two
// enclosures, A with a failed fan and B healthy (so that B re-arms the
// category's latch after A in every cycle).
struct Rack
{
    // The members are destroyed in reverse order, so the simulator goes first and the mail sink
    // last. Tests open their console after the rack, so the console is gone before its peers are.
    MailSink mail;
    TrapReceiver trapd;
    SimRunner sim;
    bool start()
    {
        // The scenarios are set before the simulator starts, so the first cycle already finds FAN2
        // of A failed. The starts are joined with &&: the first peer that fails ends the sequence
        // and the test stops on the false result. The trap receiver is given the community from
        // the configuration, to match the one alerts are sent with.
        sim.setScenario(kA, fans("4200 RPM", "fail"));
        sim.setScenario(kB, healthy());
        return mail.start() && trapd.start({Xelo::GUIConf().alertCommunity().toLatin1()}) && sim.start(23);
    }
};

// Writes the complete set of mail settings at every call. A test can therefore spoil the port or
// the recipient afterwards, and call this again to get a working channel back.
void useMail(quint16 port)
{
    Xelo::GUIConf c;
    c.setEnMail("true");
    c.setSmtpIp("127.0.0.1");
    c.setSmtpPort(QString::number(port));
    c.setSender("console@example.com");
    c.setRecipient("operator@example.com");
}

// An empty receiver is accepted here on purpose: with traps enabled it produces the "no trap
// receiver is set" delivery problem.
void useTraps(const QString &receiver)
{
    Xelo::GUIConf c;
    c.setEnSnmp("true");
    c.setSnmpRecvIp(receiver);
}

} // namespace

// Drives a real console window through single monitoring cycles and checks what the Problems list,
// the status strip, the files and the alert receivers show after each one. A test makes its
// working directory first, then the simulated peers, then the console from open(), and steps it
// with cycle(); a changed scenario shows up in the next cycle. The reverse order of destruction
// ends the console before its peers and removes the directory last. Process-wide alert state is
// shared between tests, so init() clears it before each test function and data row.
class TestProblems final : public QObject
{
    Q_OBJECT

    std::unique_ptr<Console> open(const QStringList &listed, const std::function<void(XeloForm::Form1Options &)> &tune = {})
    {
        // The list is written before the console is built, so that the window starts with these
        // enclosures. The tune callback runs after the fast limits are set and can override them.
        // Both timers are stopped, which leaves cycle() as the one thing that starts a round; a
        // timer tick of its own would upset the exact counts of mails and traps.
        writeFile("IPList.txt", listed.join(',').toLatin1());
        auto c = std::make_unique<Console>([&](XeloForm::Form1Options &o) {
            o.monitor = fastMonitor();
            if (tune)
                tune(o);
        });
        (*c)->MonTimer->stop();
        (*c)->UpGridTimer->stop();
        (*c)->show();
        // A warning and not a QVERIFY, because that macro returns without a value and this
        // function has to return the console.
        if (!QTest::qWaitForWindowExposed(c->window.get()))
            qWarning("the window was not exposed");
        Xelo::GUIConf().setCliPassword(kPassword);
        return c;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class. Outside the namespace the addresses, port
        // 23 and the dropped echo requests that the tests rely on are not set up.
        if (qEnvironmentVariable("XELO_NETNS") != QLatin1String("1"))
            QSKIP("runs only inside the private network namespace of tests/common/netns-run");
        // Tests close the console window and go on working in the same process, so closing the
        // last window must not ask the application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        // These states outlive a console because they belong to the process. An acknowledgement of
        // the fan on A left by an earlier test, for example, would keep the next test's first mail
        // from being sent.
        resetProcessState();
        Xelo::PendingAlerts::resetAll();
        Xelo::EnclosureLatches::resetAll();
        Xelo::Acknowledged::publish({});
    }

    // One row per problem of every kind, each naming its enclosure; Enter
    // selects the enclosure; the text copies; healed rows go, the others
    // keep their since; an enclosure taken off the list goes with its rows.
    void rowsForEachKindAndRemovalOnHeal()
    {
        // Created before anything else, since the enclosure list and the configuration are written
        // under relative names and must land in this directory.
        WorkDir dir;
        SimRunner sim;
        sim.setScenario(kA, healthy());
        // Both fans are bad in different ways, so this enclosure must give two rows: 850 is under
        // the limit of 1000 rpm, and "fail" is not a speed at all.
        sim.setScenario(kB, fans("850 RPM", "fail"));
        // One good and one bad sensor: 41 is below 55 and gives no row, 61 is not and gives one.
        sim.setScenario(kHot, with(healthy(), "temperatures",
                                   SimRunner::pairs("location", "value", {{"CPU", "41"}, {"Backplane", "61"}})));
        sim.setScenario(kPower, with(healthy(), "powers", SimRunner::pairs("name", "status", {{"PSU1", "OK"}, {"PSU2", "fail"}})));
        // 5.02 on the +5V rail gives no row, while 13.65 is above the 13.25 V upper limit of the
        // +12V rail.
        sim.setScenario(kVolt, with(healthy(), "voltages",
                                    SimRunner::pairs("rail", "reading", {{"+5V", "5.02"}, {"+12V", "13.65"}})));
        // Two kinds of problem on one enclosure, a failed device and a link that is down, which
        // must come out as two separate rows.
        sim.setScenario(kDevLink, with(with(healthy(), "devices", SimRunner::pairs("name", "status", {{"Disk1", "OK"}, {"Disk2", "fail"}})),
                                       "links", QJsonArray{"up", "down"}));
        sim.setScenario(kQuiet, with(healthy(), "faults", QJsonObject{{"hangAfter", 1}}));
        sim.setScenario(kLogin, with(with(healthy(), "password", "other"), "maxPasswordAttempts", 0));
        QVERIFY(sim.start(23));
        // kAbsent and kRefusing are listed without a scenario: the first drops the echo, the
        // second answers it but refuses the connection. The expected rows below follow the order
        // of this list.
        const QStringList listed{kA, kB, kAbsent, kHot, kRefusing, kPower, kVolt, kDevLink, kQuiet, kLogin};
        auto c = open(listed);
        Form1 &w = *c->window;
        ProblemsPanel *panel = w.problemsPanel;
        // Before the first cycle nothing is known to be wrong, so neither the panel nor its button
        // on the strip may show.
        QVERIFY(panel->isHidden());
        QVERIFY(panel->btnProblems->isHidden());

        QVERIFY(cycle(w));
        const QStringList want = {
            kB + "|fan FAN1|850 RPM|at least 1000 rpm",
            kB + "|fan FAN2|fail|not \"fail\"",
            kAbsent + "|absent|no echo answer|answers the ICMP echo",
            kHot + "|temperature Backplane|61|below 55 degrees",
            kRefusing + "|refused|connection refused|accepts the CLI connection",
            kPower + "|power supply PSU2|fail|not \"fail\"",
            kVolt + "|voltage rail +12V|13.65|10.75 to 13.25 V",
            kDevLink + "|device Disk2|fail|not \"fail\"",
            kDevLink + "|link A/1|down|up",
            kQuiet + "|silent|sent nothing in time|answers the status commands",
            kLogin + "|login failed|asked for the password again|accepts the CLI password",
        };
        QCOMPARE(rows(panel->model()), want);
        // Nine of the ten enclosures have problems, and kB and kDevLink have two each: 7 + 2 + 2 =
        // 11. kA is healthy and adds nothing.
        QCOMPARE(panel->btnProblems->text(), QStringLiteral("Problems: 11"));
        QVERIFY(panel->btnProblems->isVisible());
        for (int r = 0; r < panel->model()->rowCount(); ++r) {
            QCOMPARE(panel->model()->index(r, ProblemsModel::ColAcknowledged).data().toString(), QStringLiteral("no"));
            // After a single cycle a problem has been seen once, so the time it began and the time
            // of its last poll must read the same.
            QCOMPARE(panel->model()->index(r, ProblemsModel::ColSince).data().toString(),
                     panel->model()->index(r, ProblemsModel::ColLastPoll).data().toString());
            // The rows must not go back in time. The test for r == 0 comes first so that the row
            // before the first one is never asked for.
            QVERIFY(r == 0 || panel->model()->rows().at(r - 1).since <= panel->model()->rows().at(r).since);
        }

        // Opened from the strip; Enter on the hot row selects its enclosure.
        QTest::mouseClick(panel->btnProblems, Qt::LeftButton);
        QVERIFY(panel->isVisible());
        // The focus may arrive after the click has returned, so it is polled. The keys sent below
        // need the list to be ready for them.
        QTRY_VERIFY(panel->problemsView->hasFocus() || QApplication::focusWidget() == panel->problemsView);
        const int hot = rowOf(panel->model(), kHot, "temperature Backplane");
        panel->problemsView->setCurrentIndex(panel->model()->index(hot, 0));
        QTest::keyClick(panel->problemsView, Qt::Key_Return);
        QVERIFY(w.ipListTree->currentItem());
        QCOMPARE(w.ipListTree->currentItem()->text(0), kHot);

        QTest::keyClick(panel->problemsView, Qt::Key_C, Qt::ControlModifier);
        const QStringList copied = QApplication::clipboard()->text().split('\n');
        QCOMPARE(copied.value(0), QStringLiteral("Enclosure\tProblem\tReading\tRule\tSince\tLast poll\tAcknowledged"));
        QVERIFY2(copied.value(1).startsWith(kHot + "\ttemperature Backplane\t61\tbelow 55 degrees\t"),
                 qPrintable(copied.value(1)));
        // Only the current row is copied. Splitting at line ends gives the header, that row and
        // the empty piece after the last line end.
        QCOMPARE(copied.size(), 3); // one row and the final line end

        // Row 2 is the absent enclosure, after the two fan rows of kB. Its start time is kept here
        // because the next cycle moves it to row 0.
        const QDateTime absentSince = panel->model()->rows().at(2).since;
        // Heals all simulated enclosures that had a problem. The absent and the refusing one have
        // no simulator behind them, so their rows, want.at(2) and want.at(4), must be the two that
        // stay.
        for (const QString &a : {kB, kHot, kPower, kVolt, kDevLink, kQuiet, kLogin})
            sim.setScenario(a, healthy());
        QVERIFY(cycle(w));
        QCOMPARE(rows(panel->model()), (QStringList{want.at(2), want.at(4)}));
        QCOMPARE(panel->model()->rows().at(0).since, absentSince);
        // The problem lasted through another cycle: its last poll moves on while its start stays
        // where it was.
        QVERIFY(panel->model()->rows().at(0).lastPoll > absentSince);
        QCOMPARE(panel->btnProblems->text(), QStringLiteral("Problems: 2"));

        QString error;
        // This enclosure still refuses connections, so its row can go only because the address has
        // left the list, not because it healed.
        QVERIFY2(Xelo::IpList::remove(kRefusing, &error), qPrintable(error));
        QVERIFY(cycle(w));
        QCOMPARE(rows(panel->model()), QStringList{want.at(2)});
    }

    // Acknowledging one enclosure's fan stops its mails and traps, though a
    // healthy enclosure re-arms the latch every cycle; the same category on
    // another enclosure still alerts; after a heal the next failure alerts.
    void acknowledgeStopsThatProblemOnly_data()
    {
        // The same steps run in both modes of the menu item, since the acknowledgement has to hold
        // whichever latch decides about repeats.
        QTest::addColumn<bool>("perEnclosure");
        QTest::newRow("latch per category") << false;
        QTest::newRow("alert once per enclosure") << true;
    }

    void acknowledgeStopsThatProblemOnly()
    {
        QFETCH(bool, perEnclosure);
        WorkDir dir;
        Rack rack;
        QVERIFY(rack.start());
        MailSink &mail = rack.mail;
        TrapReceiver &trapd = rack.trapd;
        SimRunner &sim = rack.sim;
        auto c = open({kA, kB}, [&](XeloForm::Form1Options &o) { o.monitor.trapPort = trapd.port(); });
        Form1 &w = *c->window;
        ProblemsPanel *panel = w.problemsPanel;
        useMail(mail.port());
        useTraps("127.0.0.1");
        w.alertOncePerEnclosureToolStripMenuItem->setChecked(perEnclosure);
        // The texts are searched as substrings in mails and traps. They end in the address, which
        // is what tells an alert for A from one for B.
        const QString textA = "Detect FAN fail. IP:" + kA;
        const QString textB = "Detect FAN fail. IP:" + kB;

        QVERIFY(cycle(w));
        // The mail is counted directly when the cycle has ended, but the trap is polled for: it
        // travels by UDP without a confirmation, so the receiver may record it a little later.
        QCOMPARE(mail.count(textA), 1);
        QTRY_COMPARE(trapsWith(trapd, textA.toLatin1()), 1);
        // Taken before the acknowledgement, to prove below that the icon really changes and does
        // not merely equal the expected one.
        const QImage unacknowledged = imageOf(node(w, kA)->icon(0));

        const int row = rowOf(panel->model(), kA, "fan FAN2");
        QVERIFY(row >= 0);
        QVERIFY(acknowledge(panel, row, "replacing FAN2"));
        // The cell holds the user, the time and the comment. The time varies, so just the two ends
        // are checked. The user name must also be non-empty, or the check of the beginning would
        // prove little.
        const QString ack = panel->model()->index(row, ProblemsModel::ColAcknowledged).data().toString();
        QVERIFY2(ack.startsWith(XeloForm::localUserName() + ", ") && ack.endsWith(": replacing FAN2"), qPrintable(ack));
        QVERIFY(!XeloForm::localUserName().isEmpty());
        QCOMPARE(imageOf(node(w, kA)->icon(0)),
                 imageOf(XeloForm::iconOf(XeloForm::NodeHealth::State::Alerting, true)));
        QVERIFY(imageOf(node(w, kA)->icon(0)) != unacknowledged);
        QVERIFY(node(w, kA)->toolTip(0).contains("\nAcknowledged"));
        QCOMPARE(panel->btnProblems->text(), QStringLiteral("Problems: 1 (1 acknowledged)"));

        // Two more cycles with A still failed and B healthy, which would repeat the alert for A if
        // it were not acknowledged. Then B fails as well: its mail and trap show that both
        // channels still work, so the unchanged counts for A come from the acknowledgement.
        // Waiting for B's trap first also gives a stray trap for A the time to arrive.
        for (int i = 0; i < 2; ++i)
            QVERIFY(cycle(w));
        sim.setScenario(kB, fans("4200 RPM", "fail"));
        QVERIFY(cycle(w));
        QCOMPARE(mail.count(textB), 1);
        QTRY_COMPARE(trapsWith(trapd, textB.toLatin1()), 1);
        QCOMPARE(mail.count(textA), 1);
        QCOMPARE(trapsWith(trapd, textA.toLatin1()), 1);

        // Healed: the acknowledgement ends with its row. B heals too, so the
        // latch is re-armed whatever its mode.
        sim.setScenario(kA, healthy());
        sim.setScenario(kB, healthy());
        QVERIFY(cycle(w));
        // The heal must clear three places: the row in the list, the entry in the model and the
        // file, which is deleted and not left empty.
        QCOMPARE(rowOf(panel->model(), kA, "fan FAN2"), -1);
        QVERIFY(panel->model()->acknowledgements().isEmpty());
        QVERIFY(!QFile::exists(Xelo::Acknowledged::kFileName));

        // The same fan fails anew. With the old acknowledgement gone this is a new problem, so the
        // totals go from 1 to 2.
        sim.setScenario(kA, fans("4200 RPM", "fail"));
        QVERIFY(cycle(w));
        QCOMPARE(mail.count(textA), 2);
        QTRY_COMPARE(trapsWith(trapd, textA.toLatin1()), 2);
    }

    // An acknowledgement is kept in its file beside the settings, read by the
    // next console (which then sends nothing for it) and removed on heal.
    void acknowledgementsSurviveARestart()
    {
        WorkDir dir;
        Rack rack;
        QVERIFY(rack.start());
        MailSink &mail = rack.mail;
        SimRunner &sim = rack.sim;
        const QString textA = "Detect FAN fail. IP:" + kA;
        // Lives outside the block, so that the file's content can be compared after the first
        // console has been destroyed.
        QByteArray file;
        {
            auto c = open({kA, kB});
            useMail(mail.port());
            QVERIFY(cycle(*c->window));
            QCOMPARE(mail.count(textA), 1);
            ProblemsPanel *panel = (*c)->problemsPanel;
            // Uses the Ctrl+K shortcut on the list instead of the action, and accepts the dialog
            // untouched, which leaves the comment empty.
            panel->problemsView->setCurrentIndex(panel->model()->index(rowOf(panel->model(), kA, "fan FAN2"), 0));
            QVERIFY(withModal<QInputDialog>(
                [&] { QTest::keyClick(panel->problemsView, Qt::Key_K, Qt::ControlModifier); },
                [](QInputDialog *d) { d->accept(); }));
            QCOMPARE(panel->model()->acknowledgements().size(), 1);
            file = readFile(Xelo::Acknowledged::kFileName);
            QVERIFY(!file.isEmpty());
            (*c)->close();
        }
        // Stands in for the end of the process. The published set would otherwise survive the
        // first console, and the second one could appear to have read the file when it had not.
        Xelo::Acknowledged::publish({});
        resetProcessState();

        auto c = open({kA, kB});
        useMail(mail.port());
        ProblemsPanel *panel = (*c)->problemsPanel;
        // Opening a console only reads the acknowledgements: the file must still be the same, byte
        // for byte.
        QCOMPARE(readFile(Xelo::Acknowledged::kFileName), file);
        QCOMPARE(panel->model()->acknowledgements().size(), 1);
        const auto entry = panel->model()->acknowledgements().constFirst();
        QCOMPARE(entry.enclosure, kA);
        QCOMPARE(entry.kind, Xelo::ProblemKind::Fan);
        QCOMPARE(entry.user, XeloForm::localUserName());
        QCOMPARE(entry.comment, QString());
        // Checked before the first cycle. The alerting side looks at the published set, so the
        // entry has to be there in time to hold back the first mail.
        QVERIFY(Xelo::Acknowledged::snapshot()->contains(Xelo::Acknowledged::keyOf(kA, Xelo::Category::Fan)));

        QVERIFY(cycle(*c->window));
        const int row = rowOf(panel->model(), kA, "fan FAN2");
        QVERIFY(row >= 0);
        QVERIFY(panel->model()->index(row, 0).data(ProblemsModel::AcknowledgedRole).toBool());
        // Still the single mail from the first console: the sink kept running across the restart,
        // so its count covers both.
        QCOMPARE(mail.count(textA), 1);

        sim.setScenario(kA, healthy());
        QVERIFY(cycle(*c->window));
        QVERIFY(panel->model()->acknowledgements().isEmpty());
        QVERIFY(!QFile::exists(Xelo::Acknowledged::kFileName));
        QVERIFY(Xelo::Acknowledged::snapshot()->isEmpty());
    }

    // A mail setting the client refuses, or a trap without a receiver, is a
    // delivery problem within the cycle, marked on the status strip, until a
    // later send on that channel succeeds. The debug line stays.
    void deliveryFailureShownUntilASendSucceeds_data()
    {
        // The key names the setting that is spoiled and the value is what it is spoiled with. The
        // reason is the exact reading expected; an empty one means that any non-empty text will
        // do.
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("mail port past 65535") << "mail" << "port" << "99999"
                                              << "The SMTP port 99999 is outside 1 to 65535.";
        QTest::newRow("mail recipient not an address") << "mail" << "recipient" << "99999"
                                                       << "The recipient \"99999\" is not a mail address.";
        // A connection failure: libcurl's own words.
        QTest::newRow("mail server not listening") << "mail" << "port" << QString::number(SimRunner::freePort()) << "";
        QTest::newRow("trap without receiver") << "trap" << "receiver" << "" << "no trap receiver is set";
    }

    void deliveryFailureShownUntilASendSucceeds()
    {
        QFETCH(QString, channel);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, reason);
        WorkDir dir;
        Rack rack; // B re-arms the latch: A alerts every cycle
        QVERIFY(rack.start());
        MailSink &mail = rack.mail;
        TrapReceiver &trapd = rack.trapd;
        auto c = open({kA, kB}, [&](XeloForm::Form1Options &o) { o.monitor.trapPort = trapd.port(); });
        Form1 &w = *c->window;
        ProblemsPanel *panel = w.problemsPanel;
        // Writes to the same configuration as useMail(), so setting one value after that call
        // spoils just that one and leaves the rest working.
        Xelo::GUIConf conf;
        if (channel == "mail") {
            useMail(mail.port());
            if (key == "port")
                conf.setSmtpPort(value);
            else
                conf.setRecipient(value);
        } else {
            useTraps(value);
        }
        // Has to exist before the cycle, since it is that cycle's debug output that is searched
        // below.
        DebugCapture log;

        QVERIFY(cycle(w));
        // A delivery problem belongs to no enclosure, so it is looked up with an empty address. On
        // failure the whole list is printed.
        const int row = rowOf(panel->model(), QString(), "Alert delivery: " + channel);
        QVERIFY2(row >= 0, qPrintable(rows(panel->model()).join('\n')));
        const QString shown = panel->model()->index(row, ProblemsModel::ColReading).data().toString();
        QVERIFY(!shown.isEmpty());
        if (!reason.isEmpty())
            QCOMPARE(shown, reason);
        // Only the mail channel is checked for a debug line; it must carry the same text as the
        // list's reading.
        if (channel == "mail")
            QVERIFY2(log.contains("Error MSG:" + shown), qPrintable(log.text()));
        QVERIFY(panel->labAlertDelivery->isVisible());
        QCOMPARE(panel->labAlertDelivery->text(), "Alerts not delivered: " + channel);
        QCOMPARE(panel->labAlertDelivery->toolTip(), channel + ": " + shown);
        QCOMPARE(panel->failingChannels(), QStringList{channel});
        // The delivery mark must end to the left of the monitor state, so that the two texts on
        // the strip do not overlap.
        QVERIFY(panel->labAlertDelivery->geometry().right() < w.labMonitorState->geometry().left());

        // Repairs the channel. A still fails and B has re-armed the latch, so the next cycle sends
        // again and the success must remove both the row and the mark.
        if (channel == "mail")
            useMail(mail.port());
        else
            useTraps("127.0.0.1");
        QVERIFY(cycle(w));
        QCOMPARE(rowOf(panel->model(), QString(), "Alert delivery: " + channel), -1);
        QVERIFY(panel->labAlertDelivery->isHidden());
        // Exactly one alert arrives, the one sent after the repair; the failed attempt must not
        // have reached the receiver.
        if (channel == "mail")
            QCOMPARE(mail.count("Detect FAN fail. IP:" + kA), 1);
        else
            QTRY_COMPARE(trapsWith(trapd, ("Detect FAN fail. IP:" + kA).toLatin1()), 1);
        // The two rows that spoil the mail port go on to the switch-off case; the recipient and
        // trap rows end here.
        if (key != "port")
            return;

        // Failing again, then the channel switched off: nothing is left undelivered.
        conf.setSmtpPort(value);
        QVERIFY(cycle(w));
        QVERIFY(rowOf(panel->model(), QString(), "Alert delivery: mail") >= 0);
        // No send succeeds this time, because the bad port is still set. Disabling the channel
        // must by itself be enough to clear the problem.
        conf.setEnMail("false");
        QVERIFY(cycle(w));
        QCOMPARE(rowOf(panel->model(), QString(), "Alert delivery: mail"), -1);
        QVERIFY(panel->labAlertDelivery->isHidden());
    }

    // A console that acknowledges nothing writes its configuration file byte
    // for byte as before, problems or not; an acknowledgement lives in its
    // own file, which goes when the problem heals.
    void configurationFileUntouched()
    {
        WorkDir dir;
        SimRunner sim;
        sim.setScenario(kA, fans("4200 RPM", "fail"));
        QVERIFY(sim.start(23));
        writeFile("IPList.txt", kA.toLatin1());
        // Writes the file once before the console exists, to have a reference for the comparisons
        // made after each close.
        Xelo::WriteConfXml();
        const QByteArray before = readFile(Xelo::kConfFileName);
        QVERIFY(!before.isEmpty());
        // Lists what is in the directory beyond the files a console may create anyway: the
        // enclosure list, the configuration, the lock, and the history with its side files, whose
        // names add "-" and a suffix. QDir::Files leaves out directories and hidden files.
        const auto extraFiles = [] {
            QStringList names = QDir().entryList(QDir::Files);
            names.removeAll("IPList.txt");
            names.removeAll(Xelo::kConfFileName);
            names.removeAll(Xelo::IpList::kLockFileName);
            names.removeAll(Xelo::History::kFileName);
            names.removeIf([](const QString &n) { return n.startsWith(Xelo::History::kFileName + "-"); });
            return names;
        };

        auto c = open({kA});
        QVERIFY(cycle(*c->window));
        QCOMPARE((*c)->problemsPanel->model()->rowCount(), 1);
        (*c)->close();
        // Compared after close(), so that anything written while closing counts too. One problem
        // is in the list at this point, but none is acknowledged, so no further file may exist.
        QCOMPARE(readFile(Xelo::kConfFileName), before);
        QCOMPARE(extraFiles().join(' '), QString());

        // The window is closed but still owned by c, so its panel and monitor can go on being used
        // without opening a second console.
        QVERIFY(acknowledge((*c)->problemsPanel, 0, QString()));
        QCOMPARE(extraFiles(), QStringList{Xelo::Acknowledged::kFileName});
        sim.setScenario(kA, healthy());
        QVERIFY(cycle(*c->window));
        (*c)->close();
        QCOMPARE(readFile(Xelo::kConfFileName), before);
        QCOMPARE(extraFiles(), QStringList());
    }

    // A failed fan, supply and device polled by the monitor: marked in the
    // History chart with their tool tips, and "fail" in its CSV.
    void failedReadingsInTheHistory()
    {
        WorkDir dir;
        // No rack is needed here: a single cycle on one enclosure gives one alert per category, so
        // no second enclosure has to re-arm a latch.
        TrapReceiver trapd;
        QVERIFY(trapd.start({Xelo::GUIConf().alertCommunity().toLatin1()}));
        SimRunner sim;
        sim.setScenario(kA, with(with(fans("4200 RPM", "fail"), "powers",
                                      SimRunner::pairs("name", "status", {{"PSU1", "OK"}, {"PSU2", "fail"}})),
                                 "devices", SimRunner::pairs("name", "status", {{"Disk1", "OK"}, {"Disk2", "fail"}})));
        QVERIFY(sim.start(23));
        auto c = open({kA}, [&](XeloForm::Form1Options &o) {
            o.monitor.trapPort = trapd.port();
            o.historyFile = "h.db";
        });
        useTraps("127.0.0.1");
        QVERIFY(cycle(*c->window));

        // Opens the same database the console records into, named by historyFile above; the two
        // names must agree.
        XeloForm::HistoryForm form("h.db");
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // A mark's hover shows its tool tip (the chart's hover signal, as
        // the History window's own test drives it).
        const auto hover = [&](QScatterSeries *series, int point) {
            // An older tip is hidden first, or it would end the wait at once. When no tip appears
            // within 2 s the result is an empty string, which makes the comparison fail.
            QToolTip::hideText();
            emit series->hovered(series->at(point), true);
            return QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000) ? QToolTip::text() : QString();
        };
        // Selects the enclosure and category, redraws and waits for the drawn signal; false when
        // none comes in time. The category is found by its stored value, so the order and wording
        // of the box do not matter.
        const auto show = [&](Xelo::History::ChartCategory category) {
            QSignalSpy drawn(&form, &XeloForm::HistoryForm::drawn);
            form.cmbEnclosure->setCurrentText(kA);
            form.cmbCategory->setCurrentIndex(form.cmbCategory->findData(int(category)));
            form.refresh();
            return drawn.wait(kDrawWaitMs);
        };
        // The enclosure can be chosen only after the form has found it in the recorded data, so
        // the box is polled first.
        QTRY_VERIFY_WITH_TIMEOUT(form.cmbEnclosure->findText(kA) >= 0, kDrawWaitMs);
        // The recorder writes on its own thread: shown once it is there.
        QTRY_VERIFY_WITH_TIMEOUT(show(Xelo::History::ChartCategory::Fan) && form.stateSeries().size() == 1, kDrawWaitMs);
        QStringList legend;
        for (QLineSeries *s : form.sensorSeries())
            legend << s->name();
        QCOMPARE(legend, (QStringList{"FAN1", "FAN2"}));
        // One cycle was recorded, so the failed fan has one mark. FAN1 was good and gets no series
        // of this kind.
        QScatterSeries *failed = form.stateSeries().constFirst();
        QCOMPARE(failed->name(), QStringLiteral("FAN2 fail"));
        QCOMPARE(failed->count(), 1);
        QVERIFY(form.stateToolTip(failed, 0).endsWith("\nFAN2: fail"));
        QVERIFY(form.alertSeries());
        QVERIFY2(form.alertToolTip(0).contains("\nDetect FAN fail. IP:" + kA), qPrintable(form.alertToolTip(0)));
        QVERIFY(form.alertToolTip(0).contains("trap sent"));
        QCOMPARE(hover(form.alertSeries(), 0), form.alertToolTip(0));
        QCOMPARE(hover(failed, 0), form.stateToolTip(failed, 0));
        QVERIFY(form.exportCsv("fan.csv"));
        QByteArrayList csv = readFile("fan.csv").split('\n');
        QCOMPARE(csv.value(0), QByteArray("time,FAN1,FAN2"));
        // The time at the start of the line varies, so only its end is checked: "4200 RPM" is
        // exported as the number 4200 and the failed fan as the word fail. value(1) gives an empty
        // line when there is no data, so the check fails instead of reading past the end.
        QVERIFY2(csv.value(1).endsWith(",4200,fail"), csv.value(1).constData());

        QVERIFY(show(Xelo::History::ChartCategory::Power));
        QCOMPARE(form.stateSeries().size(), 1);
        QCOMPARE(form.stateSeries().constFirst()->name(), QStringLiteral("PSU2 fail"));
        QVERIFY(form.stateToolTip(form.stateSeries().constFirst(), 0).endsWith("\nPSU2: fail"));
        QVERIFY(form.alertToolTip(0).contains("\nDetect power fail. IP:" + kA));
        QVERIFY(form.exportCsv("power.csv"));
        csv = readFile("power.csv").split('\n');
        QCOMPARE(csv.value(0), QByteArray("time,PSU1,PSU2"));
        // A supply has a state and no number: the enclosure's "OK" is exported in lower case as
        // ok.
        QVERIFY2(csv.value(1).endsWith(",ok,fail"), csv.value(1).constData());

        QVERIFY(show(Xelo::History::ChartCategory::Devices));
        QCOMPARE(form.stateSeries().size(), 1);
        QCOMPARE(form.stateSeries().constFirst()->name(), QStringLiteral("Disk2 fail"));
        // The failed disk is marked in the chart like the others, but there is no alert series for
        // this category, so its pointer must be null.
        QVERIFY(!form.alertSeries());
        QVERIFY(form.exportCsv("devices.csv"));
        csv = readFile("devices.csv").split('\n');
        QCOMPARE(csv.value(0), QByteArray("time,Disk1,Disk2"));
        QVERIFY2(csv.value(1).endsWith(",ok,fail"), csv.value(1).constData());
    }
};

// Supplies main() with the application object and runs the private slots. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestProblems)
#include "tst_problems.moc"
