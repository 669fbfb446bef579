#pragma once

#include <QString>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Xelo::Exporter {

// The exporter-toolkit web configuration (--web.config.file), so that a
// Prometheus scrape with tls_config and basic_auth works unchanged.
struct WebConfig
{
    enum class ClientAuth {
        NoClientCert,
        RequestClientCert,
        RequireAnyClientCert,
        VerifyClientCertIfGiven,
        RequireAndVerifyClientCert
    };
    struct Tls
    {
        std::string certFile;
        std::string keyFile;
        std::string clientCaFile;
        ClientAuth clientAuth = ClientAuth::NoClientCert;
        // TLS protocol versions as OpenSSL numbers (TLS1_2_VERSION ...).
        int minVersion = 0;
        int maxVersion = 0;
    };
    std::optional<Tls> tls;
    // User name -> bcrypt hash; empty: no authentication.
    std::map<std::string, std::string> users;
};

// Reads and checks the file (unknown keys are errors, as in the toolkit);
// nullopt and the message when it cannot be used.
std::optional<WebConfig> parseWebConfig(const std::string &yaml, const QString &baseDir, QString *errorMessage);
std::optional<WebConfig> readWebConfig(const QString &path, QString *errorMessage);

// Whether password matches a crypt(3) hash such as "$2y$10$..."; never for a
// password that holds NUL.
bool passwordMatches(const std::string &password, const std::string &hash);

// The user name and password of an "Authorization: Basic ..." value.
std::optional<std::pair<std::string, std::string>> parseBasicAuth(std::string_view header);

// Checks basic-auth credentials against the users of a web configuration.
// A bcrypt check costs tens of milliseconds, so credentials already found
// good are remembered (as a keyed digest, never in clear) and answered at
// once. Thread-safe: one short lock per access of the remembered set.
class Authenticator final
{
public:
    explicit Authenticator(std::map<std::string, std::string> users);
    Authenticator(const Authenticator &) = delete;
    Authenticator &operator=(const Authenticator &) = delete;

    bool enabled() const { return !m_users.empty(); }
    enum class Verdict { Granted, Denied, NeedsCheck };
    // Granted or Denied when it can tell at once (cache hit, malformed or
    // missing credentials); NeedsCheck when the bcrypt check must run, for
    // an unknown user too.
    Verdict quick(std::string_view authorizationHeader) const;
    // The full check (slow); remembers credentials that pass. An unknown
    // user is checked against unknownUserHash().
    bool check(std::string_view authorizationHeader);
    // A hash of a random password at the users' highest cost.
    const std::string &unknownUserHash() const { return m_unknownUserHash; }

private:
    std::string digest(const std::string &user, const std::string &password) const;

    const std::map<std::string, std::string> m_users;
    std::string m_unknownUserHash;
    std::string m_key;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_good; // guarded by m_mutex
};

} // namespace Xelo::Exporter
