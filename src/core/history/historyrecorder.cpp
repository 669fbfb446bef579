/*
 * Hands polls from the calling thread to a writer thread through a bounded queue, so that database
 * work happens away from the caller. record() starts the thread on demand, queues a copy and wakes
 * run(), which takes one poll at a time and writes it with the mutex released. The busy flag
 * covers a poll that has left the queue but is not finished, which lets waitIdle() tell idle from
 * merely empty.
 */
#include "history/historyrecorder.h"

#include "history/historystore.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QDateTime>
#include <memory>

namespace Xelo::History {
namespace {

const QString kHistoryFailure = QStringLiteral("History error message:");

} // namespace

Recorder::Recorder(QString path) : m_path(std::move(path)) {}

Recorder::~Recorder()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Recorder::record(const PollResult &poll)
{
    bool overflow = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        // At the limit the oldest poll makes room for the new one; the flag keeps this to one log
        // line until a write succeeds again.
        if (m_queue.size() >= kMaxQueuedPolls) {
            m_queue.pop_front();
            overflow = !m_overflowLogged;
            m_overflowLogged = true;
        }
        m_queue.push_back(poll);
    }
    m_wake.notify_one();
    if (overflow)
        Debug::line(kHistoryFailure
                    + QStringLiteral("the history file is too slow; older polls are dropped"));
}

std::function<void(const PollResult &)> Recorder::hook()
{
    return [this](const PollResult &poll) { record(poll); };
}

void Recorder::setBeforeWrite(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_beforeWrite = std::move(hook);
}

bool Recorder::waitIdle(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_queue.empty() && !m_busy; });
}

void Recorder::run()
{
    std::unique_ptr<Store> store;
    bool failing = false;
    qint64 lastFold = 0;
    for (;;) {
        PollResult poll;
        {
            std::unique_lock lock(m_mutex);
            m_busy = false;
            if (m_queue.empty())
                m_idle.notify_all();
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Stop wins over queued polls, so the destructor waits for at most the write in
            // progress, not for the whole queue.
            if (m_stop)
                break;
            poll = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
        }
        if (m_beforeWrite)
            m_beforeWrite();
        try {
            if (!store)
                store = std::make_unique<Store>(m_path);
            store->record(ReadingsOf(poll));
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // With lastFold at 0 the first poll folds at once; a fold that throws leaves it
            // unchanged, so the next poll tries again.
            if (now - lastFold >= kFoldIntervalMs) {
                store->fold(now);
                lastFold = now;
            }
            failing = false;
            std::lock_guard lock(m_mutex);
            m_overflowLogged = false;
        } catch (const std::exception &e) {
            store.reset();
            if (!failing)
                Debug::line(kHistoryFailure + failureText(e));
            failing = true;
        }
    }
    store.reset();
    std::lock_guard lock(m_mutex);
    m_busy = false;
    m_idle.notify_all();
}

} // namespace Xelo::History
