/*
 * Reads a YAML web configuration into TLS settings and a map of users to bcrypt hashes, and checks
 * Basic credentials against such a map. readWebConfig() bounds the file and hands its text to
 * parseWebConfig(), whose helpers throw Invalid when a rule is broken; the caller gets nullopt and
 * a message. In Authenticator, quick() settles what it can without bcrypt, and check() runs bcrypt
 * for the rest and remembers the digests of logins that pass. Those digests are shared between
 * threads under m_mutex.
 */
#include "webconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace Xelo::Exporter {
namespace {

// A web configuration is a few lines; anything larger is not one.
constexpr qint64 kMaxWebConfigBytes = 64 * 1024;
// Enough for every user of a handful of Prometheus servers.
constexpr size_t kRememberedCredentials = 64;

// The cost of a "$2y$10$..." hash; the usual 10 when it cannot be read.
int bcryptCost(const std::string &hash)
{
    const auto digit = [&](size_t i) { return hash.size() > i && hash[i] >= '0' && hash[i] <= '9'; };
    // For "$2y$12$..." the characters at 4 and 5 are '1' and '2', giving 1 * 10 + 2 = 12.
    if (hash.size() > 7 && hash[3] == '$' && digit(4) && digit(5) && hash[6] == '$')
        return (hash[4] - '0') * 10 + (hash[5] - '0');
    return 10;
}

// A bcrypt hash of a random password no one knows, at the given cost.
std::string unguessableHash(int cost)
{
    std::array<unsigned char, 16> secret{};
    if (RAND_bytes(secret.data(), int(secret.size())) != 1)
        throw std::runtime_error("no random bytes for the unknown users' hash");
    std::string password;
    // 256 is a multiple of 16, so each hex digit is equally likely: 16 digits carry 64 random
    // bits.
    for (unsigned char c : secret)
        password += "0123456789abcdef"[c % 16];
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    // With null for the random bytes, libcrypt draws the salt's randomness from the system itself.
    // A null result, as for a cost it refuses, skips the hashing and ends in the throw below.
    const char *out = crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt)
        ? crypt_r(password.c_str(), salt, data.get()) : nullptr;
    if (!out || out[0] != '$')
        throw std::runtime_error("cannot make the unknown users' hash");
    // Copied before the wipe, because out points into the crypt_data.
    std::string hash(out);
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    OPENSSL_cleanse(password.data(), password.size());
    return hash;
}

// Carries a message for the user from the helpers up to parseWebConfig(). It does not derive from
// std::exception, so it needs a catch clause of its own.
struct Invalid
{
    std::string why;
};

// OpenSSL's version numbers grow with the protocol version, so readTls() can compare them with <.
// The two oldest names are still recognised, which lets readTls() tell an unserved version from an
// unknown one.
std::optional<int> tlsVersion(const std::string &name)
{
    if (name == "TLS10")
        return TLS1_VERSION;
    if (name == "TLS11")
        return TLS1_1_VERSION;
    if (name == "TLS12")
        return TLS1_2_VERSION;
    if (name == "TLS13")
        return TLS1_3_VERSION;
    return std::nullopt;
}

std::optional<WebConfig::ClientAuth> clientAuth(const std::string &name)
{
    using C = WebConfig::ClientAuth;
    static const std::pair<const char *, C> kNames[] = {
        {"NoClientCert", C::NoClientCert},
        {"RequestClientCert", C::RequestClientCert},
        {"RequireAnyClientCert", C::RequireAnyClientCert},
        {"VerifyClientCertIfGiven", C::VerifyClientCertIfGiven},
        {"RequireAndVerifyClientCert", C::RequireAndVerifyClientCert},
    };
    for (const auto &[n, c] : kNames)
        if (name == n)
            return c;
    return std::nullopt;
}

std::string scalar(const YAML::Node &node, const std::string &key)
{
    // A key with no value is a null node, not a scalar, and is refused here too.
    if (!node.IsScalar())
        throw Invalid{key + " must be a text"};
    return node.as<std::string>();
}

// Paths are relative to the configuration file's folder, as in the toolkit.
std::string pathOf(const std::string &value, const QString &baseDir)
{
    // An empty value must stay empty: made absolute it would become the folder's path, and the
    // checks for missing files in readTls() would no longer see it.
    if (value.empty())
        return value;
    return QDir(baseDir).absoluteFilePath(QString::fromStdString(value)).toStdString();
}

WebConfig::Tls readTls(const YAML::Node &node, const QString &baseDir)
{
    if (!node.IsMap())
        throw Invalid{"tls_server_config must be a map"};
    WebConfig::Tls tls;
    // Holds unless min_version is given. maxVersion stays 0 when the file sets none, which the
    // range check below takes as no upper bound.
    tls.minVersion = TLS1_2_VERSION;
    for (const auto &kv : node) {
        const std::string key = kv.first.as<std::string>();
        if (key == "cert_file") {
            tls.certFile = pathOf(scalar(kv.second, key), baseDir);
        } else if (key == "key_file") {
            tls.keyFile = pathOf(scalar(kv.second, key), baseDir);
        } else if (key == "client_ca_file") {
            tls.clientCaFile = pathOf(scalar(kv.second, key), baseDir);
        } else if (key == "client_auth_type") {
            const auto c = clientAuth(scalar(kv.second, key));
            if (!c)
                throw Invalid{"unknown client_auth_type " + scalar(kv.second, key)};
            tls.clientAuth = *c;
        } else if (key == "min_version" || key == "max_version") {
            const auto v = tlsVersion(scalar(kv.second, key));
            if (!v)
                throw Invalid{"unknown TLS version " + scalar(kv.second, key) + " (TLS12 or TLS13)"};
            // OpenSSL's security level on this system refuses TLS 1.0 and 1.1
            // in the handshake (alert 80): refused here, so that a file cannot
            // start an exporter its clients then cannot reach. Lowering the
            // level would also let in the weak keys and hashes it keeps out.
            if (*v < TLS1_2_VERSION)
                throw Invalid{key + " " + scalar(kv.second, key)
                              + " is not served: TLS 1.0 and 1.1 are deprecated (RFC 8996) and refused by this "
                                "system's OpenSSL; use TLS12 or TLS13"};
            (key == "min_version" ? tls.minVersion : tls.maxVersion) = *v;
        } else {
            throw Invalid{"tls_server_config: field " + key + " is not supported"};
        }
    }
    // The rules that join several keys wait until the loop has ended, since a YAML map may give
    // its keys in any order.
    if (tls.certFile.empty() || tls.keyFile.empty())
        throw Invalid{"tls_server_config needs cert_file and key_file"};
    using C = WebConfig::ClientAuth;
    const bool verifies = tls.clientAuth == C::VerifyClientCertIfGiven || tls.clientAuth == C::RequireAndVerifyClientCert;
    if (verifies && tls.clientCaFile.empty())
        throw Invalid{"client_auth_type verifies client certificates and needs client_ca_file"};
    // Refused rather than ignored, so that nobody takes the CA file as proof that client
    // certificates are verified.
    if (!tls.clientCaFile.empty() && !verifies)
        throw Invalid{"client_ca_file is given but client_auth_type does not verify client certificates"};
    // For example, min_version TLS13 with max_version TLS12 leaves no version to serve.
    if (tls.maxVersion != 0 && tls.maxVersion < tls.minVersion)
        throw Invalid{"max_version is below min_version"};
    return tls;
}

} // namespace

// errorMessage must not be null; it is written only when the result is nullopt.
std::optional<WebConfig> parseWebConfig(const std::string &yaml, const QString &baseDir, QString *errorMessage)
{
    try {
        const YAML::Node root = YAML::Load(yaml);
        WebConfig config;
        // An empty file is valid and gives a configuration without TLS and without users.
        if (root.IsNull())
            return config;
        if (!root.IsMap())
            throw Invalid{"the file is not a YAML map"};
        for (const auto &kv : root) {
            const std::string key = kv.first.as<std::string>();
            if (key == "tls_server_config") {
                // A section with its key but no value counts as absent, as basic_auth_users does
                // below.
                if (!kv.second.IsNull())
                    config.tls = readTls(kv.second, baseDir);
            } else if (key == "basic_auth_users") {
                if (kv.second.IsNull())
                    continue;
                if (!kv.second.IsMap())
                    throw Invalid{"basic_auth_users must be a map of user: bcrypt hash"};
                for (const auto &u : kv.second) {
                    const std::string user = u.first.as<std::string>();
                    const std::string hash = scalar(u.second, "the hash of " + user);
                    // Basic credentials are split at their first colon, so a user name that holds
                    // one could never log in.
                    if (user.empty() || user.find(':') != std::string::npos)
                        throw Invalid{"a user name must be non-empty and without \":\""};
                    // Only the prefix is looked at. A hash that crypt_r() cannot use further on
                    // makes passwordMatches() refuse every password for that user.
                    if (hash.rfind("$2", 0) != 0)
                        throw Invalid{"the password of " + user + " is not a bcrypt hash"};
                    config.users.emplace(user, hash);
                }
            } else {
                throw Invalid{"field " + key + " is not supported"};
            }
        }
        return config;
    } catch (const Invalid &e) {
        *errorMessage = QString::fromStdString(e.why);
    } catch (const YAML::Exception &e) {
        *errorMessage = QStringLiteral("not valid YAML: ") + QString::fromStdString(e.what());
    }
    return std::nullopt;
}

std::optional<WebConfig> readWebConfig(const QString &path, QString *errorMessage)
{
    QFile f(path);
    // Checked before opening, since opening something like a named pipe could block.
    if (!QFileInfo(path).isFile()) {
        *errorMessage = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *errorMessage = f.errorString();
        return std::nullopt;
    }
    // The one extra byte tells a file of exactly 65536 bytes, which is accepted, from a longer
    // one, without reading the rest.
    const QByteArray bytes = f.read(kMaxWebConfigBytes + 1);
    if (bytes.size() > kMaxWebConfigBytes) {
        *errorMessage = QStringLiteral("larger than %1 bytes").arg(kMaxWebConfigBytes);
        return std::nullopt;
    }
    return parseWebConfig(bytes.toStdString(), QFileInfo(path).absolutePath(), errorMessage);
}

// Hashes the password again with the stored hash as the setting, which supplies the same method,
// cost and salt; the right password then gives the same text.
bool passwordMatches(const std::string &password, const std::string &hash)
{
    // crypt(3) would stop at the first NUL, so that the password followed by
    // NUL and anything would pass. Checked all the same, to take the time
    // of any other refusal.
    const bool holdsNul = password.find('\0') != std::string::npos;
    // On the heap because crypt_data is large, and zeroed because crypt_r() expects that before
    // its first use.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char *out = crypt_r(password.c_str(), hash.c_str(), data.get());
    // A failed crypt_r gives "*0"/"*1" or null; neither equals a bcrypt hash.
    const bool ok = !holdsNul && out && out[0] != '*' && std::strlen(out) == hash.size()
        && CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
    // out points into this buffer, so the comparison has to come before the wipe.
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return ok;
}

// "Basic dTpw" gives user "u" and password "p". Missing, malformed or overlong input gives
// nullopt.
std::optional<std::pair<std::string, std::string>> parseBasicAuth(std::string_view header)
{
    constexpr std::string_view kScheme = "Basic ";
    if (header.size() <= kScheme.size() || header.size() > 4096)
        return std::nullopt;
    // The scheme's name is compared without regard to case, as HTTP asks; its trailing space is
    // left to the next check.
    for (size_t i = 0; i < kScheme.size() - 1; ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != std::tolower(static_cast<unsigned char>(kScheme[i])))
            return std::nullopt;
    if (header[kScheme.size() - 1] != ' ')
        return std::nullopt;
    std::string_view b64 = header.substr(kScheme.size());
    while (!b64.empty() && b64.front() == ' ')
        b64.remove_prefix(1);
    // Base64 comes in groups of four characters, so text without its padding is refused.
    if (b64.empty() || b64.size() % 4 != 0)
        return std::nullopt;
    // Four characters decode to three bytes; the buffer has one byte to spare.
    std::string decoded(b64.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(decoded.data()),
                                  reinterpret_cast<const unsigned char *>(b64.data()), int(b64.size()));
    if (n < 0)
        return std::nullopt;
    // "dTo=" decodes to three bytes, the last one from the padding; taking it off leaves "u:", a
    // user with an empty password.
    size_t len = size_t(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (b64.size() >= 1 && b64.back() == '=')
        --len;
    if (b64.size() >= 2 && b64[b64.size() - 2] == '=')
        --len;
    decoded.resize(len);
    // The first colon separates, so a password may hold more of them: "a:b:c" is user "a" with
    // password "b:c".
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return std::pair{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

Authenticator::Authenticator(std::map<std::string, std::string> users) : m_users(std::move(users))
{
    // With users at costs 10 and 12 the unknown users' hash gets 12. Without users none is made,
    // as quick() then grants everything.
    int cost = 0;
    for (const auto &[user, hash] : m_users)
        cost = std::max(cost, bcryptCost(hash));
    if (!m_users.empty())
        m_unknownUserHash = unguessableHash(cost);
    // Drawn anew for each Authenticator, so a remembered digest means nothing to another instance
    // or after a restart.
    std::array<unsigned char, 32> key{};
    if (RAND_bytes(key.data(), int(key.size())) != 1)
        throw std::runtime_error("no random bytes for the credential cache");
    m_key.assign(reinterpret_cast<const char *>(key.data()), key.size());
}

std::string Authenticator::digest(const std::string &user, const std::string &password) const
{
    // The NUL keeps the two parts apart: without it, user "ab" with password "c" and user "a" with
    // password "bc" would give the same digest.
    const std::string message = user + '\0' + password;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), m_key.data(), int(m_key.size()), reinterpret_cast<const unsigned char *>(message.data()),
         message.size(), out, &len);
    return std::string(reinterpret_cast<const char *>(out), len);
}

// Runs no bcrypt, so it costs at most one HMAC and a scan of the remembered digests. Without users
// it grants whatever the header holds, even an empty one.
Authenticator::Verdict Authenticator::quick(std::string_view authorizationHeader) const
{
    if (m_users.empty())
        return Verdict::Granted;
    const auto creds = parseBasicAuth(authorizationHeader);
    // An unknown user is checked as a known one is, so that the answer's
    // time does not tell which names exist.
    if (!creds)
        return Verdict::Denied;
    // Computed before the lock is taken, to keep the lock as short as the scan.
    const std::string d = digest(creds->first, creds->second);
    std::lock_guard lock(m_mutex);
    for (const std::string &g : m_good)
        if (g == d)
            return Verdict::Granted;
    // Says nothing about the user yet: a wrong password and an unknown name both end here.
    return Verdict::NeedsCheck;
}

bool Authenticator::check(std::string_view authorizationHeader)
{
    // Asked again even if the caller already did, as another thread may have remembered the same
    // login since.
    const Verdict v = quick(authorizationHeader);
    if (v != Verdict::NeedsCheck)
        return v == Verdict::Granted;
    // Has a value here, because quick() denies a header that does not parse.
    const auto creds = parseBasicAuth(authorizationHeader);
    const auto user = m_users.find(creds->first);
    const bool known = user != m_users.end();
    // The password check stands first so that || cannot skip it for an unknown user. The final
    // !known refuses such a user even if the random password were hit.
    if (!passwordMatches(creds->second, known ? user->second : m_unknownUserHash) || !known)
        return false;
    const std::string d = digest(creds->first, creds->second);
    // Taken only after bcrypt has finished, so slow checks on several threads do not wait for one
    // another.
    std::lock_guard lock(m_mutex);
    // The oldest entry sits at the front and goes first: at 64 entries one is dropped before the
    // new one is added. Its login is not refused later, only checked with bcrypt again.
    if (m_good.size() >= kRememberedCredentials)
        m_good.erase(m_good.begin());
    m_good.push_back(d);
    return true;
}

} // namespace Xelo::Exporter
