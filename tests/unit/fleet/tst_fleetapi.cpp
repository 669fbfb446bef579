/*
 * Feeds fixture answers and small handwritten JSON texts to the Prometheus and Alertmanager
 * parsers and checks what comes out, without any network. Each parser returns a Parsed, which
 * carries either a value or an error text; valueOf() unwraps those that must succeed. Parsed
 * answers are collected in an Inputs, from which deriveFleet() makes the list of enclosures with
 * their states. The remaining tests cover the opposite direction, building a silence request and
 * quoting label values.
 */
#include "fleetfixtures.h"
#include "fleet/fleetapi.h"
#include "fleet/fleetstate.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Xelo::Fleet;
using State = Enclosure::State;

// Needed for State to serve as a test column, since addColumn and QFETCH look types up by their
// meta-type. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Xelo::Fleet::Enclosure::State)

namespace {

// For answers that must parse. A failure ends the whole test program through qFatal, not just the
// current row, so tests that expect a refusal look at value directly.
template<typename T>
T valueOf(const Parsed<T> &p)
{
    if (!p.value)
        qFatal("parse failed: %s", qPrintable(p.error));
    return *p.value;
}

// Parses the fixtures afresh on each call. Only targets of the job "xelo" are taken, and one
// unreadable fixture aborts the run.
Inputs recordedInputs()
{
    Inputs in;
    in.targets = valueOf(parseTargets(fleetFixture("targets"), QStringLiteral("xelo")));
    in.probeSuccess = valueOf(parseVector(fleetFixture("probe_success")));
    in.failedStages = valueOf(parseVector(fleetFixture("stage")));
    in.failedChecks = valueOf(parseVector(fleetFixture("checks")));
    in.info = valueOf(parseVector(fleetFixture("info")));
    in.alerts = valueOf(parseAlerts(fleetFixture("alerts-silenced")));
    return in;
}

// The three values are inserted as they are, so they must not contain quotes or backslashes.
// lastError is present whatever the health, even for a target that is "up".
QByteArray targetsJson(const QString &health, const QString &lastScrape, const QString &job = QStringLiteral("xelo"))
{
    return QStringLiteral(R"({"status":"success","data":{"activeTargets":[{"labels":{"instance":"10.0.0.1","job":"%1"},)"
                          R"("health":"%2","lastScrape":"%3","lastError":"server returned HTTP status 500"}]}})")
        .arg(job, health, lastScrape)
        .toUtf8();
}

} // namespace

class TestFleetApi final : public QObject
{
    Q_OBJECT

private slots:
    // The last three rows carry an alert and are still not Alerting: a failed probe decides the
    // state first. Alerting is for an enclosure that answered but has a failed check.
    void recordedRackDerivesEachState_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<State>("state");
        QTest::addColumn<QStringList>("checks");
        QTest::addColumn<QStringList>("alerts");
        QTest::newRow("healthy") << "127.0.0.2" << State::Healthy << QStringList{} << QStringList{};
        QTest::newRow("fan failed") << "127.0.0.3" << State::Alerting << QStringList{"fan"} << QStringList{"XeloFanFailed"};
        QTest::newRow("supply failed") << "127.0.0.4" << State::Alerting << QStringList{"power"}
                                       << QStringList{"XeloPowerSupplyFailed"};
        QTest::newRow("silent") << "127.0.0.5" << State::Silent << QStringList{} << QStringList{"XeloEnclosureUnreachable"};
        QTest::newRow("login refused") << "127.0.0.6" << State::LoginFailed << QStringList{} << QStringList{"XeloLoginRefused"};
        QTest::newRow("refused") << "127.0.0.7" << State::Refused << QStringList{} << QStringList{"XeloEnclosureUnreachable"};
    }
    void recordedRackDerivesEachState()
    {
        QFETCH(QString, address);
        QFETCH(State, state);
        QFETCH(QStringList, checks);
        QFETCH(QStringList, alerts);
        const QList<Enclosure> fleet = deriveFleet(recordedInputs());
        QCOMPARE(fleet.size(), 6);
        const auto it = std::find_if(fleet.begin(), fleet.end(), [&](const Enclosure &e) { return e.address == address; });
        // Guards the dereferences below against an address missing from the fleet.
        QVERIFY(it != fleet.end());
        QCOMPARE(it->state, state);
        QCOMPARE(it->failedChecks, checks);
        QCOMPARE(it->alerts, alerts);
        QVERIFY(it->lastProbe.isValid());
        // Only the rows whose probe got through have their model checked.
        if (state == State::Healthy || state == State::Alerting)
            QCOMPARE(it->model, QStringLiteral("XE-4200"));
    }

    void fleetIsInAddressOrder()
    {
        Inputs in;
        for (const char *a : {"127.0.0.10", "127.0.0.9", "enclosure-b", "127.0.0.2"})
            in.targets.append(Target{QString::fromLatin1(a), QStringLiteral("up"), {}, {}});
        QStringList order;
        for (const Enclosure &e : deriveFleet(in))
            order << e.address;
        QCOMPARE(order, (QStringList{"127.0.0.2", "127.0.0.9", "127.0.0.10", "enclosure-b"}));
    }

    // A target Prometheus has not scraped yet, and one whose exporter gave no
    // answer, are not an enclosure that failed.
    void targetsWithoutProbe_data()
    {
        QTest::addColumn<QString>("health");
        QTest::addColumn<QString>("lastScrape");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("probed");
        // The year 1 timestamp is how Prometheus writes "no scrape yet". It has to become an
        // invalid lastProbe, not a date two thousand years ago.
        QTest::newRow("never scraped") << "unknown" << "0001-01-01T00:00:00Z" << State::NotProbed << false;
        QTest::newRow("exporter did not answer") << "down" << "2027-01-03T12:13:52.6Z" << State::NotScraped << true;
    }
    void targetsWithoutProbe()
    {
        QFETCH(QString, health);
        QFETCH(QString, lastScrape);
        QFETCH(State, state);
        QFETCH(bool, probed);
        Inputs in;
        // Only targets is filled, so the state has to follow from health and last scrape alone,
        // with no probe result to go by.
        in.targets = valueOf(parseTargets(targetsJson(health, lastScrape), QStringLiteral("xelo")));
        const QList<Enclosure> fleet = deriveFleet(in);
        QCOMPARE(fleet.size(), 1);
        QCOMPARE(fleet[0].state, state);
        QCOMPARE(fleet[0].lastProbe.isValid(), probed);
        // The text comes from lastError in targetsJson(), so the user sees the reason Prometheus
        // gave.
        if (state == State::NotScraped)
            QCOMPARE(fleet[0].detail, QStringLiteral("server returned HTTP status 500"));
    }

    void targetsOfOtherJobsLeftOut()
    {
        // An answer whose targets all belong to another job is valid and empty: value is set and
        // holds no targets, unlike the refusals in foreignAnswersRefused.
        const Parsed<QList<Target>> t = parseTargets(targetsJson("up", "2027-01-03T12:00:00Z", "node"), QStringLiteral("xelo"));
        QVERIFY(t.value);
        QVERIFY(t.value->isEmpty());
        QCOMPARE(valueOf(parseTargets(fleetFixture("targets"), QStringLiteral("other"))).size(), 0);
    }

    // Several stages can share a state: reply and timeout both mean Silent. An overload maps to
    // NotProbed, so it is not counted as a failure of the enclosure.
    void stagesAsStates_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<State>("state");
        QTest::newRow("echo") << "echo" << State::Absent;
        QTest::newRow("connect") << "connect" << State::Refused;
        QTest::newRow("login") << "login" << State::LoginFailed;
        QTest::newRow("reply") << "reply" << State::Silent;
        QTest::newRow("timeout") << "timeout" << State::Silent;
        QTest::newRow("overload") << "overload" << State::NotProbed;
    }
    void stagesAsStates()
    {
        QFETCH(QString, stage);
        QFETCH(State, state);
        QCOMPARE(stateOfStage(stage), state);
    }

    // What is not the API's answer is named, never taken for an empty fleet.
    void foreignAnswersRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("an HTML page") << QByteArray("<html><body>Grafana</body></html>") << "not a Prometheus";
        QTest::newRow("empty") << QByteArray() << "not a Prometheus";
        QTest::newRow("other JSON") << QByteArray(R"({"hello":"world"})") << "not a Prometheus";
        QTest::newRow("an array") << QByteArray("[]") << "not a Prometheus";
        // A genuine error answer is told apart from foreign content, and the server's own error
        // text is passed on.
        QTest::newRow("query error") << QByteArray(R"({"status":"error","errorType":"bad_data","error":"parse error"})")
                                     << "Prometheus refused the query: parse error";
        // The status alone is not enough: without activeTargets the answer is refused, where an
        // empty list would look like a fleet with no enclosures.
        QTest::newRow("no targets") << QByteArray(R"({"status":"success","data":{}})") << "not a Prometheus";
    }
    void foreignAnswersRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        const Parsed<QList<Target>> t = parseTargets(body, QStringLiteral("xelo"));
        QVERIFY(!t.value);
        QVERIFY2(t.error.contains(error), qPrintable(t.error));
        // Leaves out the "no targets" row, which is about the targets answer only; all other
        // bodies must be refused by the vector and matrix parsers as well.
        if (!body.startsWith("{\"status\":\"success\"")) {
            QVERIFY(!parseVector(body).value);
            QVERIFY(!parseMatrix(body).value);
        }
    }

    void alertmanagerAnswersMustBeArrays()
    {
        // The third body is an array, but its element lacks the expected fields, and that one
        // element is enough to refuse the whole answer.
        for (const QByteArray &body : {QByteArray("{}"), QByteArray("<html/>"), QByteArray(R"([{"nolabels":1}])")}) {
            QVERIFY(!parseAlerts(body).value);
            QVERIFY(!parseSilences(body).value);
        }
        QVERIFY(!parseSilenceId("{}").value);
        // An empty array is a proper answer meaning no alerts, so it must not be reported as an
        // error.
        QCOMPARE(valueOf(parseAlerts("[]")).size(), 0);
    }

    void silencedAlertAndItsSilence()
    {
        const QList<Alert> alerts = valueOf(parseAlerts(fleetFixture("alerts-silenced")));
        const auto fan = std::find_if(alerts.begin(), alerts.end(), [](const Alert &a) { return a.name() == "XeloFanFailed"; });
        QVERIFY(fan != alerts.end());
        QCOMPARE(fan->instance(), QStringLiteral("127.0.0.3"));
        QCOMPARE(fan->state, QStringLiteral("suppressed"));
        QCOMPARE(fan->summary, QStringLiteral("Enclosure 127.0.0.3: FAN2 failed"));
        QVERIFY(fan->startsAt.isValid());
        // The id from the creation answer must turn up both in the alert's silencedBy and in the
        // list of silences, so these three fixtures have to be replaced together.
        const QString id = valueOf(parseSilenceId(fleetFixture("silence-created")));
        QCOMPARE(fan->silencedBy, QStringList{id});

        const QList<Silence> silences = valueOf(parseSilences(fleetFixture("silences")));
        QCOMPARE(silences.size(), 1);
        QCOMPARE(silences[0].id, id);
        QCOMPARE(silences[0].state, QStringLiteral("active"));
        QCOMPARE(silences[0].createdBy, QStringLiteral("op"));
        QCOMPARE(silences[0].matchers.size(), 2);
        // Matchers are read by position, so their order in the answer must be kept.
        QCOMPARE(silences[0].matchers[1].name, QStringLiteral("instance"));
        QCOMPARE(silences[0].matchers[1].value, QStringLiteral("127.0.0.3"));
        QVERIFY(silences[0].endsAt > silences[0].startsAt);
    }

    void silenceBodyCarriesEveryField()
    {
        const QDateTime start = QDateTime::fromString("2027-01-03T12:00:00Z", Qt::ISODate);
        // The address contains a quote to show that values are escaped: the body must still parse
        // as JSON and give back the same text. 86400 seconds are one day, hence the end on 4
        // January at the same hour.
        const QByteArray body = silenceBody({Matcher{"alertname", "XeloFanFailed"}, Matcher{"instance", "10.0.0.\"1"}}, start,
                                            start.addSecs(86400), "operator", "new fan ordered");
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        QCOMPARE(o.value("createdBy").toString(), QStringLiteral("operator"));
        QCOMPARE(o.value("comment").toString(), QStringLiteral("new fan ordered"));
        QCOMPARE(o.value("startsAt").toString(), QStringLiteral("2027-01-03T12:00:00.000Z"));
        QCOMPARE(o.value("endsAt").toString(), QStringLiteral("2027-01-04T12:00:00.000Z"));
        const QJsonObject m = o.value("matchers").toArray().at(1).toObject();
        QCOMPARE(m.value("value").toString(), QStringLiteral("10.0.0.\"1"));
        // Together these two flags ask for an exact match, so the dots in an address are not taken
        // as regular expression wildcards.
        QCOMPARE(m.value("isRegex").toBool(), false);
        QCOMPARE(m.value("isEqual").toBool(), true);
    }

    // The order of escaping matters. If backslashes were doubled after quotes, a"b would first
    // become a\"b and then a\\"b, which ends the literal too early.
    void labelValuesQuoted_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "xelo" << "\"xelo\"";
        QTest::newRow("quote") << "a\"b" << "\"a\\\"b\"";
        QTest::newRow("backslash") << "a\\b" << "\"a\\\\b\"";
        QTest::newRow("newline") << "a\nb" << "\"a\\nb\"";
    }
    void labelValuesQuoted()
    {
        QFETCH(QString, value);
        QFETCH(QString, literal);
        QCOMPARE(quoted(value), literal);
    }

    void rangeAnswerAsSeries()
    {
        const QList<Series> series = valueOf(parseMatrix(fleetFixture("range")));
        QCOMPARE(series.size(), 3);
        QCOMPARE(series[1].labels.value("fan"), QStringLiteral("FAN2"));
        QCOMPARE(series[1].points.size(), 1);
        QCOMPARE(series[1].points[0].second, 4150.0);
        // Points hold milliseconds since the epoch, while Prometheus sends seconds with a
        // fraction: 1798978439.75 becomes 1798978439750. That exceeds 32 bits, hence qint64.
        QCOMPARE(series[1].points[0].first, qint64(1798978439750));
        // An instant answer is not a range.
        QVERIFY(!parseMatrix(fleetFixture("probe_success")).value);
    }
};

QTEST_GUILESS_MAIN(TestFleetApi)
#include "tst_fleetapi.moc"
