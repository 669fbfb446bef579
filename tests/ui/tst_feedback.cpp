// What the window shows while it is blocked and what it tells beyond the
// status line: the wait cursor, "Loading..." on screen before a selection
// blocks, the box for an echo this process may not send, the monitor state.
#include "uitestsupport.h"

#include "debugcapture.h"
#include "dialogstyle.h"

#include "monitor/cycle.h"
#include "platform/icmpecho.h"

#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTcpServer>
#include <QTest>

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

quint16 closedTcpPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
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

    // At every echo, where the window blocks, "Loading..." has been painted
    // whole and the wait cursor is up; afterwards the cursor is back.
    void blockedSelectionShowsLoadingAndWaitCursor()
    {
        QFETCH(QString, selected);
        QFETCH(int, echoes);
        WorkDir dir;
        QVERIFY(writeFile("IPList.txt", "127.0.0.2,127.0.0.3"));
        Form1 *w = nullptr;
        std::unique_ptr<PaintRecorder> paints;
        QStringList seen;
        Console c([&](XeloForm::Form1Options &o) {
            o.echo = [&](const QString &host, int) {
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
        w->MonTimer->stop();
        w->UpGridTimer->stop();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->ipListTree->expandAll();
        paints = std::make_unique<PaintRecorder>(w->labXeloGuiStatus);

        QTreeWidgetItem *root = w->ipListTree->topLevelItem(0);
        w->ipListTree->setCurrentItem(selected == "ALL" ? root : root->child(0));
        QCOMPARE(seen.size(), echoes);
        const QString wait = QString::number(int(Qt::WaitCursor));
        for (int i = 0; i < echoes; ++i) {
            const QString host = selected == "ALL" ? root->child(i)->text(0) : selected;
            QCOMPARE(seen.at(i), host + " painted [Loading...] whole 1 cursor " + wait);
        }
        QCOMPARE(overrideShape(), -1);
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
        QCOMPARE(c->labXeloGuiStatus->text(), QStringLiteral("Loading..."));
        QCOMPARE(log.lines().filter("After Selected Error MSG:" + kEchoDenied).size(), 1);

        c->ipListTree->setCurrentItem(root->child(1));
        c->ipListTree->setCurrentItem(root);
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
        QVERIFY2(QRegularExpression("^Monitor \\d\\d:\\d\\d:\\d\\d: 0 polled, 0 absent, 0 login failed, "
                                    "cycle ended early$")
                     .match(label->text())
                     .hasMatch(),
                 qPrintable(label->text()));
        QCOMPARE(c->labXeloGuiStatus->text(), QString());

        Xelo::CycleReport report;
        report.finishedAt = QDateTime(QDate(2026, 12, 20), QTime(8, 15, 2));
        report.polledFully = 3;
        report.absent = QStringList{"127.0.0.4", "127.0.0.6"};
        report.loginFailed = QStringList{"127.0.0.5"};
        c->showMonitorState(report);
        QCOMPARE(label->text(), QStringLiteral("Monitor 08:15:02: 3 polled, 2 absent, 1 login failed"));
        QCOMPARE(label->toolTip(), QStringLiteral("Absent: 127.0.0.4, 127.0.0.6\nLogin failed: 127.0.0.5"));

        report.absent.clear();
        report.loginFailed.clear();
        c->showMonitorState(report);
        QCOMPARE(label->toolTip(), QStringLiteral("Absent: none\nLogin failed: none"));

        // At the right end of the strip, right of the status label.
        QTRY_VERIFY(label->isVisible());
        const QRect strip = c->statusStrip1->rect();
        const QRect r = label->geometry();
        QVERIFY2(strip.right() - r.right() < 30, qPrintable(QStringLiteral("%1 of %2").arg(r.right()).arg(strip.right())));
        QVERIFY(r.left() > c->labXeloGuiStatus->geometry().right());
    }
};

QTEST_MAIN(TestFeedback)
#include "tst_feedback.moc"
