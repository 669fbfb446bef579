#pragma once

// Basic authentication: the bcrypt checks, off the loop, on a pool of their
// own, shared fairly between the addresses that ask for them.

#include "webconfig.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Xelo::Exporter {

// bcrypt checks waiting or running at most, from all addresses; past that 503.
constexpr int kMaxPendingAuthChecks = 64;
// From one address at most, waiting or running; past that 429, so that a
// flood from one address takes a few threads' turns, never the queue.
constexpr int kMaxPendingChecksPerSource = 4;
// Failed checks one address may cause per window; past that 429 without a
// check until the window ends. A Prometheus with a wrong password fails a
// few times a minute.
constexpr int kMaxFailedChecksPerSource = 10;
constexpr auto kFailedChecksWindow = std::chrono::seconds(60);
// Addresses followed at most; past that the quiet ones are forgotten.
constexpr size_t kMaxTrackedSources = 4096;
// Threads for the checks: a bcrypt check at the usual cost takes about 50 ms
// of one core.
constexpr int kMaxAuthThreads = 4;

class AuthChecks final
{
public:
    explicit AuthChecks(std::map<std::string, std::string> users);
    ~AuthChecks();
    AuthChecks(const AuthChecks &) = delete;
    AuthChecks &operator=(const AuthChecks &) = delete;

    enum class Outcome {
        Granted,
        Denied,
        TooManyFailures, // 429 for the rest of the window
        TooManyPending,  // 429: this address has its share of checks running
        Busy             // 503: every address together has
    };
    // The outcome when it needs no bcrypt check; else nullopt, and done is
    // called once from a thread of the pool.
    std::optional<Outcome> check(const boost::asio::ip::address &source, std::string authorization,
                                 std::function<void(Outcome)> done);
    void join() { m_pool.join(); }
    // Seconds until a source refused for its failures may try again.
    static int retryAfterFailuresSeconds()
    {
        return int(std::chrono::duration_cast<std::chrono::seconds>(kFailedChecksWindow).count());
    }

private:
    using Clock = std::chrono::steady_clock;
    // An IPv6 address stands for its /64, which one host usually holds whole.
    using Source = std::string;
    struct Job
    {
        std::string authorization;
        std::function<void(Outcome)> done;
    };
    struct PerSource
    {
        std::deque<Job> queued;
        int running = 0;
        int failures = 0;
        Clock::time_point windowStart;
    };

    static Source sourceOf(const boost::asio::ip::address &a);
    void runNext();
    void forgetQuietSources(Clock::time_point now); // m_mutex held

    Authenticator m_auth;
    std::mutex m_mutex;
    std::map<Source, PerSource> m_sources; // guarded by m_mutex
    std::deque<Source> m_turns;            // sources with queued checks, in turn; guarded by m_mutex
    int m_pending = 0;                     // guarded by m_mutex
    boost::asio::thread_pool m_pool;
};

} // namespace Xelo::Exporter
