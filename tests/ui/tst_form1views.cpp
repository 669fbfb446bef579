// The main window's tree (form1_views.cpp): a selection only on the
// operator's move, and the before and after events in order; the overview
// with the real message boxes against simulated enclosures on loopback.
#include "uitestsupport.h"

#include "debugcapture.h"
#include "faultsupport.h"
#include "simrunner.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kPassword = QStringLiteral("57362655");
const QString kA = QStringLiteral("127.0.0.2");
const QString kB = QStringLiteral("127.0.0.5");
const QString kRefusing = QStringLiteral("127.0.0.3"); // nothing listens on the simulator's port
const QString kSilent = QStringLiteral("127.0.0.4");   // accepts, never sends
// An overview over a handful of loopback enclosures ends well within this,
// also under a sanitizer; a silent one ends at the default read bound (10 s).
constexpr int kOverviewEndsMs = 30000;

QJsonObject enclosure(const QString &tag)
{
    QJsonObject s = SimRunner::healthyScenario();
    s.insert("model", "XE-" + tag);
    s.insert("serial", "SN-" + tag);
    s.insert("firmware", "FW-" + tag);
    return s;
}



// The progress stands on the status strip exactly while an overview runs.
bool overviewRunning(XeloForm::Form1 &w)
{
    return w.labOverviewProgress->isVisibleTo(&w);
}

// A window over the simulator's enclosures with the console's real message
// boxes; every listed loopback address answers the echo, as on a real host.
struct OverviewConsole
{
    OverviewConsole(const SimRunner &sim, const QStringList &list)
        : written(writeFile("IPList.txt", list.join(',').toLatin1())),
          console([&](XeloForm::Form1Options &o) {
              o.boxes = nullptr;
              o.cliPort = sim.port();
              o.echo = [](const QString &, int) { return Xelo::EchoStatus::Success; };
          })
    {
        Xelo::GUIConf().setCliPassword(kPassword);
        console->MonTimer->stop();
        console->UpGridTimer->stop();
        console->ipListTree->expandAll();
        console->show();
        console->activateWindow();
    }
    XeloForm::Form1 &window() const { return *console.window; }
    bool ready() const { return written && QTest::qWaitForWindowActive(console.window.get()); }
    void selectAll() const { window().ipListTree->setCurrentItem(window().ipListTree->topLevelItem(0)); }

    bool written;
    Console console;
};

class PaintCounter final : public QObject
{
public:
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

} // namespace

class TestForm1Views final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void init() { resetProcessState(); }

    void treeSelectsNothingByItself();
    void treeRaisesBeforeThenAfter();
    void overviewBoxTakesInputThenTheOverviewEnds_data();
    void overviewBoxTakesInputThenTheOverviewEnds();
    void overviewAnswersWhileAVisitWaits_data();
    void overviewAnswersWhileAVisitWaits();
};

void TestForm1Views::treeSelectsNothingByItself()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    Console c;
    // Connected before show(), so a selection made while the window opens is counted too.
    QSignalSpy after(c->ipListTree, &XeloForm::NodeTree::afterSelect);
    c->show();
    c->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    // Qt's item views pick a current item by themselves when they first get the focus by something
    // other than the mouse. Both the Tab and the window activation route are tried.
    c->ipListTree->setFocus(Qt::TabFocusReason);
    c->tabControl->setFocus(Qt::TabFocusReason);
    c->ipListTree->setFocus(Qt::ActiveWindowFocusReason);
    QCoreApplication::processEvents();
    QVERIFY(!c->ipListTree->currentItem());
    QCOMPARE(after.count(), 0);
    c->loadIpList();
    QVERIFY(!c->ipListTree->currentItem());
    QCOMPARE(after.count(), 0);
}

void TestForm1Views::treeRaisesBeforeThenAfter()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2,127.0.0.3"));
    Console c;
    XeloForm::NodeTree *tree = c->ipListTree;
    QStringList events;
    connect(tree, &XeloForm::NodeTree::beforeSelect, this, [&](QTreeWidgetItem *next) {
        QTreeWidgetItem *cur = tree->currentItem();
        events << "before " + next->text(0) + " current " + (cur ? cur->text(0) : "none");
    });
    connect(tree, &XeloForm::NodeTree::afterSelect, this, [&](QTreeWidgetItem *node) {
        events << "after " + node->text(0);
    });
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    tree->expandAll();
    QTreeWidgetItem *root = tree->topLevelItem(0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
    // The overview takes the tree's input until it is over.
    QTRY_VERIFY(!overviewRunning(*c.window));
    // Selecting the node that is already selected raises neither.
    tree->setCurrentItem(root);
    QTest::keyClick(tree, Qt::Key_Down);
    QCOMPARE(events, (QStringList{"before ALL current none", "after ALL", "before 127.0.0.2 current ALL",
                                  "after 127.0.0.2"}));
    // A rebuilt tree raises neither.
    events.clear();
    c->loadIpList();
    QCOMPARE(events, QStringList());
}

void TestForm1Views::overviewBoxTakesInputThenTheOverviewEnds_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("Enter") << "Enter";
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("Space on OK") << "Space";
    QTest::newRow("click on OK") << "click";
}

// The box of an enclosure that refuses the connection is a real message box
// that takes the operator's answer; the overview waits for it, then ends there
// (the enclosure after the refusing one is not visited) and the window is free.
void TestForm1Views::overviewBoxTakesInputThenTheOverviewEnds()
{
    QFETCH(QString, answer);
    WorkDir dir;
    SimRunner sim;
    sim.setScenario(kA, enclosure("A"));
    sim.setScenario(kB, enclosure("B"));
    QVERIFY(sim.start());
    OverviewConsole c(sim, {kA, kRefusing, kB});
    QVERIFY(c.ready());

    QString text;
    int visitsToBWhileOpen = -1;
    bool closedByAnswer = false;
    bool seen = false;
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || seen)
            return;
        seen = true;
        text = box->text();
        visitsToBWhileOpen = sim.accepted(kB);
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        if (answer == "Enter")
            QTest::keyClick(box, Qt::Key_Return);
        else if (answer == "Escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (answer == "Space")
            QTest::keyClick(ok, Qt::Key_Space);
        else
            QTest::mouseClick(ok, Qt::LeftButton);
        closedByAnswer = !box->isVisible();
        if (box->isVisible())
            box->done(QMessageBox::Ok); // a box deaf to the operator must not hold the test
    });
    poll.start();

    c.selectAll();
    QTRY_VERIFY_WITH_TIMEOUT(seen, kOverviewEndsMs);
    QTRY_VERIFY_WITH_TIMEOUT(!overviewRunning(c.window()), kOverviewEndsMs);
    QVERIFY2(text.startsWith("Connection Failure! Error MSG:"), qPrintable(text));
    QVERIFY2(closedByAnswer, "the box did not close on the operator's answer");
    QCOMPARE(visitsToBWhileOpen, 0);
    QCOMPARE(rowsOf(c.window().allGrid), QStringList{overviewRow(kA, "A")});
    QCOMPARE(sim.accepted(kB), 0);
    QCOMPARE(c.window().labXeloGuiStatus->text(), QStringLiteral("GUI INFO"));
    QVERIFY(c.window().ipListTree->isEnabled());
}

void TestForm1Views::overviewAnswersWhileAVisitWaits_data()
{
    QTest::addColumn<bool>("closeWindow"); // else Escape
    QTest::newRow("Escape") << false;
    QTest::newRow("closing the window") << true;
}

// While a visit waits on an enclosure that accepts and never sends, the
// window repaints, runs its queued calls, takes input to a box and keeps the
// tree from starting a selection; Escape, or closing the window, ends the
// overview at once: the connection is closed long before the read's bound,
// the enclosure after it is never visited, and the progress goes.
void TestForm1Views::overviewAnswersWhileAVisitWaits()
{
    QFETCH(bool, closeWindow);
    WorkDir dir;
    SimRunner sim;
    sim.setScenario(kA, enclosure("A"));
    sim.setScenario(kSilent, withFaults(enclosure("S"), {{"hangAfter", 0}}));
    sim.setScenario(kB, enclosure("B"));
    QVERIFY(sim.start());
    OverviewConsole c(sim, {kA, kSilent, kB});
    QVERIFY(c.ready());
    XeloForm::Form1 &w = c.window();
    DebugCapture log;

    c.selectAll();
    QVERIFY2(overviewRunning(w), "the selection of \"ALL\" returned only once the overview was over");
    QTRY_VERIFY_WITH_TIMEOUT(sim.accepted(kSilent) == 1 && w.allGrid->rowCount() == 1, kOverviewEndsMs);
    QCOMPARE(w.labOverviewProgress->text(), QStringLiteral("Overview 2 of 3 (Esc ends it)"));

    PaintCounter paints(w.labOverviewProgress);
    w.labOverviewProgress->update();
    bool queued = false;
    QTimer::singleShot(0, &w, [&] { queued = true; });
    QTRY_VERIFY(queued && paints.paints > 0);

    // The tree takes no click meanwhile, and a change made by code starts
    // no selection (B would be connected to).
    QTreeWidgetItem *root = w.ipListTree->topLevelItem(0);
    QTest::mouseClick(w.ipListTree->viewport(), Qt::LeftButton, {},
                      w.ipListTree->visualItemRect(root->child(2)).center());
    QCOMPARE(w.ipListTree->currentItem(), root);
    w.ipListTree->setCurrentItem(root->child(2));
    QCOMPARE(pageNames(w), QStringList{"allTab"});
    // A box opened meanwhile takes its answer.
    bool aboutClosed = false;
    QVERIFY(withModal<QMessageBox>([&] { w.aboutToolStripMenuItem->trigger(); },
                                   [&](QMessageBox *box) {
                                       QTest::keyClick(box, Qt::Key_Return);
                                       aboutClosed = !box->isVisible();
                                   }));
    QVERIFY(aboutClosed);
    QVERIFY(overviewRunning(w));
    QCOMPARE(sim.closedByClient(kSilent), 0);

    if (closeWindow) {
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QVERIFY(QFile::exists("xeloguiconf.xml"));
    } else {
        // The offscreen platform gives the activation back to nobody.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(w.ipListTree->isEnabled());
        QVERIFY(log.contains("Overview ended by Esc at 2 of 3\n"));
    }
    QVERIFY(!overviewRunning(w));
    // Closed by the console long before the read's own bound would have ended the visit.
    QTRY_COMPARE_WITH_TIMEOUT(sim.closedByClient(kSilent), 1, XeloForm::Form1Options{}.overviewReadTimeoutMs / 2);
    // The window is gone with its worker: nothing more can be visited.
    c.console.window.reset();
    QCOMPARE(sim.accepted(kB), 0);
    QVERIFY2(!log.contains("Get All Node Info time-out!"), qPrintable(log.text()));
    QVERIFY2(!log.contains("Get All Node Info failure!"), qPrintable(log.text()));
}

QTEST_MAIN(TestForm1Views)
#include "tst_form1views.moc"
