#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace Xelo {

// Runs one body at a time on a thread of its own. A start while a body runs
// is refused with the refusal's text. The destructor waits for a running body,
// so a body that loops for ever must watch a stop request of its owner.
class BackgroundWorker final
{
public:
    BackgroundWorker() = default;
    ~BackgroundWorker() { wait(); }
    BackgroundWorker(const BackgroundWorker &) = delete;
    BackgroundWorker &operator=(const BackgroundWorker &) = delete;

    bool isBusy() const { return m_busy.load(); }

    bool runWorkerAsync(std::function<void()> body, QString *refusal = nullptr)
    {
        std::lock_guard lock(m_mutex);
        if (m_busy.load()) {
            if (refusal)
                *refusal = QStringLiteral(
                    "This BackgroundWorker is currently busy and cannot run multiple tasks concurrently.");
            return false;
        }
        if (m_thread.joinable())
            m_thread.join();
        m_busy.store(true);
        m_thread = std::thread([this, body = std::move(body)] {
            try {
                body();
            } catch (...) {
            }
            m_busy.store(false);
        });
        return true;
    }

    // Waits until no body runs.
    void wait()
    {
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::thread m_thread;
    std::atomic<bool> m_busy{false};
};

} // namespace Xelo
