// The window during monitor faults and with a 100,000-entry list, on the
// offscreen platform inside the private network namespace of netns-run: the
// monitor fights a silent, a trickling and a flooding enclosure on its own
// thread while the window answers every queued call within a second.

#include "debugcapture.h"
#include "faultsupport.h"
#include "scriptedpeer.h"
#include "simrunner.h"
#include "uitestsupport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The longest a queued call to the window may wait for its answer.
constexpr int kAnswerBoundMs = 1000;
constexpr int kProbeIntervalMs = 100;
constexpr int kCycleBoundMs = 30000;
constexpr int kLoadBoundMs = 5000;

} // namespace

class TstFaultWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;

private slots:
    void initTestCase()
    {
        if (!insideTestNetns())
            QSKIP("runs only inside the private network namespace of tests/e2e/netns-run");
        QVERIFY(m_work.isValid());
        QVERIFY(QDir::setCurrent(m_work.path()));
    }
    void init()
    {
        Xelo::GUIConf::resetToDefaults();
        Xelo::Receiver::resetAll();
        for (const QString &n : QDir::current().entryList(QDir::Files | QDir::Hidden))
            QFile::remove(n);
    }

    void answersDuringMonitorFaults()
    {
        SimRunner sim;
        sim.setScenario(u"127.0.0.2"_s, withFaults(SimRunner::healthyScenario(), {{"hangAfter", 0}}));
        sim.setScenario(u"127.0.0.3"_s,
                        withFaults(SimRunner::healthyScenario(), {{"chunkBytes", 1}, {"chunkDelayMs", 1000}}));
        sim.setScenario(u"127.0.0.4"_s, SimRunner::healthyScenario());
        QVERIFY(sim.start(23));
        using Reply = ScriptedPeer::Reply;
        ScriptedPeer flooding([](int) { return Reply{{"\r\nEnclosure CLI\r\nPassword >"}}; },
                              [](int, const QString &) { return Reply{{flood()}}; }, "127.0.0.5", 23);
        QVERIFY(writeFile(u"IPList.txt"_s, "127.0.0.2,127.0.0.3,127.0.0.5,127.0.0.4"));

        DebugCapture debug;
        Console console([](XeloForm::Form1Options &o) {
            o.monitor.echoTimeoutMs = 1000;
            o.monitor.connectTimeoutMs = 2000;
            o.monitor.receiveTimeoutMs = 1500;
            o.monitor.conversationTimeoutMs = 4000;
            o.monitor.pauseMs = 20;
        });
        Xelo::GUIConf().setCliPassword(u"57362655"_s);
        console->show();
        console->Monitor_Tick();
        QVERIFY(console->MonBG.isBusy());

        // Another thread asks the window, one call at a time, and times each
        // answer. Each call owns what it touches, so a late one harms nothing.
        struct Probe
        {
            std::mutex mutex;
            std::condition_variable answered;
            bool done = false;
        };
        std::mutex mutex;
        std::vector<qint64> latencies; // -1: not answered within five times the bound
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
        std::thread prober([&] {
            while (!stop) {
                auto probe = std::make_shared<Probe>();
                QElapsedTimer t;
                t.start();
                QMetaObject::invokeMethod(
                    console.window.get(),
                    [probe] {
                        std::lock_guard lock(probe->mutex);
                        probe->done = true;
                        probe->answered.notify_all();
                    },
                    Qt::QueuedConnection);
                std::unique_lock lock(probe->mutex);
                const bool ok = probe->answered.wait_for(lock, std::chrono::milliseconds(5 * kAnswerBoundMs),
                                                         [&] { return probe->done; });
                {
                    std::lock_guard l(mutex);
                    latencies.push_back(ok ? t.elapsed() : -1);
                }
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(kProbeIntervalMs));
            }
            finished = true;
        });
        const auto joinProber = qScopeGuard([&] {
            stop = true;
            prober.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!console->MonBG.isBusy(), kCycleBoundMs);
        stop = true;
        // Its last call is answered by this thread's event loop.
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 10 * kAnswerBoundMs);

        std::lock_guard lock(mutex);
        QVERIFY2(latencies.size() >= 10, qPrintable(QString::number(latencies.size())));
        const qint64 worst = *std::max_element(latencies.begin(), latencies.end());
        const bool allAnswered = std::find(latencies.begin(), latencies.end(), -1) == latencies.end();
        qInfo("%zu queued calls, the slowest answered in %lld ms", latencies.size(), qlonglong(worst));
        QVERIFY(allAnswered);
        QVERIFY(worst < kAnswerBoundMs);
        // The monitor fought all three and polled the healthy one in full.
        const QString log = debug.text();
        QVERIFY2(log.contains(u"127.0.0.2 sent nothing for"_s), qPrintable(log.left(3000)));
        QVERIFY(log.contains(u"127.0.0.3 did not finish its replies"_s));
        QVERIFY(log.contains(u"127.0.0.5 sent a reply longer than 1048576 characters without a prompt"_s));
        QVERIFY(log.contains(u"Get all node in node:127.0.0.4\nHost Exists 1\n"_s));
    }

    void hundredThousandEntriesLoad()
    {
        constexpr int kEntries = 100000;
        const QByteArray list = addressList(kEntries);
        QVERIFY(writeFile(u"IPList.txt"_s, list));
        QElapsedTimer t;
        t.start();
        Console console;
        console->show();
        QVERIFY(QTest::qWaitForWindowExposed(console.window.get()));
        QVERIFY2(t.elapsed() < kLoadBoundMs, qPrintable(QString::number(t.elapsed())));
        QTreeWidgetItem *root = console->ipListTree->topLevelItem(0);
        QVERIFY(root);
        QCOMPARE(root->childCount(), kEntries);
        QCOMPARE(root->child(kEntries - 1)->text(0), u"10.1.134.159"_s);
        // The window still answers at once.
        bool ran = false;
        QMetaObject::invokeMethod(console.window.get(), [&] { ran = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(ran, kAnswerBoundMs);
    }
};

QTEST_MAIN(TstFaultWindow)
#include "tst_faultwindow.moc"
