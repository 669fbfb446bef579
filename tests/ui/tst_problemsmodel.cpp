// The Problems list's model through its narrow interface: two sources side
// by side, since kept across reports, rows sorted by since, an
// acknowledgement ending on heal only, and the rows of unlisted enclosures.
#include "problemsmodel.h"

#include <QSignalSpy>
#include <QtTest>

using XeloForm::ProblemsModel;
using Xelo::Problem;
using Xelo::ProblemKind;

namespace {

const QDateTime kT0(QDate(2027, 1, 3), QTime(9, 0), Qt::UTC);

Problem fan(const QString &enclosure, const QString &name)
{
    return {enclosure, ProblemKind::Fan, name, QStringLiteral("fail"), QStringLiteral("not \"fail\"")};
}

QStringList shown(const ProblemsModel &m)
{
    QStringList out;
    for (const ProblemsModel::Row &r : m.rows())
        out << r.source + QLatin1Char(':') + r.problem.enclosure + QLatin1Char(':') + r.problem.element;
    return out;
}

} // namespace

class TestProblemsModel final : public QObject
{
    Q_OBJECT

private slots:
    void sourcesStandApartAndRowsKeepTheirSince()
    {
        ProblemsModel m;
        m.report("monitor", "a", {ProblemKind::Fan}, {fan("a", "FAN1")}, {}, kT0.addSecs(60));
        // A second source reports an older problem: it sorts first.
        m.report("fleet", "a", {ProblemKind::Fan}, {fan("a", "FAN9")}, {}, kT0);
        m.report("monitor", "b", {ProblemKind::Fan}, {fan("b", "FAN2")}, {}, kT0.addSecs(120));
        QCOMPARE(shown(m), (QStringList{"fleet:a:FAN9", "monitor:a:FAN1", "monitor:b:FAN2"}));

        // Found again: since stays, last poll moves; a kind not judged stays.
        m.report("monitor", "a", {ProblemKind::Fan, ProblemKind::Temperature}, {fan("a", "FAN1")}, {}, kT0.addSecs(180));
        QCOMPARE(m.rows().at(1).since, kT0.addSecs(60));
        QCOMPARE(m.rows().at(1).lastPoll, kT0.addSecs(180));
        m.report("monitor", "a", {ProblemKind::Temperature}, {}, {ProblemKind::Temperature}, kT0.addSecs(240));
        QCOMPARE(m.rowCount(), 3);

        // The monitor's heal of a leaves the fleet's row of a alone.
        m.report("monitor", "a", {ProblemKind::Fan}, {}, {ProblemKind::Fan}, kT0.addSecs(300));
        QCOMPARE(shown(m), (QStringList{"fleet:a:FAN9", "monitor:b:FAN2"}));
        m.retain("monitor", {"c"});
        QCOMPARE(shown(m), QStringList{"fleet:a:FAN9"});
    }

    void acknowledgementEndsOnHealOnly()
    {
        ProblemsModel m;
        QSignalSpy changed(&m, &ProblemsModel::acknowledgementsChanged);
        m.report("monitor", "a", {ProblemKind::Fan}, {fan("a", "FAN1"), fan("a", "FAN2")}, {}, kT0);
        m.acknowledge(1, "op", "on it", kT0.addSecs(5));
        QCOMPARE(changed.size(), 1);
        // The enclosure's kind: both its rows.
        QVERIFY(m.index(0, 0).data(ProblemsModel::AcknowledgedRole).toBool());
        QVERIFY(m.index(1, 0).data(ProblemsModel::AcknowledgedRole).toBool());
        QVERIFY(m.allAcknowledged("monitor", "a"));
        QCOMPARE(m.acknowledgedRows(), 2);
        QVERIFY(m.index(0, ProblemsModel::ColAcknowledged).data().toString().endsWith(": on it"));

        // One row goes, the kind is not healed (FAN2 still fails): kept.
        m.report("monitor", "a", {ProblemKind::Fan}, {fan("a", "FAN2")}, {}, kT0.addSecs(60));
        QCOMPARE(m.acknowledgements().size(), 1);
        // A new row of the same kind is covered by it.
        m.report("monitor", "a", {ProblemKind::Fan, ProblemKind::Link},
                 {fan("a", "FAN2"), {"a", ProblemKind::Link, "A/1", "down", "up"}}, {}, kT0.addSecs(120));
        QVERIFY(!m.allAcknowledged("monitor", "a"));
        m.report("monitor", "a", {ProblemKind::Fan}, {}, {ProblemKind::Fan}, kT0.addSecs(180));
        QVERIFY(m.acknowledgements().isEmpty());
        QCOMPARE(changed.size(), 2);
    }

    void copiedTextIsOneLinePerRow()
    {
        ProblemsModel m;
        Problem p = fan("a", "FAN1");
        p.reading = "fa\til\nx";
        m.report("monitor", "a", {ProblemKind::Fan}, {p}, {}, kT0);
        const QStringList lines = m.text({0}).split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(1).split('\t').size(), int(ProblemsModel::ColumnCount));
        QVERIFY(lines.at(1).contains("fa il x"));
    }
};

QTEST_MAIN(TestProblemsModel)
#include "tst_problemsmodel.moc"
