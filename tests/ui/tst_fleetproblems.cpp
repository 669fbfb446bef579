// The fleet view's rows of the Problems list from Alertmanager's recorded
// answers: one per alert with its kind, element, since and silence; a source
// that does not answer is one row and does not empty the alerts' rows.
#include "fleetfixtures.h"
#include "fleethistory.h"
#include "fleetproblems.h"
#include "problemsmodel.h"

#include <QFile>
#include <QTest>

using namespace XeloForm;
using Xelo::ProblemKind;

// QTest carries this enumeration through a data column, which works by way of the meta type
// system; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Xelo::ProblemKind)

namespace {

// Builds a snapshot in which Alertmanager answered: both recordings are parsed and neither error
// text is set. The two fixtures have to fit together, because the first data row below expects a
// silence on one of the alerts.
Xelo::Fleet::Snapshot recordedSnapshot()
{
    Xelo::Fleet::Snapshot s;
    s.alertmanagerSet = true;
    s.alerts = *Xelo::Fleet::parseAlerts(fleetFixture("alerts-silenced")).value;
    s.silences = *Xelo::Fleet::parseSilences(fleetFixture("silences")).value;
    s.at = QDateTime::currentDateTimeUtc();
    return s;
}

// Returns the first row that matches both texts, or nullptr. The pointer leads into the caller's
// list, so that list has to stay alive and unchanged while the result is used.
const ProblemsModel::Row *find(const QList<ProblemsModel::Row> &rows, const QString &alert, const QString &address)
{
    for (const ProblemsModel::Row &r : rows) {
        if (r.problem.rule == alert && r.problem.enclosure == address)
            return &r;
    }
    return nullptr;
}

} // namespace

// Both row tests go through rowsOf and look up single rows with find; the history test needs
// neither and works on hand-made series alone.
class TestFleetProblems final : public QObject
{
    Q_OBJECT

private slots:
    void alertsAsRows_data()
    {
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("address");
        QTest::addColumn<ProblemKind>("kind");
        QTest::addColumn<QString>("element");
        QTest::addColumn<bool>("silenced");
        QTest::newRow("fan, silenced") << "XeloFanFailed" << "127.0.0.3" << ProblemKind::Fan << "FAN2" << true;
        QTest::newRow("supply") << "XeloPowerSupplyFailed" << "127.0.0.4" << ProblemKind::Power << "PSU1" << false;
        // An alert without an element still gives a row; its element is expected to be empty.
        QTest::newRow("login") << "XeloLoginRefused" << "127.0.0.6" << ProblemKind::LoginFailed << "" << false;
    }
    void alertsAsRows()
    {
        QFETCH(QString, alert);
        QFETCH(QString, address);
        QFETCH(ProblemKind, kind);
        QFETCH(QString, element);
        QFETCH(bool, silenced);
        FleetProblems problems;
        // Kept in a named list because find returns a pointer into it.
        const QList<ProblemsModel::Row> rows = problems.rowsOf(recordedSnapshot());
        const ProblemsModel::Row *r = find(rows, alert, address);
        QVERIFY(r);
        QCOMPARE(r->source, FleetProblems::kSource);
        QCOMPARE(r->problem.kind, kind);
        QCOMPARE(r->problem.element, element);
        QVERIFY(r->since.isValid());
        QVERIFY(!r->problem.reading.isEmpty()); // the summary
        // Comparing the two booleans covers both directions: a silenced alert must carry an ID,
        // and an alert that is not silenced must carry none.
        QCOMPARE(!r->silenceId.isEmpty(), silenced);
        if (silenced)
            QVERIFY2(r->acknowledgedText.startsWith(QStringLiteral("silenced by op until ")), qPrintable(r->acknowledgedText));
        QCOMPARE(FleetProblems::matchersOf(*r).size(), 2);
        // The matchers are checked by position: the address has to be the second of exactly two.
        QCOMPARE(FleetProblems::matchersOf(*r).at(1).value, address);
    }

    void failingSourcesKeepTheAlerts()
    {
        // One object serves both calls on purpose. The failing snapshot holds no alerts of its
        // own, so the alert rows expected after it can come only from what this object kept from
        // the first call.
        FleetProblems problems;
        const int alerts = int(problems.rowsOf(recordedSnapshot()).size());
        Xelo::Fleet::Snapshot failing;
        failing.alertmanagerSet = true;
        failing.alertmanagerError = QStringLiteral("Alertmanager: no answer within 10 s");
        failing.prometheusError = QStringLiteral("Prometheus: HTTP 500");
        failing.at = QDateTime::currentDateTimeUtc();
        const QList<ProblemsModel::Row> rows = problems.rowsOf(failing);
        // The remembered alerts plus one row for Alertmanager and one for Prometheus.
        QCOMPARE(rows.size(), alerts + 2);
        // A source's row uses the same two fields as an alert's: the rule is this fixed text and
        // the enclosure is the name of the source, so find works for both.
        QVERIFY(find(rows, "answers the fleet view", "Prometheus"));
        QCOMPARE(find(rows, "answers the fleet view", "Alertmanager")->problem.reading, failing.alertmanagerError);
        QCOMPARE(find(rows, "answers the fleet view", "Prometheus")->problem.kind, ProblemKind::FleetSource);

        // A model takes the fleet's rows apart from the monitor's.
        ProblemsModel model;
        model.replaceSource(FleetProblems::kSource, rows);
        QCOMPARE(model.rowCount(), alerts + 2);
        // An empty list for a source takes away the rows it had before.
        model.replaceSource(FleetProblems::kSource, {});
        QCOMPARE(model.rowCount(), 0);
    }

    // A fleet enclosure's History: the queries name the enclosure safely; an
    // alert is marked where its firing starts, again after a gap.
    void historyFromRanges()
    {
        using Xelo::History::ChartCategory;
        // The quote inside the address is deliberate. Unescaped it would end the label value
        // early, so the query must hold it as a backslash and a quote.
        const FleetHistory::Queries q = FleetHistory::queriesFor(ChartCategory::Fan, "10.0.0.\"1", "xelo");
        QCOMPARE(q.values, QStringLiteral("xelo_fan_speed_rpm{job=\"xelo\",instance=\"10.0.0.\\\"1\"}"));
        QCOMPARE(q.states, QStringLiteral("xelo_fan_failed{job=\"xelo\",instance=\"10.0.0.\\\"1\"}"));
        // A category may lack one of the two queries; the missing one is an empty string, as for
        // the values of Power here and the states of Temperature below.
        QVERIFY(FleetHistory::queriesFor(ChartCategory::Power, "a", "xelo").values.isEmpty());
        QVERIFY(FleetHistory::queriesFor(ChartCategory::Temperature, "a", "xelo").states.isEmpty());

        // Each sample is a time in milliseconds and a value, so the fan turns at 4150 at the start
        // and stands still at 15 s.
        Xelo::Fleet::Series fan{{{"fan", "FAN2"}}, {{0, 4150}, {15000, 0}}};
        Xelo::Fleet::Series failed{{{"fan", "FAN2"}}, {{0, 0}, {15000, 1}}};
        // Firing at 15 s and 30 s, then again at 90 s after a gap.
        Xelo::Fleet::Series alert{{{"alertname", "XeloFanFailed"}, {"fan", "FAN2"}}, {{15000, 1}, {30000, 1}, {90000, 1}}};
        // With 15 as the last argument, samples 15 s apart belong to one firing and a longer hole
        // begins a new one: 15000 to 30000 joins, 30000 to 90000 splits. Three samples therefore
        // give two marks, at 15000 and 90000.
        const Xelo::History::SeriesSet set = FleetHistory::seriesSetOf(ChartCategory::Fan, {fan}, {failed}, {alert}, 15);
        QCOMPARE(set.series.size(), 1);
        QCOMPARE(set.series[0].sensor, QStringLiteral("FAN2"));
        QCOMPARE(set.states.size(), 1);
        QCOMPARE(set.states[0].values, (QList<double>{0, 1}));
        QCOMPARE(set.alerts.size(), 2);
        QCOMPARE(set.alerts[0].timeMs, qint64(15000));
        QCOMPARE(set.alerts[1].timeMs, qint64(90000));
        // The mark's text joins the alert's name and the element label.
        QCOMPARE(set.alerts[0].text, QStringLiteral("XeloFanFailed FAN2"));
        QCOMPARE(set.alerts[0].category, Xelo::Category::Fan);
    }
};

QTEST_MAIN(TestFleetProblems)
#include "tst_fleetproblems.moc"
