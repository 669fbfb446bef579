#include "platform/posting.h"

#include <QtTest>

#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Xelo::postTo;

namespace {

constexpr int kWaitMs = 5000;

// Counts the live copies of a capture, so a call that is dropped or run
// still releases what it carried, exactly once.
struct Counted
{
    explicit Counted(std::atomic<int> *live) : live(live) { ++*live; }
    Counted(const Counted &o) : live(o.live) { ++*live; }
    Counted(Counted &&o) noexcept : live(o.live) { ++*live; }
    ~Counted() { --*live; }
    Counted &operator=(const Counted &) = delete;
    std::atomic<int> *live;
};

} // namespace

class TestPosting final : public QObject
{
    Q_OBJECT

private slots:
    void runsOnReceiversThread();
    void keepsOrderFromOtherThreads();
    void droppedWithItsReceiver();
    void carriesMoveOnlyValues();
};

// Posted from the test's thread to an object of another thread, the call
// runs there, once, and what it carried is released afterwards.
void TestPosting::runsOnReceiversThread()
{
    QThread thread;
    QObject receiver;
    receiver.moveToThread(&thread);
    thread.start();

    std::atomic<int> live{0};
    std::atomic<int> runs{0};
    std::mutex mutex;
    QThread *ranOn = nullptr;
    postTo(&receiver, [&, c = Counted(&live)] {
        Q_UNUSED(c);
        const std::lock_guard guard(mutex);
        ranOn = QThread::currentThread();
        ++runs;
    });
    QTRY_COMPARE_WITH_TIMEOUT(runs.load(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(live.load(), 0, kWaitMs);
    {
        const std::lock_guard guard(mutex);
        QCOMPARE(ranOn, &thread);
    }
    thread.quit();
    QVERIFY(thread.wait(kWaitMs));
    QCOMPARE(runs.load(), 1);
}

// Each thread's calls run in the order it posted them; values written before
// the post are seen by the call (a data race here is what TSan reports).
void TestPosting::keepsOrderFromOtherThreads()
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    QObject receiver;
    std::vector<std::vector<int>> seen(kThreads); // the test's thread only
    std::atomic<int> elsewhere{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                auto payload = std::make_shared<std::vector<int>>(16, i);
                postTo(&receiver, [&seen, &elsewhere, t, payload] {
                    if (QThread::currentThread() != QCoreApplication::instance()->thread())
                        ++elsewhere;
                    seen[t].push_back(payload->back());
                });
            }
        });
    }
    for (auto &p : posters)
        p.join();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(seen.begin(), seen.end(),
                                         [](const auto &s) { return s.size() == kCalls; }),
                             kWaitMs);
    QCOMPARE(elsewhere.load(), 0);
    for (const auto &s : seen) {
        for (int i = 0; i < kCalls; ++i)
            QCOMPARE(s.at(i), i);
    }
}

// A receiver destroyed before the call runs: the call never runs, and what
// it carried is released, on whichever thread Qt lets go of it.
void TestPosting::droppedWithItsReceiver()
{
    std::atomic<int> live{0};
    std::atomic<bool> ran{false};
    auto shared = std::make_shared<int>(7);
    std::weak_ptr<int> watch = shared;
    {
        auto *receiver = new QObject;
        std::thread poster([&] { postTo(receiver, [&ran, c = Counted(&live), shared] { ran = true; }); });
        poster.join();
        shared.reset();
        QVERIFY(!watch.expired());
        delete receiver;
    }
    QCoreApplication::processEvents();
    QTRY_VERIFY_WITH_TIMEOUT(watch.expired(), kWaitMs);
    QCOMPARE(live.load(), 0);
    QVERIFY(!ran.load());
}

void TestPosting::carriesMoveOnlyValues()
{
    QObject receiver;
    int got = 0;
    auto value = std::make_unique<int>(42);
    postTo(&receiver, [&got, v = std::move(value)] { got = *v; });
    QTRY_COMPARE_WITH_TIMEOUT(got, 42, kWaitMs);
}

QTEST_GUILESS_MAIN(TestPosting)
#include "tst_posting.moc"
