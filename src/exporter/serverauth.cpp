/*
 * Decides whether a request's Basic credentials hold, at once where it can, otherwise by a slow
 * check on a thread pool. check() queues the job under its source and gives that source a place in
 * m_turns; runNext() takes the front source's oldest job, checks it and reports through done. Both
 * keep the per-source counters under m_mutex, which is free while the check itself runs. One run
 * is posted for each job queued, so a run finds a turn waiting.
 */
#include "serverauth.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <thread>

namespace Xelo::Exporter {
namespace {

int authThreads()
{
    // hardware_concurrency() may return 0, and one core halves to 0, so the lower bound keeps one
    // thread; 6 cores give 3, 16 give 4.
    return std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, kMaxAuthThreads);
}

} // namespace

AuthChecks::AuthChecks(std::map<std::string, std::string> users) : m_auth(std::move(users)), m_pool(authThreads()) {}

// Joining lets the checks already queued finish and call done; the pool's own destructor would
// stop it and drop them.
AuthChecks::~AuthChecks() { m_pool.join(); }

AuthChecks::Source AuthChecks::sourceOf(const boost::asio::ip::address &a)
{
    if (a.is_v6() && !a.to_v6().is_v4_mapped()) {
        auto bytes = a.to_v6().to_bytes();
        // Clearing the last 8 of the 16 bytes gives hosts that differ only there one key, and so
        // one set of limits.
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        return boost::asio::ip::address_v6(bytes).to_string() + "/64";
    }
    if (a.is_v6())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

void AuthChecks::forgetQuietSources(Clock::time_point now)
{
    for (auto it = m_sources.begin(); it != m_sources.end();) {
        const PerSource &p = it->second;
        // A source with a job queued or running must stay, since runNext() finds it with at(),
        // which throws if it is missing. Once its window is over its failures would be reset
        // anyway, so erasing it loses nothing.
        if (p.queued.empty() && p.running == 0 && now - p.windowStart >= kFailedChecksWindow)
            it = m_sources.erase(it);
        else
            ++it;
    }
}

std::optional<AuthChecks::Outcome> AuthChecks::check(const boost::asio::ip::address &source,
                                                     std::string authorization, std::function<void(Outcome)> done)
{
    switch (m_auth.quick(authorization)) {
    case Authenticator::Verdict::Granted:
        return Outcome::Granted;
    case Authenticator::Verdict::Denied:
        return Outcome::Denied;
    case Authenticator::Verdict::NeedsCheck:
        break;
    }
    const Source key = sourceOf(source);
    const auto now = Clock::now();
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sources.find(key);
        if (it == m_sources.end()) {
            if (m_sources.size() >= kMaxTrackedSources)
                forgetQuietSources(now);
            if (m_sources.size() >= kMaxTrackedSources)
                return Outcome::Busy;
            it = m_sources.emplace(key, PerSource{{}, 0, 0, now}).first;
        }
        PerSource &p = it->second;
        if (now - p.windowStart >= kFailedChecksWindow) {
            p.windowStart = now;
            p.failures = 0;
        }
        if (p.failures >= kMaxFailedChecksPerSource)
            return Outcome::TooManyFailures;
        if (int(p.queued.size()) + p.running >= kMaxPendingChecksPerSource)
            return Outcome::TooManyPending;
        if (m_pending >= kMaxPendingAuthChecks)
            return Outcome::Busy;
        ++m_pending;
        p.queued.push_back(Job{std::move(authorization), std::move(done)});
        // A size of 1 means the queue was empty and the source had no turn. Otherwise it is in
        // m_turns already, where a source stands once however many jobs it has.
        if (p.queued.size() == 1)
            m_turns.push_back(key);
    }
    // One run for each check queued; each takes the next source's turn.
    boost::asio::post(m_pool, [this] { runNext(); });
    return std::nullopt;
}

void AuthChecks::runNext()
{
    Job job;
    Source key;
    {
        std::lock_guard lock(m_mutex);
        key = m_turns.front();
        m_turns.pop_front();
        PerSource &p = m_sources.at(key);
        job = std::move(p.queued.front());
        p.queued.pop_front();
        ++p.running;
        // A source with more jobs goes to the back: three from A and one from B run as A, B, A, A.
        if (!p.queued.empty())
            m_turns.push_back(key);
    }
    const bool ok = m_auth.check(job.authorization);
    {
        std::lock_guard lock(m_mutex);
        PerSource &p = m_sources.at(key);
        --p.running;
        --m_pending;
        if (!ok)
            ++p.failures;
    }
    // Called without the lock, so done may take its time or call check() again.
    job.done(ok ? Outcome::Granted : Outcome::Denied);
}

} // namespace Xelo::Exporter
