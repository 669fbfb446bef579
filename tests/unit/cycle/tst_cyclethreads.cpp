// The monitoring cycle on a thread of its own while another thread does what
// the window does meanwhile: drains the mailbox, runs the refresh variant of
// the rules and reads the latches. Against the simulator on 127.0.0.1.

#include "config/guiconf.h"
#include "debugcapture.h"
#include "link/receiver.h"
#include "monitor/cycle.h"
#include "monitor/alertstate.h"
#include "platform/failure.h"
#include "platform/sharedtext.h"
#include "simrunner.h"

#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace Xelo;

// The checks are few because the point is the overlap: both threads touch the settings, latches,
// mailbox and connected address at the same time.
class TestCycleThreads : public QObject
{
    Q_OBJECT

private slots:
    void cycleBesideWindowThread()
    {
        try {
            IcmpEcho(QStringLiteral("127.0.0.1"), 2000);
        } catch (const Failure &f) {
            QSKIP(qPrintable(f.message()));
        }
        QTemporaryDir work;
        // Remembered because the working directory belongs to the whole process, both threads
        // included.
        const QString previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));

        // A failed fan together with enabled mail and traps gives the cycle alerts to handle while
        // the other thread works on the fan latch.
        QJsonObject failing = SimRunner::healthyScenario();
        failing.insert(QStringLiteral("fans"),
                       QJsonArray{QJsonObject{{"name", "FAN1"}, {"value", "fail"}}});
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.1"), failing);
        QVERIFY(sim.start(0));
        {
            QFile f(QStringLiteral("IPList.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The same address twice makes two polls per cycle, which lengthens the overlap and
            // explains the factor 2 in the count below.
            f.write("127.0.0.1,127.0.0.1");
        }

        // Traps go to a loopback port nobody reads; mail to a closed port.
        QUdpSocket trapSink;
        QVERIFY(trapSink.bind(QHostAddress::LocalHost, 0));
        const quint16 closedPort = SimRunner::freePort();
        GUIConf::resetToDefaults();
        PendingAlerts::resetAll();
        Receiver::resetAll();
        GUIConf c;
        c.setCliPassword(QStringLiteral("57362655"));
        c.setEnMail(QStringLiteral("true"));
        c.setEnSnmp(QStringLiteral("true"));
        c.setSmtpIp(QStringLiteral("127.0.0.1"));
        c.setSmtpPort(QString::number(closedPort));
        c.setSender(QStringLiteral("console@example.com"));
        c.setRecipient(QStringLiteral("operator@example.com"));
        c.setSnmpRecvIp(QStringLiteral("127.0.0.1"));

        MonitorOptions o;
        o.cliPort = sim.port();
        o.trapPort = trapSink.localPort();
        o.pauseMs = 5;
        o.receiveTimeoutMs = 3000;
        // The window's nowConIp, replaced by the window thread below.
        SharedText nowConIp(QStringLiteral("127.0.0.1"));
        // Called on the monitor thread while the loop below sets a new value. The text is captured
        // by reference, so it must outlive the thread, which join() ensures.
        o.connectedAddress = [&nowConIp] { return nowConIp.get(); };
        constexpr int kCycles = 3;

        DebugCapture log;
        std::atomic<bool> done{false};
        std::thread monitor([&] {
            for (int i = 0; i < kCycles; ++i)
                MonBGDo_Work(o);
            done = true;
        });
        int drained = 0;
        // Runs for as long as the monitor does, with no checks inside: a QVERIFY that returned
        // from here would destroy a joinable thread and terminate the program.
        while (!done) {
            Receiver rx;
            for (int s = 0; s <= int(Receiver::Slot::Voltage); ++s)
                if (!rx.take(Receiver::Slot(s)).isNull())
                    ++drained;
            CheckFanRecord({QStringLiteral("FAN1"), QStringLiteral("500 RPM")}, Variant::refresh());
            RearmFailSent(Category::Fan);
            // The leading blank changes the text but not the enclosure it means, so replies may
            // keep arriving in the mailbox.
            nowConIp.set(QStringLiteral(" 127.0.0.1"));
            (void)sentLatch(Category::Fan);
            (void)GUIConf().fanFailSent();
            std::this_thread::yield();
        }
        monitor.join();

        // Two entries over three cycles give six lines, so no poll was lost to the other thread.
        QCOMPARE(log.text().count(QLatin1String("Host Exists 1")), 2 * kCycles);
        QVERIFY2(!log.contains(QStringLiteral("Monitor error message:")), qPrintable(log.text()));
        // Shows that the threads really met: at least one reply was taken out while the cycles
        // ran.
        QVERIFY(drained > 0);
        // Leaves the folder before the temporary directory is deleted on return.
        QVERIFY(QDir::setCurrent(previousDir));
    }
};

QTEST_GUILESS_MAIN(TestCycleThreads)
#include "tst_cyclethreads.moc"
