/*
 * Drives the fleet poller against a running Prometheus and Alertmanager and checks the snapshots
 * it derives from their answers. A stage builds a Poller, starts it with the addresses from the
 * environment and spins the event loop until a callback has filled a std::optional. The stages are
 * not independent: silenceFanAlert leaves the silence's ID in the state file, and expireSilence
 * reads it. They also need the servers in different states, since fleetMatchesRack wants
 * Prometheus answering and prometheusDown wants it gone, so the whole class cannot pass in one run
 * while the servers stay as they are.
 */
#include "fleet/fleetpoller.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QtTest>

#include <optional>

using namespace Xelo::Fleet;
using State = Enclosure::State;

// Stages of the fleet view's end-to-end test, each run by fleet_view.py
// between its own steps: XELO_FLEET_PROMETHEUS and XELO_FLEET_ALERTMANAGER
// name the engine's servers, XELO_FLEET_STATE a file the stages share.
namespace {

QString env(const char *name)
{
    return QProcessEnvironment::systemEnvironment().value(QLatin1String(name));
}

Settings engine()
{
    Settings s;
    s.prometheus.base = QUrl(env("XELO_FLEET_PROMETHEUS"));
    // With no Alertmanager address set, the base keeps its default instead of a URL made from an
    // empty text.
    if (!env("XELO_FLEET_ALERTMANAGER").isEmpty())
        s.alertmanager.base = QUrl(env("XELO_FLEET_ALERTMANAGER"));
    return s;
}

// One round of the poller, as the window gets it.
std::optional<Snapshot> oneRound(Poller &poller, const Settings &settings)
{
    std::optional<Snapshot> got;
    poller.start(settings, [&](const Snapshot &s) { got = s; }, 3600 * 1000);
    // qWaitFor runs the event loop, without which no network reply would arrive. No snapshot in
    // time gives nullopt, which the callers' QVERIFY turns into a failure.
    if (!QTest::qWaitFor([&] { return got.has_value(); }, 3 * kRequestTimeoutMs))
        return std::nullopt;
    poller.stop();
    return got;
}

void keep(const QByteArray &text)
{
    QFile f(env("XELO_FLEET_STATE"));
    // A short write counts as a failure too. qFatal ends the process, so the stage cannot pass
    // with a missing or cut-off ID.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("state file not written");
}

QByteArray kept()
{
    QFile f(env("XELO_FLEET_STATE"));
    // A file that cannot be opened reads as empty, which expireSilence rejects before it asks the
    // server for anything.
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

} // namespace

class TestFleetEngine final : public QObject
{
    Q_OBJECT

private slots:
    // The rack of fleet_view.py, as the fleet view derives it.
    void fleetMatchesRack()
    {
        // Declared before the poller, so it is destroyed after it and the pointer the poller holds
        // stays valid.
        QObject receiver;
        Poller poller(&receiver);
        const std::optional<Snapshot> s = oneRound(poller, engine());
        QVERIFY(s);
        QVERIFY2(s->prometheusError.isEmpty(), qPrintable(s->prometheusError));
        QVERIFY2(s->alertmanagerError.isEmpty(), qPrintable(s->alertmanagerError));
        QMap<QString, State> states;
        QMap<QString, QStringList> checks;
        for (const Enclosure &e : s->enclosures) {
            states.insert(e.address, e.state);
            checks.insert(e.address, e.failedChecks);
        }
        const QMap<QString, State> expected{
            {"127.0.0.2", State::Healthy},     {"127.0.0.3", State::Alerting}, {"127.0.0.4", State::Alerting},
            {"127.0.0.5", State::Silent},      {"127.0.0.6", State::LoginFailed}, {"127.0.0.7", State::Refused},
            {"127.0.0.8", State::Absent},
        };
        // Comparing whole maps keyed by address ignores the order of the enclosures, and fails on
        // an unexpected eighth address as well as on a missing one.
        QCOMPARE(states, expected);
        QCOMPARE(checks.value("127.0.0.3"), QStringList{"fan"});
        QCOMPARE(checks.value("127.0.0.4"), QStringList{"power"});
        QStringList fanAlerts;
        for (const Alert &a : s->alerts) {
            if (a.instance() == QLatin1String("127.0.0.3"))
                fanAlerts << a.name();
        }
        QCOMPARE(fanAlerts, QStringList{"XeloFanFailed"});
    }

    void silenceFanAlert()
    {
        QObject receiver;
        Poller poller(&receiver);
        // start() comes first because it hands the poller the servers' addresses; createSilence
        // takes none. The snapshots are of no interest here.
        poller.start(engine(), [](const Snapshot &) {}, 3600 * 1000);
        // The outer optional tells "no answer yet" from an answer; in the pair, an empty second
        // text means success.
        std::optional<QPair<QString, QString>> done;
        poller.createSilence({Matcher{"alertname", "XeloFanFailed"}, Matcher{"instance", "127.0.0.3"}},
                             QDateTime::currentDateTimeUtc().addSecs(86400), QStringLiteral("operator"),
                             QStringLiteral("new fan ordered"), [&](QString id, QString error) { done = qMakePair(id, error); });
        QTRY_VERIFY_WITH_TIMEOUT(done.has_value(), 3 * kRequestTimeoutMs);
        QVERIFY2(done->second.isEmpty(), qPrintable(done->second));
        QVERIFY(!done->first.isEmpty());
        // The state file's format: the silence's ID on the first line, its creator on the second.
        keep(done->first.toUtf8() + "\noperator");

        // The next round shows the alert silenced, by that silence.
        const std::optional<Snapshot> s = oneRound(poller, engine());
        QVERIFY(s);
        bool silenced = false;
        for (const Alert &a : s->alerts) {
            if (a.name() == QLatin1String("XeloFanFailed"))
                silenced = a.silencedBy.contains(done->first);
        }
        QVERIFY(silenced);
    }

    void expireSilence()
    {
        const QString id = QString::fromUtf8(kept().split('\n').value(0));
        QVERIFY(!id.isEmpty());
        QObject receiver;
        Poller poller(&receiver);
        poller.start(engine(), [](const Snapshot &) {}, 3600 * 1000);
        std::optional<QString> error;
        poller.expireSilence(id, [&](QString e) { error = e; });
        QTRY_VERIFY_WITH_TIMEOUT(error.has_value(), 3 * kRequestTimeoutMs);
        QVERIFY2(error->isEmpty(), qPrintable(*error));
        const std::optional<Snapshot> s = oneRound(poller, engine());
        QVERIFY(s);
        // Alertmanager goes on listing an expired silence for a while, so this holds when the
        // snapshot leaves such silences out.
        for (const Silence &silence : s->silences)
            QVERIFY(silence.id != id);
    }

    // Prometheus stopped: one line that says so; Alertmanager still answers.
    void prometheusDown()
    {
        QObject receiver;
        Poller poller(&receiver);
        const std::optional<Snapshot> s = oneRound(poller, engine());
        QVERIFY(s);
        QVERIFY2(s->prometheusError.startsWith(QStringLiteral("Prometheus: connection failed:")),
                 qPrintable(s->prometheusError));
        QVERIFY(s->enclosures.isEmpty());
        QVERIFY2(s->alertmanagerError.isEmpty(), qPrintable(s->alertmanagerError));
    }

    void historyFromPrometheus()
    {
        QObject receiver;
        Poller poller(&receiver);
        poller.start(engine(), [](const Snapshot &) {}, 3600 * 1000);
        std::optional<Parsed<QList<Series>>> got;
        const QDateTime end = QDateTime::currentDateTimeUtc();
        // The last 300 s in steps of 5 s: at most 61 points a series, both ends included.
        poller.queryRange(QStringLiteral("xelo_fan_speed_rpm{instance=\"127.0.0.2\"}"), end.addSecs(-300), end, 5,
                          [&](Parsed<QList<Series>> p) { got = p; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 3 * kRequestTimeoutMs);
        QVERIFY2(got->value, qPrintable(got->error));
        // One series for each of the enclosure's three fans.
        QCOMPARE(got->value->size(), 3);
        for (const Series &s : *got->value)
            QVERIFY(!s.points.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFleetEngine)
#include "tst_fleetengine.moc"
