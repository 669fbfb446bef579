// Which replies of a monitoring cycle reach the status mailbox: only those of
// the enclosure the window is connected to. Against the simulator on
// 127.0.0.2 and 127.0.0.3 (any port; loopback answers the echo).

#include "config/guiconf.h"
#include "link/receiver.h"
#include "monitor/cycle.h"
#include "monitor/alertstate.h"
#include "platform/failure.h"
#include "simrunner.h"

#include <QtTest>

using namespace Xelo;

namespace {

const QString kA = QStringLiteral("127.0.0.2");
const QString kB = QStringLiteral("127.0.0.3");

// Collects the replies waiting in the mailbox by slot. A null text means nothing was there, while
// an empty but non-null one is kept.
QMap<Receiver::Slot, QString> drainMailbox()
{
    QMap<Receiver::Slot, QString> taken;
    Receiver rx;
    // Walks the slots by number up to Voltage, so an enumerator added after Voltage would be
    // missed.
    for (int s = 0; s <= int(Receiver::Slot::Voltage); ++s) {
        const QString text = rx.take(Receiver::Slot(s));
        if (!text.isNull())
            taken.insert(Receiver::Slot(s), text);
    }
    return taken;
}

} // namespace

// Each row runs one full cycle and compares, poll by poll, what the poll itself recorded with what
// was left in the mailbox.
class TestCycleMailbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The cycle depends on an ICMP echo. Where the system does not permit one, skipping here
        // skips every test of the class.
        try {
            IcmpEcho(kA, 2000);
        } catch (const Failure &f) {
            QSKIP(qPrintable(f.message()));
        }
        QVERIFY(m_work.isValid());
        // IPList.txt is opened by its bare name, so the working directory decides which list the
        // cycle finds.
        QVERIFY(QDir::setCurrent(m_work.path()));
    }

    void onlyTheWindowsEnclosureIsStored_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("connectedSet");
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QStringList>("stored"); // entries whose replies reach the mailbox
        // The blanks around the address are intended: the window's text must match the list entry
        // in spite of them.
        QTest::newRow("window on A, cycle over A and B") << "127.0.0.2,127.0.0.3" << true
                                                         << " 127.0.0.2 " << QStringList{kA};
        QTest::newRow("window on B, cycle over A and B") << "127.0.0.2,127.0.0.3" << true
                                                         << "127.0.0.3" << QStringList{kB};
        QTest::newRow("window on A, cycle over A alone") << "127.0.0.2" << true << "127.0.0.2"
                                                         << QStringList{kA};
        QTest::newRow("window on another enclosure") << "127.0.0.2,127.0.0.3" << true
                                                     << "127.0.0.9" << QStringList();
        // An empty address and no address function at all are separate cases, and neither may
        // store anything.
        QTest::newRow("window on ALL") << "127.0.0.2,127.0.0.3" << true << QString()
                                       << QStringList();
        QTest::newRow("no window") << "127.0.0.2,127.0.0.3" << false << QString() << QStringList();
    }
    void onlyTheWindowsEnclosureIsStored()
    {
        QFETCH(QString, list);
        QFETCH(bool, connectedSet);
        QFETCH(QString, connected);
        QFETCH(QStringList, stored);

        // The two enclosures report different models, so a reply shows which of them it came from
        // and a mix-up cannot pass.
        QJsonObject a = SimRunner::healthyScenario();
        a.insert(QStringLiteral("model"), QStringLiteral("MODEL-A"));
        QJsonObject b = SimRunner::healthyScenario();
        b.insert(QStringLiteral("model"), QStringLiteral("MODEL-B"));
        b.insert(QStringLiteral("temperatures"),
                 QJsonArray{QJsonObject{{"location", "B-ONLY"}, {"value", "30"}}});
        SimRunner sim;
        sim.setScenario(kA, a);
        sim.setScenario(kB, b);
        QVERIFY(sim.start(0));
        {
            // The block closes the file, and so flushes it, before the cycle reads the list.
            QFile f(QStringLiteral("IPList.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(list.toLatin1());
        }
        // These settings, alerts and mailbox slots outlive a single object, so they are cleared
        // for each row. The password has to be set after the reset, which would otherwise undo it.
        GUIConf::resetToDefaults();
        PendingAlerts::resetAll();
        Receiver::resetAll();
        GUIConf().setCliPassword(QStringLiteral("57362655"));

        MonitorOptions o;
        o.cliPort = sim.port();
        o.pauseMs = 5;
        o.receiveTimeoutMs = 3000;
        if (connectedSet)
            o.connectedAddress = [connected] { return connected; };
        // The mailbox as each poll left it, taken right after the poll.
        QList<PollResult> polls;
        QList<QMap<Receiver::Slot, QString>> mailbox;
        // Drains after each poll, so polls and mailbox stay aligned by index and replies of one
        // enclosure cannot be mistaken for those of the next.
        o.onPoll = [&](const PollResult &r) {
            polls.append(r);
            mailbox.append(drainMailbox());
        };
        const CycleReport report = MonBGDo_Work(o);

        QCOMPARE(report.polledFully, int(list.count(QLatin1Char(',')) + 1));
        for (qsizetype i = 0; i < polls.size(); ++i) {
            const PollResult &r = polls.at(i);
            QCOMPARE(r.ending, PollEnding::Complete);
            // The poll's own record keeps every reply, whatever the window shows.
            QCOMPARE(r.replies.size(), 8);
            const QString model = r.address == kA ? QStringLiteral("MODEL-A") : QStringLiteral("MODEL-B");
            QVERIFY(r.replies.value(Receiver::Slot::Info).contains(model));
            if (stored.contains(r.address)) {
                // Compares whole maps: all eight slots must have arrived, with the same texts as
                // in the poll's record.
                QCOMPARE(mailbox.at(i), r.replies);
            } else {
                QVERIFY2(mailbox.at(i).isEmpty(),
                         qPrintable(r.address + QStringLiteral(" reached the mailbox")));
            }
        }
    }

private:
    QTemporaryDir m_work;
};

QTEST_GUILESS_MAIN(TestCycleMailbox)
#include "tst_cyclemailbox.moc"
