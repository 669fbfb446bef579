// The fleet view's rows of the Problems list from Alertmanager's recorded
// answers: one per alert with its kind, element, since and silence; a source
// that does not answer is one row and does not empty the alerts' rows.
#include "fleetproblems.h"
#include "problemsmodel.h"

#include <QFile>
#include <QTest>

using namespace XeloForm;
using Xelo::ProblemKind;

Q_DECLARE_METATYPE(Xelo::ProblemKind)

namespace {

QByteArray recorded(const char *name)
{
    QFile f(QStringLiteral(XELO_FIXTURES "/fleet/%1.json").arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Xelo::Fleet::Snapshot recordedSnapshot()
{
    Xelo::Fleet::Snapshot s;
    s.alertmanagerSet = true;
    s.alerts = *Xelo::Fleet::parseAlerts(recorded("alerts-silenced")).value;
    s.silences = *Xelo::Fleet::parseSilences(recorded("silences")).value;
    s.at = QDateTime::currentDateTimeUtc();
    return s;
}

const ProblemsModel::Row *find(const QList<ProblemsModel::Row> &rows, const QString &alert, const QString &address)
{
    for (const ProblemsModel::Row &r : rows) {
        if (r.problem.rule == alert && r.problem.enclosure == address)
            return &r;
    }
    return nullptr;
}

} // namespace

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
        const QList<ProblemsModel::Row> rows = problems.rowsOf(recordedSnapshot());
        const ProblemsModel::Row *r = find(rows, alert, address);
        QVERIFY(r);
        QCOMPARE(r->source, FleetProblems::kSource);
        QCOMPARE(r->problem.kind, kind);
        QCOMPARE(r->problem.element, element);
        QVERIFY(r->since.isValid());
        QVERIFY(!r->problem.reading.isEmpty()); // the summary
        QCOMPARE(!r->silenceId.isEmpty(), silenced);
        if (silenced)
            QVERIFY2(r->acknowledgedText.startsWith(QStringLiteral("silenced by op until ")), qPrintable(r->acknowledgedText));
        QCOMPARE(FleetProblems::matchersOf(*r).size(), 2);
        QCOMPARE(FleetProblems::matchersOf(*r).at(1).value, address);
    }

    void failingSourcesKeepTheAlerts()
    {
        FleetProblems problems;
        const int alerts = int(problems.rowsOf(recordedSnapshot()).size());
        Xelo::Fleet::Snapshot failing;
        failing.alertmanagerSet = true;
        failing.alertmanagerError = QStringLiteral("Alertmanager: no answer within 10 s");
        failing.prometheusError = QStringLiteral("Prometheus: HTTP 500");
        failing.at = QDateTime::currentDateTimeUtc();
        const QList<ProblemsModel::Row> rows = problems.rowsOf(failing);
        QCOMPARE(rows.size(), alerts + 2);
        QVERIFY(find(rows, "answers the fleet view", "Prometheus"));
        QCOMPARE(find(rows, "answers the fleet view", "Alertmanager")->problem.reading, failing.alertmanagerError);
        QCOMPARE(find(rows, "answers the fleet view", "Prometheus")->problem.kind, ProblemKind::FleetSource);

        // A model takes the fleet's rows apart from the monitor's.
        ProblemsModel model;
        model.replaceSource(FleetProblems::kSource, rows);
        QCOMPARE(model.rowCount(), alerts + 2);
        model.replaceSource(FleetProblems::kSource, {});
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_MAIN(TestFleetProblems)
#include "tst_fleetproblems.moc"
