// What the window shows while it is blocked and what it tells beyond the
// status line: the wait cursor, "Loading..." on screen before a selection
// blocks, the box for an echo this process may not send, the monitor state.
#include "uitestsupport.h"
#include "closedport.h"

#include "debugcapture.h"
#include "scriptedpeer.h"
#include "dialogstyle.h"
#include "health.h"

#include "monitor/cycle.h"
#include "platform/icmpecho.h"

#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QToolTip>
#include <QScreen>

#include <mutex>

using XeloForm::BoxRequest;
using XeloForm::Form1;

namespace {

// The text a label had each time it was painted.
class PaintRecorder final : public QObject
{
public:
    explicit PaintRecorder(QLabel *label) : m_label(label) { label->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && event->type() == QEvent::Paint)
            painted << m_label->text();
        return false;
    }
    QStringList painted;

private:
    QLabel *m_label;
};

int overrideShape()
{
    const QCursor *c = QApplication::overrideCursor();
    return c ? int(c->shape()) : -1;
}

// The window shown with its timers stopped and the tree expanded.
bool showStill(Form1 *w)
{
    w->MonTimer->stop();
    w->UpGridTimer->stop();
    w->show();
    w->ipListTree->expandAll();
    return QTest::qWaitForWindowExposed(w);
}

const QString kEchoDenied = QStringLiteral(
    "Cannot send an ICMP echo; unprivileged ICMP socket not allowed for this group "
    "(net.ipv4.ping_group_range): Permission denied; raw socket needs root or CAP_NET_RAW: "
    "Operation not permitted");

} // namespace

class TestFeedback final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void init() { resetProcessState(); }

    void blockedSelectionShowsLoadingAndWaitCursor_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("echoes");
        QTest::newRow("an address") << "127.0.0.2" << 1;
        QTest::newRow("the overview") << "ALL" << 2;
    }

    // At every echo of a selection, where the window blocks, "Loading..."
    // has been painted whole and the wait cursor is up; afterwards the cursor
    // is back. The overview's echoes run off the window's thread, which
    // shows no wait cursor.
    void blockedSelectionShowsLoadingAndWaitCursor()
    {
        QFETCH(QString, selected);
        QFETCH(int, echoes);
        WorkDir dir;
        QVERIFY(writeFile("IPList.txt", "127.0.0.2,127.0.0.3"));
        Form1 *w = nullptr;
        std::unique_ptr<PaintRecorder> paints;
        std::mutex mutex;
        QStringList seen;
        const auto seenSoFar = [&] {
            const std::lock_guard lock(mutex);
            return seen;
        };
        Console c([&](XeloForm::Form1Options &o) {
            o.echo = [&](const QString &host, int) {
                const std::lock_guard lock(mutex);
                if (QThread::currentThread() != w->thread()) {
                    seen << host + " off the window's thread";
                    return Xelo::EchoStatus::TimedOut;
                }
                const QLabel *l = w->labXeloGuiStatus;
                const bool whole = l->width() >= l->fontMetrics().horizontalAdvance(l->text());
                seen << QStringLiteral("%1 painted [%2] whole %3 cursor %4")
                            .arg(host, paints->painted.value(paints->painted.size() - 1))
                            .arg(whole)
                            .arg(overrideShape());
                return Xelo::EchoStatus::TimedOut;
            };
        });
        w = c.window.get();
        QVERIFY(showStill(w));
        paints = std::make_unique<PaintRecorder>(w->labXeloGuiStatus);

        QTreeWidgetItem *root = w->ipListTree->topLevelItem(0);
        w->ipListTree->setCurrentItem(selected == "ALL" ? root : root->child(0));
        QCOMPARE(overrideShape(), -1);
        QTRY_COMPARE(seenSoFar().size(), echoes);
        const QString wait = QString::number(int(Qt::WaitCursor));
        for (int i = 0; i < echoes; ++i) {
            const QString host = selected == "ALL" ? root->child(i)->text(0) : selected;
            QCOMPARE(seenSoFar().at(i), selected == "ALL" ? host + " off the window's thread"
                                                          : host + " painted [Loading...] whole 1 cursor " + wait);
        }
        if (selected != "ALL") {
            // The "not exists" box comes while the selection is still running.
            QCOMPARE(c.boxes->cursors, std::vector<int>{int(Qt::WaitCursor)});
        }
    }

    // A box shown over a wait cursor gets the ordinary cursor while it is up.
    void boxOverWaitCursorHasArrow()
    {
        XeloForm::QtBoxPresenter boxes;
        const XeloForm::WaitCursor wait;
        int during = -2;
        QVERIFY(withModal<QMessageBox>([&] { boxes.showText(nullptr, QStringLiteral("Host: 127.0.0.2 not exists.")); },
                                       [&](QMessageBox *) { during = overrideShape(); }));
        QCOMPARE(during, int(Qt::ArrowCursor));
        QCOMPARE(overrideShape(), int(Qt::WaitCursor));
    }

    // Rescan blocks in its connect: the failure box comes under the wait cursor.
    void rescanShowsWaitCursor()
    {
        WorkDir dir;
        Console c([](XeloForm::Form1Options &o) { o.cliPort = closedTcpPort(); });
        c->MonTimer->stop();
        c->parts().link.setNowConIp(QStringLiteral("127.0.0.1"));
        c->btnRescan_Click();
        QCOMPARE(c.boxes->boxes.size(), size_t(1));
        QVERIFY2(c.boxes->texts().first().startsWith("Connection Failure! msg:"),
                 qPrintable(c.boxes->texts().first()));
        QCOMPARE(c.boxes->cursors, std::vector<int>{int(Qt::WaitCursor)});
        QCOMPARE(overrideShape(), -1);
    }

    // Without the right to send an echo: one box for the whole process that
    // names the remedy; every selection still ends as before.
    void echoNotPermittedToldOnce()
    {
        WorkDir dir;
        QVERIFY(writeFile("IPList.txt", "127.0.0.2,127.0.0.3"));
        Console c([](XeloForm::Form1Options &o) {
            o.echo = [](const QString &, int) -> Xelo::EchoStatus { throw Xelo::EchoNotPermitted(kEchoDenied); };
        });
        c->MonTimer->stop();
        c->UpGridTimer->stop();
        DebugCapture log;
        QTreeWidgetItem *root = c->ipListTree->topLevelItem(0);

        c->ipListTree->setCurrentItem(root->child(0));
        QCOMPARE(c.boxes->boxes.size(), size_t(1));
        const BoxRequest box = c.boxes->boxes.front();
        QCOMPARE(box.kind, BoxRequest::Kind::Plain);
        QVERIFY2(box.text.contains("net.ipv4.ping_group_range") && box.text.contains("CAP_NET_RAW"),
                 qPrintable(box.text));
        QCOMPARE(c->labXeloGuiStatus->text(), QStringLiteral("ICMP echo not permitted"));
        QCOMPARE(log.lines().filter("After Selected Error MSG:" + kEchoDenied).size(), 1);

        // Every later selection ends with the status too, without a box.
        c->ipListTree->setCurrentItem(root->child(1));
        QCOMPARE(c->labXeloGuiStatus->text(), QStringLiteral("ICMP echo not permitted"));
        c->labXeloGuiStatus->clear();
        c->ipListTree->setCurrentItem(root);
        QTRY_VERIFY(!c->labOverviewProgress->isVisibleTo(c.window.get()));
        QCOMPARE(c->labXeloGuiStatus->text(), QStringLiteral("ICMP echo not permitted"));
        Xelo::CycleReport report;
        report.finishedAt = QDateTime::currentDateTime();
        report.absent = QStringList{"127.0.0.2", "127.0.0.3"};
        c->showMonitorState(report);
        QCOMPARE(c.boxes->boxes.size(), size_t(1));
        QCOMPARE(log.lines().filter("After Selected Error MSG:").size(), 2);
        QVERIFY(log.contains("Get All Node Info failure! Error MSG:" + kEchoDenied));
    }

    void monitorFindingEntriesAbsent_data()
    {
        QTest::addColumn<bool>("permitted");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<int>("boxes");
        QTest::newRow("echo not permitted") << false << QStringList{"127.0.0.2"} << 1;
        QTest::newRow("echo permitted") << true << QStringList{"127.0.0.2"} << 0;
        QTest::newRow("nothing absent") << false << QStringList{} << 0;
    }

    // A cycle that found entries absent while the echo is not allowed at all
    // tells it too, once, before any selection.
    void monitorFindingEntriesAbsent()
    {
        QFETCH(bool, permitted);
        QFETCH(QStringList, absent);
        QFETCH(int, boxes);
        WorkDir dir;
        Console c([permitted](XeloForm::Form1Options &o) {
            o.echo = [permitted](const QString &host, int) -> Xelo::EchoStatus {
                if (host != QLatin1String("127.0.0.1"))
                    return Xelo::EchoStatus::OtherFailure; // only loopback may be probed
                if (!permitted)
                    throw Xelo::EchoNotPermitted(kEchoDenied);
                return Xelo::EchoStatus::Success;
            };
        });
        c->MonTimer->stop();
        Xelo::CycleReport report;
        report.finishedAt = QDateTime::currentDateTime();
        report.absent = absent;
        c->showMonitorState(report);
        c->showMonitorState(report);
        QCOMPARE(int(c.boxes->boxes.size()), boxes);
    }

    // The monitor's state at the strip's right end, empty until a cycle ends;
    // the status label keeps its own texts.
    void monitorStateLabel()
    {
        WorkDir dir;
        Console c;
        c->MonTimer->stop();
        c->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
        QLabel *label = c->labMonitorState;
        QVERIFY(label);
        QCOMPARE(label->text(), QString());
        QCOMPARE(label->toolTip(), QString());

        // A real tick: without an address list the cycle ends early.
        c->Monitor_Tick();
        QTRY_VERIFY(!label->text().isEmpty());
        QVERIFY2(QRegularExpression("^Monitor \\d\\d:\\d\\d:\\d\\d: 0 polled, 0 absent, 0 refused, 0 silent, "
                                    "0 login failed, cycle ended early$")
                     .match(label->text())
                     .hasMatch(),
                 qPrintable(label->text()));
        QCOMPARE(c->labXeloGuiStatus->text(), QString());

        Xelo::CycleReport report;
        report.finishedAt = QDateTime(QDate(2026, 12, 20), QTime(8, 15, 2));
        report.polledFully = 3;
        report.absent = QStringList{"127.0.0.4", "127.0.0.6"};
        report.refused = QStringList{"127.0.0.8"};
        report.silent = QStringList{"127.0.0.7"};
        report.loginFailed = QStringList{"127.0.0.5"};
        c->showMonitorState(report);
        QCOMPARE(label->text(),
                 QStringLiteral("Monitor 08:15:02: 3 polled, 2 absent, 1 refused, 1 silent, 1 login failed"));
        QCOMPARE(label->toolTip(), QStringLiteral("Absent: 127.0.0.4, 127.0.0.6\nRefused: 127.0.0.8\n"
                                                  "Silent: 127.0.0.7\nLogin failed: 127.0.0.5"));

        report.absent.clear();
        report.refused.clear();
        report.silent.clear();
        report.loginFailed.clear();
        c->showMonitorState(report);
        QCOMPARE(label->toolTip(), QStringLiteral("Absent: none\nRefused: none\nSilent: none\nLogin failed: none"));

        // A cycle that outlasted the period says how long it took; one that
        // could not send the echo says so.
        report.startedAt = report.finishedAt.addSecs(-301);
        report.echoNotPermitted = true;
        c->showMonitorState(report);
        QCOMPARE(label->text(), QStringLiteral("Monitor 08:15:02: 3 polled, 0 absent, 0 refused, 0 silent, "
                                               "0 login failed, ICMP echo not permitted, cycle took 301 s"));
        report.startedAt = report.finishedAt.addSecs(-59);
        report.echoNotPermitted = false;
        c->showMonitorState(report);
        QVERIFY2(!label->text().contains("cycle took"), qPrintable(label->text()));

        // At the right end of the strip, right of the status label.
        QTRY_VERIFY(label->isVisible());
        const QRect strip = c->statusStrip1->rect();
        const QRect r = label->geometry();
        QVERIFY2(strip.right() - r.right() < 30, qPrintable(QStringLiteral("%1 of %2").arg(r.right()).arg(strip.right())));
        QVERIFY(r.left() > c->labXeloGuiStatus->geometry().right());
    }

    // A mouse click selects the new node before the handler blocks in the
    // echo, as the keyboard does: the old node is no longer highlighted.
    void mouseSelectionIsPaintedBeforeTheEcho_data()
    {
        QTest::addColumn<bool>("mouse");
        QTest::newRow("mouse") << true;
        QTest::newRow("keyboard") << false;
    }

    void mouseSelectionIsPaintedBeforeTheEcho()
    {
        QFETCH(bool, mouse);
        WorkDir dir;
        QVERIFY(writeFile("IPList.txt", "127.0.0.2,127.0.0.3"));
        Form1 *w = nullptr;
        QStringList seen;
        Console c([&](XeloForm::Form1Options &o) {
            o.echo = [&](const QString &host, int) {
                QStringList selected;
                for (const QTreeWidgetItem *i : w->ipListTree->selectedItems())
                    selected << i->text(0);
                seen << host + " selected [" + selected.join(',') + "] corner " + w->labConIp->text();
                return Xelo::EchoStatus::TimedOut;
            };
        });
        w = c.window.get();
        QVERIFY(showStill(w));
        QTreeWidgetItem *root = w->ipListTree->topLevelItem(0);
        w->ipListTree->setCurrentItem(root->child(0));
        QCOMPARE(seen, QStringList{"127.0.0.2 selected [127.0.0.2] corner 127.0.0.2"});
        w->ipListTree->setFocus();
        if (mouse) {
            const QRect r = w->ipListTree->visualItemRect(root->child(1));
            QTest::mouseClick(w->ipListTree->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        } else {
            QTest::keyClick(w->ipListTree, Qt::Key_Down);
        }
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(1), QStringLiteral("127.0.0.3 selected [127.0.0.3] corner 127.0.0.3"));
        QCOMPARE(w->labXeloGuiStatus->text(), QStringLiteral("Node Not Ready"));
    }

    // An entry the echo cannot even be sent to ends with a status saying so.
    void entryThatIsNotAnAddress()
    {
        WorkDir dir;
        QVERIFY(writeFile("IPList.txt", "no-such-host.invalid"));
        Console c([](XeloForm::Form1Options &o) {
            o.echo = [](const QString &host, int) -> Xelo::EchoStatus {
                throw Xelo::Failure(QStringLiteral("Cannot resolve ") + host);
            };
        });
        c->MonTimer->stop();
        c->UpGridTimer->stop();
        DebugCapture log;
        c->ipListTree->setCurrentItem(c->ipListTree->topLevelItem(0)->child(0));
        QCOMPARE(c->labXeloGuiStatus->text(), QStringLiteral("Not an address: no-such-host.invalid"));
        QVERIFY(log.contains("After Selected Error MSG:Cannot resolve no-such-host.invalid"));
        QVERIFY(c.boxes->boxes.empty());
    }

    // An enclosure that streams without ever ending its reply: once the
    // reader's bound has passed, the connection is closed and the status
    // line says so (after the stall it reported first).
    void sequencePastItsBoundIsToldOnTheStatusLine()
    {
        WorkDir dir;
        using Reply = ScriptedPeer::Reply;
        ScriptedPeer streaming([](int) { return Reply{{">"}}; },
                               [](int, const QString &) {
                                   Reply r{QList<QByteArray>(6000, QByteArray(4096, 'x'))};
                                   r.gapMs = 10;
                                   return r;
                               });
        QVERIFY(writeFile("IPList.txt", "127.0.0.1"));
        Console c([&](XeloForm::Form1Options &o) {
            o.cliPort = streaming.port();
            o.echo = [](const QString &, int) { return Xelo::EchoStatus::Success; };
            o.sequenceStallMs = 1000;
        });
        QVERIFY(showStill(c.window.get()));
        c->ipListTree->setCurrentItem(c->ipListTree->topLevelItem(0)->child(0));
        QTRY_COMPARE_WITH_TIMEOUT(c->labXeloGuiStatus->text(), QStringLiteral("No reply from 127.0.0.1"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(c->labXeloGuiStatus->text(),
                                  QStringLiteral("No complete reply from 127.0.0.1 within 15 s; connection closed"),
                                  30000);
        QVERIFY(c.boxes->boxes.empty());
    }

    // Each node shows its enclosure's last monitor result as an icon and a
    // tool tip; the node texts stay the addresses, also after a reload.
    void treeShowsEachEnclosuresHealth()
    {
        using State = XeloForm::NodeHealth::State;
        using Slot = Xelo::Receiver::Slot;
        WorkDir dir;
        QVERIFY(writeFile("IPList.txt", "127.0.0.2,127.0.0.3, 127.0.0.4,127.0.0.5"));
        Console c;
        c->MonTimer->stop();
        c->UpGridTimer->stop();
        QTreeWidgetItem *root = c->ipListTree->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i) {
            QCOMPARE(c->nodeHealth(root->child(i)->text(0)).state, State::NotPolled);
            QCOMPARE(root->child(i)->toolTip(0), QStringLiteral("Not yet polled"));
            QVERIFY(!root->child(i)->icon(0).isNull());
        }

        const QDateTime at(QDate(2026, 12, 20), QTime(9, 30, 5), Qt::UTC);
        Xelo::PollResult healthy;
        healthy.address = "127.0.0.2";
        healthy.time = at;
        healthy.ending = Xelo::PollEnding::Complete;
        healthy.replies = {{Slot::Temp, "temp:CPU,41,\r\ncmd >"},
                           {Slot::Fan, "fan:FAN1,4200 RPM,\r\ncmd >"}};
        Xelo::PollResult alerting = healthy;
        alerting.address = "127.0.0.3";
        alerting.replies = {{Slot::Temp, "temp:CPU,41,Board,57,\r\ncmd >"},
                            {Slot::Fan, "fan:FAN1,fail,FAN2,4000 RPM,\r\ncmd >"},
                            {Slot::Pwr, "power:PSU1,ok,\r\ncmd >"}};
        Xelo::PollResult absent = healthy;
        absent.address = "127.0.0.4 "; // as the monitor reads the list: untrimmed
        absent.ending = Xelo::PollEnding::Absent;
        absent.replies.clear();
        Xelo::PollResult refused = absent;
        refused.address = "127.0.0.5";
        refused.ending = Xelo::PollEnding::Refused;
        for (const auto &p : {healthy, alerting, absent, refused})
            c->showPollHealth(p);

        const QString polled = "Last poll: " + at.toLocalTime().toString("yyyy-MM-dd HH:mm:ss") + "\n";
        const QList<std::tuple<QString, State, QString>> want = {
            {"127.0.0.2", State::Healthy, polled + "Healthy"},
            {"127.0.0.3", State::Alerting, polled + "Alerting: fan, temperature\nFAN1: fail\nBoard: 57"},
            {"127.0.0.4", State::Absent, polled + "Absent: no echo answer"},
            {"127.0.0.5", State::Refused, polled + "Refused: echo answered, connection refused"},
        };
        const auto verify = [&] {
            QCOMPARE(treeChildren(*c.window), (QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}));
            for (int i = 0; i < int(want.size()); ++i) {
                const auto &[address, state, tip] = want.at(i);
                QCOMPARE(c->nodeHealth(address).state, state);
                QCOMPARE(root->child(i)->toolTip(0), tip);
            }
            // A different picture per state.
            QSet<QByteArray> pictures;
            for (int i = 0; i < root->childCount(); ++i) {
                const QImage img = root->child(i)->icon(0).pixmap(16).toImage();
                pictures << QByteArray(reinterpret_cast<const char *>(img.constBits()), img.sizeInBytes());
            }
            QCOMPARE(pictures.size(), 4);
        };
        verify();
        if (QTest::currentTestFailed())
            return;
        c->loadIpList();
        root = c->ipListTree->topLevelItem(0);
        verify();
    }

    // An enclosure's tool tip lists at most 20 failing records and counts
    // the rest; names and values are cut at 48 characters.
    void healthToolTipBounds_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<int>("nameChars");
        QTest::addColumn<int>("listed");
        QTest::addColumn<QString>("more"); // empty: no such line
        QTest::newRow("20 failing") << 20 << 8 << 20 << "";
        QTest::newRow("21 failing") << 21 << 8 << 20 << "and 1 more";
        QTest::newRow("name of 48 characters") << 1 << 48 << 1 << "";
        QTest::newRow("name of 49 characters") << 1 << 49 << 1 << "";
    }
    void healthToolTipBounds()
    {
        QFETCH(int, failing);
        QFETCH(int, nameChars);
        QFETCH(int, listed);
        QFETCH(QString, more);
        Xelo::PollResult poll;
        poll.address = QStringLiteral("127.0.0.2");
        poll.time = QDateTime::currentDateTimeUtc();
        poll.ending = Xelo::PollEnding::Complete;
        QString fans;
        for (int i = 0; i < failing; ++i)
            fans += QStringLiteral("%1,fail,").arg(QString::number(i).rightJustified(nameChars, u'F'));
        poll.replies = {{Xelo::Receiver::Slot::Fan, "fan:" + fans + "\r\ncmd >"}};
        const QStringList lines = XeloForm::toolTipOf(XeloForm::healthOf(poll)).split(u'\n');
        const QStringList records = lines.filter(QStringLiteral(": fail"));
        QCOMPARE(records.size(), listed);
        QCOMPARE(records.first(), QString::number(0).rightJustified(nameChars, u'F').left(48) + ": fail");
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^and \\d+ more$"))),
                 more.isEmpty() ? QStringList() : QStringList{more});
    }

    // Thousands of addresses of each kind: the tool tip names the first 20
    // of each and how many more, and fits the screen.
    void monitorToolTipIsBounded()
    {
        WorkDir dir;
        Console c;
        c->MonTimer->stop();
        Xelo::CycleReport report;
        report.finishedAt = QDateTime::currentDateTime();
        for (int i = 0; i < 3000; ++i) {
            const QString a = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256);
            report.absent << a;
            report.refused << a;
            report.silent << a;
            report.loginFailed << QStringLiteral("a-host-name-much-longer-than-any-address-%1.example.test").arg(i);
        }
        c->showMonitorState(report);
        const QString tip = c->labMonitorState->toolTip();
        QCOMPARE(tip.count(QStringLiteral("and 2980 more")), 4);
        QCOMPARE(tip.count(QStringLiteral("10.0.0.19")), 3);
        QVERIFY(!tip.contains(QStringLiteral("10.0.0.20")));
        const QRect screen = c->screen()->availableGeometry();
        const QFontMetrics fm(QToolTip::font());
        const QStringList lines = tip.split('\n');
        for (const QString &line : lines)
            QVERIFY2(fm.horizontalAdvance(line) <= screen.width(), qPrintable(line));
        QVERIFY2(lines.size() * fm.lineSpacing() <= screen.height(), qPrintable(QString::number(lines.size())));
    }
};

QTEST_MAIN(TestFeedback)
#include "tst_feedback.moc"
