#pragma once

#include "history/historystore.h"
#include "monitor/cycle.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Xelo::History {

// Records the monitor's polls into the history file on a thread of its own,
// so the cycle only hands a poll over and never waits for the database.
//
// Threads: record() is called on the monitor thread (MonitorOptions::onPoll),
// waitIdle() by anyone; the queue and the idle state are shared under
// m_mutex, one short lock per access. The Store lives on the recorder's thread
// alone. The thread starts with the first poll, so a recorder that never
// gets one never touches the file.
//
// Failures (locked past the busy time-out, full disk, not a database) write
// one "History error message:" line and drop that poll; further failures stay
// quiet until a poll is recorded again. The file is reopened at the next poll.
class Recorder final
{
public:
    static constexpr std::size_t kMaxQueuedPolls = 256;
    // Folding runs at the first poll and then once an hour.
    static constexpr qint64 kFoldIntervalMs = 3600LL * 1000;

    explicit Recorder(QString path = kFileName);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    void record(const PollResult &poll);
    // The hook for MonitorOptions::onPoll; the recorder must outlive the cycles.
    std::function<void(const PollResult &)> hook();
    // True once every poll handed over so far has been written or dropped.
    bool waitIdle(int timeoutMs);
    // Seam for the tests: called on the recorder's thread before each poll
    // is written, so that a test can stall the writer. Set before the first
    // poll.
    void setBeforeWrite(std::function<void()> hook);

private:
    void run();

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<PollResult> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    bool m_overflowLogged = false;
    std::function<void()> m_beforeWrite; // set before the thread starts, read by it alone
    std::thread m_thread;
};

} // namespace Xelo::History
