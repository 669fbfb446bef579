/*
 * Limits how many waiters run at once and queues a bounded number of others in order of arrival.
 * enter starts, queues or refuses; leave gives back a slot and passes free slots on. A waiter's
 * state leaves Waiting just once, which settles whether it was granted or withdrawn.
 */
#include "admission.h"

#include <algorithm>
#include <vector>

namespace Xelo::Exporter {

Admission::Entry Admission::enter(const std::shared_ptr<Waiter> &waiter)
{
    std::lock_guard lock(m_mutex);
    // A newcomer may not overtake those already waiting.
    if (m_running < m_maxRunning && m_waiting == 0) {
        ++m_running;
        waiter->m_state = Waiter::Granted;
        return Entry::Started;
    }
    if (m_waiting >= m_maxWaiting)
        return Entry::Refused;
    // Withdrawn entries are dropped as they reach the front; a long queue of
    // them is compacted so that it stays within a small multiple of the bound.
    if (m_queue.size() > size_t(m_maxWaiting) * 2 + 16)
        std::erase_if(m_queue, [](const auto &w) { return w->m_state != Waiter::Waiting; });
    m_queue.push_back(waiter);
    ++m_waiting;
    return Entry::Waiting;
}

void Admission::leave()
{
    std::vector<std::pair<std::shared_ptr<Waiter>, bool>> calls;
    {
        std::lock_guard lock(m_mutex);
        --m_running;
        while (m_running < m_maxRunning && !m_queue.empty()) {
            std::shared_ptr<Waiter> w = std::move(m_queue.front());
            m_queue.pop_front();
            int expected = Waiter::Waiting;
            const bool granted = w->hasTime();
            // Fails for an entry that withdraw already took out of m_waiting, so it is not counted
            // down twice.
            if (!w->m_state.compare_exchange_strong(expected, granted ? Waiter::Granted : Waiter::Withdrawn))
                continue;
            --m_waiting;
            // A waiter out of time takes no slot but is still told.
            if (granted)
                ++m_running;
            calls.emplace_back(std::move(w), granted);
        }
    }
    // Called without the lock, so admitted() may use this object again.
    for (auto &[w, granted] : calls)
        w->admitted(granted);
}

// The entry stays queued until leave or compaction drops it.
bool Admission::withdraw(Waiter &waiter)
{
    std::lock_guard lock(m_mutex);
    int expected = Waiter::Waiting;
    if (!waiter.m_state.compare_exchange_strong(expected, Waiter::Withdrawn))
        return false;
    --m_waiting;
    return true;
}

int Admission::running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

int Admission::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

} // namespace Xelo::Exporter
