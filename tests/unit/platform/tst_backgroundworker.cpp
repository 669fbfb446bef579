#include "platform/backgroundworker.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Xelo::BackgroundWorker;

namespace {

constexpr int kWaitMs = 5000;

// A body that runs until the test opens the gate.
class Gate final
{
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Bounded: a test that forgets to open the gate fails instead of hanging.
    bool pass()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace

class TestBackgroundWorker final : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhileBusy();
    void startsAgainOnceDone();
    void survivesThrowingBody_data();
    void survivesThrowingBody();
    void oneOfConcurrentStartsRuns();
    void waitAndDestructorJoin();
};

// A second start while the body runs is refused with the text, with or
// without a place for it, and nothing of the second body runs.
void TestBackgroundWorker::refusesWhileBusy()
{
    BackgroundWorker worker;
    Gate gate;
    std::atomic<int> runs{0};
    QVERIFY(!worker.isBusy());
    QVERIFY(worker.runWorkerAsync([&] {
        ++runs;
        gate.pass();
    }));
    QVERIFY(worker.isBusy());

    QString refusal;
    QVERIFY(!worker.runWorkerAsync([&] { runs += 10; }, &refusal));
    QCOMPARE(refusal, QStringLiteral(
                          "This BackgroundWorker is currently busy and cannot run multiple tasks concurrently."));
    QVERIFY(!worker.runWorkerAsync([&] { runs += 10; }));
    QVERIFY(worker.isBusy());

    gate.open();
    worker.wait();
    QVERIFY(!worker.isBusy());
    QCOMPARE(runs.load(), 1);
}

// Started again as soon as it reports idle, many times: the finished body's
// thread is joined before the next one takes its place.
void TestBackgroundWorker::startsAgainOnceDone()
{
    BackgroundWorker worker;
    std::atomic<int> runs{0};
    constexpr int kRounds = 200;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) {
        // At once, while the last body's thread may still be on its way out.
        while (worker.isBusy()) {
            QVERIFY2(timer.elapsed() < kWaitMs, "the worker stayed busy");
            std::this_thread::yield();
        }
        QString refusal;
        QVERIFY2(worker.runWorkerAsync([&] { ++runs; }, &refusal), qPrintable(refusal));
    }
    worker.wait();
    QCOMPARE(runs.load(), kRounds);
}

void TestBackgroundWorker::survivesThrowingBody_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("std::exception") << 0;
    QTest::newRow("not an exception class") << 1;
}

// A body that throws ends quietly; the worker is idle and starts again.
void TestBackgroundWorker::survivesThrowingBody()
{
    QFETCH(int, kind);
    BackgroundWorker worker;
    QVERIFY(worker.runWorkerAsync([kind] {
        if (kind == 0)
            throw std::runtime_error("body failed");
        throw 42;
    }));
    QTRY_VERIFY_WITH_TIMEOUT(!worker.isBusy(), kWaitMs);
    std::atomic<bool> ran{false};
    QVERIFY(worker.runWorkerAsync([&] { ran = true; }));
    worker.wait();
    QVERIFY(ran.load());
}

// Starts from several threads at once while none runs: exactly one is taken.
void TestBackgroundWorker::oneOfConcurrentStartsRuns()
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        BackgroundWorker worker;
        Gate gate;
        std::atomic<int> accepted{0};
        std::atomic<int> runs{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> starters;
        for (int t = 0; t < kThreads; ++t) {
            starters.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                if (worker.runWorkerAsync([&] {
                        ++runs;
                        gate.pass();
                    }))
                    ++accepted;
            });
        }
        go = true;
        for (auto &s : starters)
            s.join();
        QCOMPARE(accepted.load(), 1);
        gate.open();
        worker.wait();
        QCOMPARE(runs.load(), 1);
    }
}

// wait() and the destructor return only after the body has finished, so what
// the body wrote is there to read, and the body never outlives its worker.
void TestBackgroundWorker::waitAndDestructorJoin()
{
    int written = 0; // plain on purpose: the join is the only hand-over
    {
        BackgroundWorker worker;
        QVERIFY(worker.runWorkerAsync([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            written = 1;
        }));
        worker.wait();
        QCOMPARE(written, 1);
        QVERIFY(worker.runWorkerAsync([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            written = 2;
        }));
    }
    QCOMPARE(written, 2);
}

QTEST_GUILESS_MAIN(TestBackgroundWorker)
#include "tst_backgroundworker.moc"
