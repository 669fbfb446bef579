/*
 * Runs the whole console window against the live rack and reads the results from its widgets and
 * models. A test makes a WorkDir, stores the fleet settings, builds the console and then polls
 * with QTRY macros, because the fleet's data arrives in rounds through the event loop. Tree items
 * are found by address and problem rows by alert and address. Two stages hang together through the
 * servers: expireFromWindow needs a silence on the fan alert to exist already, such as the one
 * acknowledgeFromWindow makes.
 */
#include "uitestsupport.h"

#include "fleetproblems.h"
#include "historyform.h"
#include "fleetview.h"
#include "problemspanel.h"

#include "config/guiconf.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QComboBox>
#include <QPushButton>
#include <QLineSeries>
#include <QScatterSeries>
#include <QFile>
#include <QTableView>
#include <QTabWidget>
#include <QTreeWidget>
#include <QSignalSpy>
#include <QtTest>

// The window's stages of the fleet view's end-to-end test (fleet_view.py runs
// them between its own steps): the FLEET nodes of the rack with their health,
// the filter, a fleet node's six tabs read over its CLI as for a listed
// address, and Prometheus stopped while the console's own monitor goes on.
namespace {

QString env(const char *name)
{
    return QProcessEnvironment::systemEnvironment().value(QLatin1String(name));
}

// A window as the operator starts it, with the fleet set and the engine's
// CLI password; the real ICMP echo of the test's namespace.
std::unique_ptr<Console> fleetConsole()
{
    // conf is not handed to the Console, so the window can learn these values just from what the
    // setters store. They must therefore run before the window is made, and after the test's
    // WorkDir.
    Xelo::GUIConf conf;
    conf.setFleetPrometheusUrl(env("XELO_FLEET_PROMETHEUS"));
    conf.setFleetAlertmanagerUrl(env("XELO_FLEET_ALERTMANAGER"));
    conf.setCliPassword(env("XELO_FLEET_CLI_PASSWORD"));
    return std::make_unique<Console>([](XeloForm::Form1Options &o) {
        o.echo = [](const QString &host, int timeoutMs) { return Xelo::IcmpEcho(host, timeoutMs); };
        o.echoTimeoutMs = 1000;
    });
}

QTreeWidgetItem *fleetRoot(XeloForm::Form1 &w)
{
    // Returns null until the fleet's root is in the tree, so callers can poll it inside a QTRY
    // condition.
    for (int i = 0; i < w.ipListTree->topLevelItemCount(); ++i) {
        if (XeloForm::FleetView::isRoot(w.ipListTree->topLevelItem(i)))
            return w.ipListTree->topLevelItem(i);
    }
    return nullptr;
}

QTreeWidgetItem *node(QTreeWidgetItem *root, const QString &address)
{
    // The check of root makes a null root give null, so a lookup before the fleet has arrived does
    // not crash.
    for (int i = 0; root && i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == address)
            return root->child(i);
    }
    return nullptr;
}

// The Problems list's row of a fleet alert, or -1.
int fleetRow(XeloForm::Form1 &w, const QString &alert, const QString &address)
{
    const auto &rows = w.problemsPanel->model()->rows();
    for (int i = 0; i < rows.size(); ++i) {
        // The source is compared as well, so that a problem the console's own monitor found at the
        // same address is not taken for the fleet's.
        if (rows[i].source == XeloForm::FleetProblems::kSource && rows[i].problem.rule == alert
            && rows[i].problem.enclosure == address)
            return i;
    }
    return -1;
}

void keep(const QByteArray &text)
{
    QFile f(env("XELO_FLEET_STATE"));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("state file not written");
}

} // namespace

class TestFleetWindow final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function, so no test starts with process-wide state
    // left by the window before it.
    void init() { resetProcessState(); }

    void treeShowsFleet()
    {
        WorkDir dir;
        auto console = fleetConsole();
        XeloForm::Form1 &w = *console->window;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(fleetRoot(w) && fleetRoot(w)->childCount() == 7, 30000);
        QTreeWidgetItem *root = fleetRoot(w);
        QCOMPARE(w.ipListTree->topLevelItem(0)->text(0), QStringLiteral("ALL"));
        QVERIFY(w.txtFleetFilter->isVisible());
        QVERIFY(w.labFleetState->text().startsWith(QStringLiteral("Fleet: 7 enclosures, 6 not healthy")));

        const QList<QPair<QString, QString>> tips{
            {"127.0.0.2", "Healthy"},
            {"127.0.0.3", "Alerting: fan"},
            {"127.0.0.4", "Alerting: power"},
            {"127.0.0.5", "Silent"},
            {"127.0.0.6", "Login failed"},
            {"127.0.0.7", "Refused"},
            {"127.0.0.8", "Absent"},
        };
        for (const auto &[address, tip] : tips) {
            QTreeWidgetItem *n = node(root, address);
            QVERIFY2(n, qPrintable(address));
            const QStringList lines = n->toolTip(0).split(QLatin1Char('\n'));
            // One line of the tool tip has to start with the state's text; the other lines carry
            // details such as the model and the alerts.
            QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(tip); }),
                     qPrintable(address + ": " + n->toolTip(0)));
            QVERIFY(!n->icon(0).isNull());
        }
        QVERIFY(node(root, "127.0.0.3")->toolTip(0).contains(QStringLiteral("XeloFanFailed")));
        QVERIFY(node(root, "127.0.0.2")->toolTip(0).contains(QStringLiteral("Model: XE-4200")));

        // The filter by address, then by model.
        QTest::keyClicks(w.txtFleetFilter, "0.0.3");
        // The filter hides items and does not remove them, so the hidden flag is read for each
        // child and the node pointers stay usable.
        QStringList shown;
        for (int i = 0; i < root->childCount(); ++i) {
            if (!root->child(i)->isHidden())
                shown << root->child(i)->text(0);
        }
        QCOMPARE(shown, QStringList{"127.0.0.3"});
        // Cleared first, as keyClicks appends: the field would otherwise hold "0.0.3xe-4200".
        w.txtFleetFilter->clear();
        QTest::keyClicks(w.txtFleetFilter, "xe-4200");
        shown.clear();
        for (int i = 0; i < root->childCount(); ++i) {
            if (!root->child(i)->isHidden())
                shown << root->child(i)->text(0);
        }
        // The lower-case text finds "XE-4200", so case does not count. The other four enclosures
        // match by neither address nor model.
        QCOMPARE(shown, (QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
        // Shows the whole rack again before a node is selected.
        w.txtFleetFilter->clear();

        // A fleet node opens the six tabs over its own CLI.
        w.ipListTree->setCurrentItem(node(root, "127.0.0.3"));
        // The address and the pages change as part of the selection itself and are compared at
        // once; the status below waits for the CLI to be read.
        QCOMPARE(w.labConIp->text(), QStringLiteral("127.0.0.3"));
        QCOMPARE(pageNames(w), (QStringList{"devTab", "phyTab", "tempTab", "fanTab", "powerTab", "voltageTab"}));
        QTRY_COMPARE_WITH_TIMEOUT(w.labXeloGuiStatus->text(), QStringLiteral("UG: Ready"), 30000);
        QCOMPARE(w.labModel2->text(), QStringLiteral("XE-4200"));

        // The FLEET root starts no overview of its own.
        w.ipListTree->setCurrentItem(root);
        QCOMPARE(w.labXeloGuiStatus->text(), QStringLiteral("FLEET: 7 enclosures watched by Prometheus"));
    }

    // The fleet's alerts in the Problems list; acknowledging one makes an
    // Alertmanager silence of that alert and enclosure, shown on its row.
    void acknowledgeFromWindow()
    {
        WorkDir dir;
        auto console = fleetConsole();
        XeloForm::Form1 &w = *console->window;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(fleetRow(w, "XeloFanFailed", "127.0.0.3") >= 0, 30000);
        // These rows are looked up without waiting, so they have to be in the model by the time
        // the fan's row is.
        for (const auto &[alert, address] : QList<QPair<QString, QString>>{{"XeloPowerSupplyFailed", "127.0.0.4"},
                                                                           {"XeloLoginRefused", "127.0.0.6"},
                                                                           {"XeloEnclosureUnreachable", "127.0.0.5"}})
            QVERIFY2(fleetRow(w, alert, address) >= 0, qPrintable(alert));
        const int row = fleetRow(w, "XeloFanFailed", "127.0.0.3");
        // A copy, because the next round may replace the model's rows while the test still
        // compares this one.
        const XeloForm::ProblemsModel::Row fan = w.problemsPanel->model()->rows().at(row);
        QCOMPARE(fan.problem.kind, Xelo::ProblemKind::Fan);
        QCOMPARE(fan.problem.element, QStringLiteral("FAN2"));
        QVERIFY(fan.since.isValid());
        QVERIFY(fan.acknowledgedText.isEmpty());

        w.problemsPanel->show();
        // The action is triggered without an argument, so the row it works on has to be made
        // current first.
        w.problemsPanel->problemsView->setCurrentIndex(w.problemsPanel->model()->index(row, 0));
        // The first callable opens the modal dialog and the second one fills it in; Return in the
        // comment field accepts it.
        QVERIFY(withModal<XeloForm::SilenceDialog>([&] { w.problemsPanel->actAcknowledge->trigger(); },
                                                   [&](XeloForm::SilenceDialog *d) {
                                                       QCOMPARE(d->cmbDuration->currentIndex(), 0); // until healed
                                                       QTest::keyClicks(d->txtComment, "new fan ordered");
                                                       QTest::keyClick(d->txtComment, Qt::Key_Return);
                                                   }));
        // The ID appears once a later round has brought the alert back with its silence. The row
        // is looked up afresh each time, as rows may move, and the test for >= 0 keeps -1 out of
        // at().
        QTRY_VERIFY_WITH_TIMEOUT(fleetRow(w, "XeloFanFailed", "127.0.0.3") >= 0
                                     && !w.problemsPanel->model()->rows().at(fleetRow(w, "XeloFanFailed", "127.0.0.3")).silenceId.isEmpty(),
                                 30000);
        const XeloForm::ProblemsModel::Row silenced = w.problemsPanel->model()->rows().at(fleetRow(w, "XeloFanFailed", "127.0.0.3"));
        // The text reads "silenced by <user> until <time>: new fan ordered". The start and the end
        // are compared and the time between them is left out, as it differs from run to run.
        QVERIFY2(silenced.acknowledgedText.startsWith(QStringLiteral("silenced by ") + XeloForm::localUserName() + " until "),
                 qPrintable(silenced.acknowledgedText));
        QVERIFY(silenced.acknowledgedText.endsWith(QStringLiteral(": new fan ordered")));
        // The other alerts stay as they were.
        QVERIFY(w.problemsPanel->model()->rows().at(fleetRow(w, "XeloPowerSupplyFailed", "127.0.0.4")).silenceId.isEmpty());
        // Same format as in the engine's stages: the ID on the first line, the creator on the
        // second.
        keep(silenced.silenceId.toUtf8() + '\n' + XeloForm::localUserName().toUtf8());
    }

    void expireFromWindow()
    {
        WorkDir dir;
        auto console = fleetConsole();
        XeloForm::Form1 &w = *console->window;
        w.show();
        // The precondition of this stage: the alert is there and already carries a silence when
        // the window has read its first data.
        QTRY_VERIFY_WITH_TIMEOUT(fleetRow(w, "XeloFanFailed", "127.0.0.3") >= 0
                                     && !w.problemsPanel->model()->rows().at(fleetRow(w, "XeloFanFailed", "127.0.0.3")).silenceId.isEmpty(),
                                 30000);
        w.problemsPanel->show();
        w.problemsPanel->problemsView->setCurrentIndex(
            w.problemsPanel->model()->index(fleetRow(w, "XeloFanFailed", "127.0.0.3"), 0));
        w.problemsPanel->actExpire->trigger();
        // The row must survive and lose just its silence, since the fan itself is still broken.
        QTRY_VERIFY_WITH_TIMEOUT(fleetRow(w, "XeloFanFailed", "127.0.0.3") >= 0
                                     && w.problemsPanel->model()->rows().at(fleetRow(w, "XeloFanFailed", "127.0.0.3")).silenceId.isEmpty(),
                                 30000);
        // An error on the way would have been reported in a message box.
        QVERIFY(console->boxes->texts().isEmpty());
    }

    // A fleet enclosure's History from Prometheus: the fans' lines, the
    // failed fan's lane and its alert, and the CSV keeping "fail".
    void historyFromPrometheusWindow()
    {
        WorkDir dir;
        auto console = fleetConsole();
        XeloForm::Form1 &w = *console->window;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(fleetRoot(w) && fleetRoot(w)->childCount() == 7, 30000);
        w.historyToolStripMenuItem->trigger();
        // The form is found as a child of the window, so this works once the menu action has
        // created it.
        auto *history = w.findChild<XeloForm::HistoryForm *>();
        QVERIFY(history);
        QTRY_VERIFY_WITH_TIMEOUT(history->cmbEnclosure->findText("127.0.0.3 (FLEET)") >= 0, 20000);
        QSignalSpy drawn(history, &XeloForm::HistoryForm::drawn);
        // The combo box stores the category as an int, so the enum is cast before findData
        // compares it.
        history->cmbCategory->setCurrentIndex(history->cmbCategory->findData(int(Xelo::History::ChartCategory::Fan)));
        history->cmbRange->setCurrentIndex(XeloForm::HistoryForm::LastHour);
        history->cmbEnclosure->setCurrentIndex(history->cmbEnclosure->findText("127.0.0.3 (FLEET)"));
        // Choosing entries above may already have drawn a chart. Clearing the spy makes the wait
        // below count just the drawing that Show starts.
        drawn.clear();
        QTest::mouseClick(history->btnShow, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!drawn.isEmpty(), 30000);
        QStringList lines;
        for (QLineSeries *l : history->sensorSeries()) {
            lines << l->name();
        }
        QVERIFY2(lines.join(',').contains("FAN1") && lines.join(',').contains("FAN2") && lines.join(',').contains("FAN3"),
                 qPrintable(lines.join(',')));
        QStringList lanes;
        // Sensor values are line series and states are scatter series, so the failed fan's lane is
        // looked for among the latter.
        for (QScatterSeries *st : history->stateSeries())
            lanes << st->name();
        QVERIFY2(lanes.join(',').contains("FAN2"), qPrintable(lanes.join(',')));
        // The pointer is tested first, as a chart without alerts may have no such series.
        QVERIFY(history->alertSeries() && history->alertSeries()->count() >= 1);
        QVERIFY2(history->alertToolTip(0).contains("XeloFanFailed FAN2"), qPrintable(history->alertToolTip(0)));
        QVERIFY(history->exportCsv(QStringLiteral("fan.csv")));
        QVERIFY(readFile(QStringLiteral("fan.csv")).contains("fail"));
    }

    void prometheusDownLeavesMonitor()
    {
        WorkDir dir;
        // Written before the console is made, so that the window finds the address in its list at
        // start.
        QVERIFY(writeFile(QStringLiteral("IPList.txt"), "127.0.0.2"));
        auto console = fleetConsole();
        XeloForm::Form1 &w = *console->window;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.labFleetState->text().startsWith(QStringLiteral("Fleet: Prometheus: connection failed:")),
                                 30000);
        // ... and one problem row that says so.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(w.problemsPanel->model()->rows().begin(), w.problemsPanel->model()->rows().end(),
                                                    [](const XeloForm::ProblemsModel::Row &r) {
                                                        // For a problem of the source itself the enclosure
                                                        // field holds the server's name, not an address.
                                                        return r.problem.kind == Xelo::ProblemKind::FleetSource
                                                            && r.problem.enclosure == QLatin1String("Prometheus")
                                                            && r.problem.reading.startsWith(QLatin1String("Prometheus: connection failed:"));
                                                    }),
                                 30000);
        // The console's own monitor polls its list all the same.
        w.Monitor_Tick();
        // The tick above is called directly, so the test does not depend on the monitor's timer.
        // The longer limit leaves room for an echo and a full read over the CLI.
        QTRY_VERIFY_WITH_TIMEOUT(w.nodeHealth(QStringLiteral("127.0.0.2")).state == XeloForm::NodeHealth::State::Healthy,
                                 60000);
    }
};

// Widgets need a QApplication, so the GUI form of the macro is used, unlike in the engine's
// stages.
QTEST_MAIN(TestFleetWindow)
#include "tst_fleetwindow.moc"
