#pragma once

// Basic authentication: the bcrypt checks, off the loop, on a pool of their
// own.

#include "webconfig.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Xelo::Exporter {

// bcrypt checks queued for the pool at most; past that 503.
constexpr int kMaxPendingAuthChecks = 64;

class AuthChecks final
{
public:
    explicit AuthChecks(std::map<std::string, std::string> users);
    ~AuthChecks();
    AuthChecks(const AuthChecks &) = delete;
    AuthChecks &operator=(const AuthChecks &) = delete;

    enum class Outcome { Granted, Denied, Busy };
    // The outcome when it needs no bcrypt check; else nullopt, and done is
    // called once from a thread of the pool.
    std::optional<Outcome> check(const boost::asio::ip::address &source, std::string authorization,
               std::function<void(Outcome)> done);
    void join() { m_pool.join(); }

private:
    Authenticator m_auth;
    std::atomic<int> m_pending{0};
    boost::asio::thread_pool m_pool{1};
};

} // namespace Xelo::Exporter
