#include "serverauth.h"

#include <boost/asio/post.hpp>

namespace Xelo::Exporter {

AuthChecks::AuthChecks(std::map<std::string, std::string> users) : m_auth(std::move(users)) {}

AuthChecks::~AuthChecks() { m_pool.join(); }

std::optional<AuthChecks::Outcome> AuthChecks::check(const boost::asio::ip::address &, std::string authorization,
                                                     std::function<void(Outcome)> done)
{
    switch (m_auth.quick(authorization)) {
    case Authenticator::Verdict::Granted:
        return Outcome::Granted;
    case Authenticator::Verdict::Denied:
        return Outcome::Denied;
    case Authenticator::Verdict::NeedsCheck:
        break;
    }
    if (m_pending.fetch_add(1) >= kMaxPendingAuthChecks) {
        m_pending.fetch_sub(1);
        return Outcome::Busy;
    }
    boost::asio::post(m_pool, [this, authorization = std::move(authorization), done = std::move(done)] {
        const bool ok = m_auth.check(authorization);
        m_pending.fetch_sub(1);
        done(ok ? Outcome::Granted : Outcome::Denied);
    });
    return std::nullopt;
}

} // namespace Xelo::Exporter
