// The "Fleet..." dialog, opened through the real menu: the Test button against
// loopback servers that answer as Prometheus does (or do not), validation, and
// what OK stores: the settings in the file, the passwords only in the
// credential store.
#include "fleetfixtures.h"
#include "closedport.h"
#include "uitestsupport.h"

#include "fleetform.h"
#include "httppeer.h"

#include "config/confxml.h"
#include "config/guiconf.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using XeloForm::FleetForm;

// Each test opens the dialog from a Console's menu and works on it in the callback given to
// withModal(). Results are then read from outside the dialog: GUIConf, the credential store, the
// written file or the recorded message boxes. GUIConf objects share their settings, so one made in
// a test sees what the dialog stored.
class TestFleetForm final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so that a row does not start
    // with the settings of the one before.
    void init() { resetProcessState(); }

    void testButtonNamesTheAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        // The last column is the start of the expected label, not necessarily all of it.
        QTest::newRow("Prometheus") << 200 << fleetFixture("targets") << "Prometheus answered: 6 enclosures";
        QTest::newRow("401") << 401 << QByteArray() << "Prometheus: 401 Unauthorized: check the user and password";
        // A 200 status alone is not enough: the body must also be a JSON object.
        QTest::newRow("not a Prometheus") << 200 << QByteArray("<html>Welcome</html>")
                                          << "Prometheus: not a Prometheus or Alertmanager answer (no JSON object)";
        // Status 0 is not sent by any server; it tells the test to use a closed port. The expected
        // text stops at the colon because the error text after it can differ between systems.
        QTest::newRow("nothing listens") << 0 << QByteArray() << "Prometheus: connection failed:";
    }
    void testButtonNamesTheAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        HttpPeer peer([&](QTcpSocket *s) { httpAnswer(s, status, body); });
        // For status 0 the peer still exists, but the dialog is given a port where nothing
        // listens.
        const QString url = status ? peer.url().toString() : QStringLiteral("http://127.0.0.1:%1").arg(closedTcpPort());
        Console console;
        QString label;
        QVERIFY(withModal<FleetForm>([&] { console->fleetToolStripMenuItem->trigger(); },
                                     [&](FleetForm *d) {
                                         QTest::keyClicks(d->txtPrometheusUrl, url);
                                         // The click runs its handler before it returns. The wait
                                         // below relies on the handler having set the asking text
                                         // by then, since any other text ends the wait at once.
                                         QTest::mouseClick(d->btnTest, Qt::LeftButton);
                                         // The window goes on while Prometheus is asked.
                                         QVERIFY(QTest::qWaitFor([&] { return d->labTest->text() != "Asking Prometheus..."; },
                                                                 20000));
                                         // A failed QVERIFY in the callback leaves only the
                                         // callback. The label then stays empty and the check
                                         // after it fails too.
                                         label = d->labTest->text();
                                     }));
        QVERIFY2(label.startsWith(shown), qPrintable(label));
        QVERIFY(Xelo::GUIConf().fleetPrometheusUrl().isEmpty()); // Test stores nothing
    }

    void okStoresSettingsAndSecretsApart()
    {
        WorkDir dir;
        QVERIFY(dir.isValid());
        Console console;
        QVERIFY(withModal<FleetForm>([&] { console->fleetToolStripMenuItem->trigger(); },
                                     [&](FleetForm *d) {
                                         QTest::keyClicks(d->txtPrometheusUrl, "https://prometheus.example:9090");
                                         QTest::keyClicks(d->txtPrometheusUser, "viewer");
                                         QTest::keyClicks(d->txtPrometheusPassword, "prom-secret");
                                         QTest::keyClicks(d->txtAlertmanagerUrl, "http://127.0.0.1:9093");
                                         QTest::keyClicks(d->txtJob, "xelo-site-b");
                                         // Enter is OK.
                                         QTest::keyClick(d->txtJob, Qt::Key_Return);
                                         // Still inside the callback: a refused OK would have left
                                         // the dialog open here.
                                         QVERIFY(!d->isVisible());
                                     }));
        // A new object, not one the dialog was given, so these values come from the shared
        // settings.
        const Xelo::GUIConf conf;
        QCOMPARE(conf.fleetPrometheusUrl(), QStringLiteral("https://prometheus.example:9090"));
        QCOMPARE(conf.fleetPrometheusUser(), QStringLiteral("viewer"));
        // The password is held in memory as well as in the store; the checks on the file below
        // show that it is not written there.
        QCOMPARE(conf.fleetPrometheusPassword(), QStringLiteral("prom-secret"));
        QCOMPARE(conf.fleetAlertmanagerUrl(), QStringLiteral("http://127.0.0.1:9093"));
        QCOMPARE(conf.fleetJob(), QStringLiteral("xelo-site-b"));
        QCOMPARE(console.store->readSecret(XeloForm::CredentialStore::kFleetPrometheusPasswordKey).secret,
                 QStringLiteral("prom-secret"));
        // No Alertmanager login: the store is not asked for one.
        QCOMPARE(console.store->readSecret(XeloForm::CredentialStore::kFleetAlertmanagerPasswordKey).status,
                 XeloForm::CredentialStore::Status::NotFound);

        QString error;
        Xelo::WriteConfXml();
        const QByteArray file = readFile(QStringLiteral("xeloguiconf.xml"));
        // The exact bytes fix the order, the CRLF line ends and the place of the block, last in
        // SETTING. Fields left empty, such as the CA file and the Alertmanager user, have no
        // element.
        QVERIFY(file.contains("</EVENT>\r\n<FLEET>\r\n<PROMETHEUS_URL>https://prometheus.example:9090</PROMETHEUS_URL>\r\n"
                              "<PROMETHEUS_USER>viewer</PROMETHEUS_USER>\r\n"
                              "<ALERTMANAGER_URL>http://127.0.0.1:9093</ALERTMANAGER_URL>\r\n"
                              "<FLEET_JOB>xelo-site-b</FLEET_JOB>\r\n</FLEET>\r\n</SETTING>"));
        // Searches the whole file, not just the FLEET block.
        QVERIFY(!file.contains("prom-secret"));

        // Read back as it was written; the password only from the store.
        Xelo::GUIConf::resetToDefaults();
        // The reset has emptied the settings in memory, so the values checked next can come only
        // from the file.
        QVERIFY2(Xelo::ReadConfXml(&error), qPrintable(error));
        QCOMPARE(Xelo::GUIConf().fleetPrometheusUser(), QStringLiteral("viewer"));
        QCOMPARE(Xelo::GUIConf().fleetJob(), QStringLiteral("xelo-site-b"));
        // Reading the file does not bring the password back.
        QVERIFY(Xelo::GUIConf().fleetPrometheusPassword().isEmpty());
    }

    // The default job is no setting of its own, and the held password shows
    // only as "(saved)": an OK with the field left empty keeps it.
    void defaultJobAndSavedPassword()
    {
        // Filled before the dialog opens, so that it finds a saved password. The same object is
        // read again at the end and sees what OK changed.
        Xelo::GUIConf conf;
        conf.setFleetPrometheusUrl(QStringLiteral("http://127.0.0.1:9090"));
        conf.setFleetPrometheusUser(QStringLiteral("viewer"));
        conf.setFleetPrometheusPassword(QStringLiteral("held"));
        Console console;
        QVERIFY(withModal<FleetForm>([&] { console->fleetToolStripMenuItem->trigger(); },
                                     [&](FleetForm *d) {
                                         QVERIFY(d->txtPrometheusPassword->text().isEmpty());
                                         QCOMPARE(d->txtPrometheusPassword->placeholderText(), QStringLiteral("(saved)"));
                                         QCOMPARE(d->txtJob->text(), QString());
                                         // Typing the default name must have the same result as
                                         // leaving the field empty.
                                         QTest::keyClicks(d->txtJob, "xelo");
                                         QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                     }));
        // Stricter than isEmpty(): neither "xelo" nor an empty string may have been stored, the
        // job must be unset.
        QVERIFY(conf.fleetJob().isNull());
        QCOMPARE(conf.fleetPrometheusPassword(), QStringLiteral("held"));
    }

    void refusedFields_data()
    {
        QTest::addColumn<QString>("prometheus");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("alertmanager");
        QTest::addColumn<QString>("box");
        // Each row has a single fault and is otherwise acceptable, so exactly one message is
        // expected whatever the order of the dialog's checks.
        QTest::newRow("not http") << "ftp://x:21" << "" << "" << ""
                                  << "Please insert the Prometheus URL as http://host:port or https://host:port.";
        QTest::newRow("CA file missing") << "https://x:9090" << "/nonexistent/ca.pem" << "" << ""
                                         << "Please insert an existing CA file for Prometheus.";
        QTest::newRow("user without password") << "https://x:9090" << "" << "viewer" << ""
                                               << "Please insert the Prometheus password.";
        QTest::newRow("Alertmanager alone") << "" << "" << "" << "http://127.0.0.1:9093"
                                            << "Please insert the Prometheus URL.";
    }
    void refusedFields()
    {
        QFETCH(QString, prometheus);
        QFETCH(QString, caFile);
        QFETCH(QString, user);
        QFETCH(QString, alertmanager);
        QFETCH(QString, box);
        Console console;
        bool open = false;
        QVERIFY(withModal<FleetForm>([&] { console->fleetToolStripMenuItem->trigger(); },
                                     [&](FleetForm *d) {
                                         d->txtPrometheusUrl->setText(prometheus);
                                         d->txtPrometheusCaFile->setText(caFile);
                                         // No column fills the password field. It stays empty,
                                         // which the "user without password" row depends on.
                                         d->txtPrometheusUser->setText(user);
                                         d->txtAlertmanagerUrl->setText(alertmanager);
                                         QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                         // Read right after the click, while the callback still
                                         // has the dialog. As the flag starts as false, a callback
                                         // that never gets here fails the test as well.
                                         open = d->isVisible();
                                     }));
        QVERIFY(open);
        // Compares the whole list, so a second box would fail the test too.
        QCOMPARE(console.boxes->texts(), QStringList{box});
        QVERIFY(Xelo::GUIConf().fleetPrometheusUrl().isNull());
    }
};

QTEST_MAIN(TestFleetForm)
#include "tst_fleetform.moc"
