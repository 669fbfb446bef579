// One enclosure's poll is bounded in time, so a slow one cannot starve the
// once-a-minute polling of the others. Against the simulator on 127.0.0.2 …
// (any port; loopback answers the echo), with the cycle's default bounds and
// pauses: what a tick of the window would start.

#include "config/guiconf.h"
#include "debugcapture.h"
#include "faultsupport.h"
#include "link/receiver.h"
#include "monitor/alertstate.h"
#include "monitor/cycle.h"
#include "platform/failure.h"
#include "simrunner.h"

#include <QMap>
#include <QtTest>

using namespace Xelo;
using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"57362655"_s;
const QString kSlow = u"127.0.0.2"_s;
const QStringList kHealthy{u"127.0.0.3"_s, u"127.0.0.4"_s, u"127.0.0.5"_s};

struct Cycle
{
    CycleReport report;
    QList<PollResult> polls;
    QString log;
};

Cycle runCycle(const QStringList &entries, quint16 port)
{
    {
        QFile f(u"IPList.txt"_s);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write IPList.txt");
        f.write(entries.join(u',').toUtf8());
    }
    Cycle c;
    DebugCapture log;
    MonitorOptions o; // the defaults, but for the simulator's port
    o.cliPort = port;
    o.onPoll = [&c](const PollResult &r) { c.polls.append(r); };
    c.report = MonBGDo_Work(o);
    c.log = log.text();
    return c;
}

// The enclosure answers every line after delayMs: nine answers (the login
// and eight replies) take about nine times that.
QJsonObject answeringAfter(int delayMs)
{
    return withFaults(SimRunner::healthyScenario(), {{"replyDelayMs", delayMs}});
}

} // namespace

class TestCycleBound : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;

private slots:
    void initTestCase()
    {
        try {
            IcmpEcho(kSlow, 2000);
        } catch (const Failure &f) {
            QSKIP(qPrintable(f.message()));
        }
        QVERIFY(m_work.isValid());
        QVERIFY(QDir::setCurrent(m_work.path()));
    }
    void init()
    {
        GUIConf::resetToDefaults();
        PendingAlerts::resetAll();
        Receiver::resetAll();
        GUIConf().setCliPassword(kPassword);
    }

    // One byte a second keeps every receive alive. Listed first, before
    // three healthy enclosures: its poll ends at the bound, and the cycle
    // ends well inside the monitor's period, so the next tick starts the
    // next cycle and every healthy enclosure is polled once in every period.
    void tricklingEnclosureLeavesEveryPeriodToTheOthers()
    {
        SimRunner sim;
        sim.setScenario(kSlow, withFaults(SimRunner::healthyScenario(), {{"chunkBytes", 1}, {"chunkDelayMs", 1000}}));
        for (const QString &a : kHealthy)
            sim.setScenario(a, SimRunner::healthyScenario());
        QVERIFY(sim.start(0));

        const Cycle c = runCycle(QStringList{kSlow} + kHealthy, sim.port());
        const qint64 tookMs = c.report.startedAt.msecsTo(c.report.finishedAt);
        QVERIFY2(tookMs < kMonitorPeriodMs, qPrintable(QString::number(tookMs)));
        QVERIFY2(c.log.contains(u"Monitor poll ended:127.0.0.2 did not finish its replies within 15000 ms; "
                                "conversation ended"_s),
                 qPrintable(c.log.left(3000)));
        QCOMPARE(c.report.silent, QStringList{kSlow});
        QCOMPARE(c.report.polledFully, 3);
        QVERIFY(!c.report.cycleFailed);

        QMap<QString, int> polledInPeriod;
        for (const PollResult &p : c.polls) {
            if (p.ending == PollEnding::Complete && c.report.startedAt.msecsTo(p.time) < kMonitorPeriodMs)
                ++polledInPeriod[p.address];
        }
        for (const QString &a : kHealthy)
            QCOMPARE(polledInPeriod.value(a), 1);
        QCOMPARE(polledInPeriod.value(kSlow), 0);
        QCOMPARE(c.polls.first().ending, PollEnding::OverBound);
    }

    // The same bound for an enclosure that answers every line, slowly: it
    // keeps the poll it finishes within the bound and loses the one it
    // finishes past it. The margins (2.4 s inside, 1.2 s past) leave room
    // for a loaded machine, which only ever makes a poll take longer.
    void slowEnclosureFinishingJustInsideTheBound()
    {
        SimRunner sim;
        sim.setScenario(kSlow, answeringAfter(1400)); // about 12.6 s
        QVERIFY(sim.start(0));
        const Cycle c = runCycle({kSlow}, sim.port());
        QVERIFY2(!c.log.contains(u"Monitor poll ended:"_s), qPrintable(c.log.left(3000)));
        QCOMPARE(c.report.polledFully, 1);
        QCOMPARE(c.polls.value(0).ending, PollEnding::Complete);
        QCOMPARE(c.polls.value(0).replies.size(), 8);
    }
    void slowEnclosureFinishingJustPastTheBound()
    {
        SimRunner sim;
        sim.setScenario(kSlow, answeringAfter(1800)); // about 16.2 s
        QVERIFY(sim.start(0));
        const Cycle c = runCycle({kSlow}, sim.port());
        QVERIFY2(c.log.contains(u"Monitor poll ended:127.0.0.2 did not finish its replies within 15000 ms"_s),
                 qPrintable(c.log.left(3000)));
        QCOMPARE(c.report.polledFully, 0);
        QCOMPARE(c.report.silent, QStringList{kSlow});
        QCOMPARE(c.polls.value(0).ending, PollEnding::OverBound);
        // Cut after its first replies, before the last.
        QVERIFY(c.polls.value(0).replies.contains(Receiver::Slot::Info));
        QVERIFY(!c.polls.value(0).replies.contains(Receiver::Slot::Voltage));
    }
};

QTEST_GUILESS_MAIN(TestCycleBound)
#include "tst_cyclebound.moc"
