#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace Xelo::Exporter {

// A probe request that may have to wait for a slot.
class Waiter
{
public:
    virtual ~Waiter() = default;
    // Called once, outside any lock, when the waiter got its slot (true) or
    // lost its turn because its budget is spent (false).
    virtual void admitted(bool granted) = 0;
    // Whether its budget still allows a start.
    virtual bool hasTime() const = 0;

private:
    friend class Admission;
    enum State { Waiting, Granted, Withdrawn };
    std::atomic<int> m_state{Waiting};
};

// At most maxRunning probes at once and maxWaiting requests waiting for a
// slot; past that a request is refused at once, so the probes that can run
// stay on time. Thread-safe: one short lock per call; no callback runs under
// it.
class Admission final
{
public:
    Admission(int maxRunning, int maxWaiting) : m_maxRunning(maxRunning), m_maxWaiting(maxWaiting) {}
    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;

    enum class Entry { Started, Waiting, Refused };
    // Started: the caller runs its probe now and calls leave() at its end.
    Entry enter(const std::shared_ptr<Waiter> &waiter);
    // A started probe ended: the next waiter with time left gets its slot.
    void leave();
    // Takes a waiting request out (its budget ran out, its client left);
    // false when it already got its slot or was taken out.
    bool withdraw(Waiter &waiter);

    int running() const;
    int waiting() const;

private:
    const int m_maxRunning;
    const int m_maxWaiting;
    mutable std::mutex m_mutex;
    int m_running = 0;                             // guarded by m_mutex
    int m_waiting = 0;                             // guarded by m_mutex
    std::deque<std::shared_ptr<Waiter>> m_queue;   // guarded by m_mutex; may hold withdrawn ones
};

} // namespace Xelo::Exporter
