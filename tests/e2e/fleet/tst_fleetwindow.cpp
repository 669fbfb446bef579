#include "uitestsupport.h"

#include "fleetview.h"

#include "config/guiconf.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QTabWidget>
#include <QTreeWidget>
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
    for (int i = 0; i < w.ipListTree->topLevelItemCount(); ++i) {
        if (XeloForm::FleetView::isRoot(w.ipListTree->topLevelItem(i)))
            return w.ipListTree->topLevelItem(i);
    }
    return nullptr;
}

QTreeWidgetItem *node(QTreeWidgetItem *root, const QString &address)
{
    for (int i = 0; root && i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == address)
            return root->child(i);
    }
    return nullptr;
}

} // namespace

class TestFleetWindow final : public QObject
{
    Q_OBJECT

private slots:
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
            QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(tip); }),
                     qPrintable(address + ": " + n->toolTip(0)));
            QVERIFY(!n->icon(0).isNull());
        }
        QVERIFY(node(root, "127.0.0.3")->toolTip(0).contains(QStringLiteral("XeloFanFailed")));
        QVERIFY(node(root, "127.0.0.2")->toolTip(0).contains(QStringLiteral("Model: XE-4200")));

        // The filter by address, then by model.
        QTest::keyClicks(w.txtFleetFilter, "0.0.3");
        QStringList shown;
        for (int i = 0; i < root->childCount(); ++i) {
            if (!root->child(i)->isHidden())
                shown << root->child(i)->text(0);
        }
        QCOMPARE(shown, QStringList{"127.0.0.3"});
        w.txtFleetFilter->clear();
        QTest::keyClicks(w.txtFleetFilter, "xe-4200");
        shown.clear();
        for (int i = 0; i < root->childCount(); ++i) {
            if (!root->child(i)->isHidden())
                shown << root->child(i)->text(0);
        }
        QCOMPARE(shown, (QStringList{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
        w.txtFleetFilter->clear();

        // A fleet node opens the six tabs over its own CLI.
        w.ipListTree->setCurrentItem(node(root, "127.0.0.3"));
        QCOMPARE(w.labConIp->text(), QStringLiteral("127.0.0.3"));
        QCOMPARE(pageNames(w), (QStringList{"devTab", "phyTab", "tempTab", "fanTab", "powerTab", "voltageTab"}));
        QTRY_COMPARE_WITH_TIMEOUT(w.labXeloGuiStatus->text(), QStringLiteral("UG: Ready"), 30000);
        QCOMPARE(w.labModel2->text(), QStringLiteral("XE-4200"));

        // The FLEET root starts no overview of its own.
        w.ipListTree->setCurrentItem(root);
        QCOMPARE(w.labXeloGuiStatus->text(), QStringLiteral("FLEET: 7 enclosures watched by Prometheus"));
    }

    void prometheusDownLeavesMonitor()
    {
        WorkDir dir;
        QVERIFY(writeFile(QStringLiteral("IPList.txt"), "127.0.0.2"));
        auto console = fleetConsole();
        XeloForm::Form1 &w = *console->window;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.labFleetState->text().startsWith(QStringLiteral("Fleet: Prometheus: connection failed:")),
                                 30000);
        // The console's own monitor polls its list all the same.
        w.Monitor_Tick();
        QTRY_VERIFY_WITH_TIMEOUT(w.nodeHealth(QStringLiteral("127.0.0.2")).state == XeloForm::NodeHealth::State::Healthy,
                                 60000);
    }
};

QTEST_MAIN(TestFleetWindow)
#include "tst_fleetwindow.moc"
