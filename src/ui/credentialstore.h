#pragma once

#include <QString>

namespace XeloForm {

// Where the CLI login password lives between runs: the operating system's
// credential store, never the configuration file.
class CredentialStore
{
public:
    enum class Status {
        Ok,
        NotFound,    // the store works but holds no password yet
        Unavailable, // no store, a locked one, or no answer in time
        Failed,      // the store answered with another error
    };
    struct ReadResult
    {
        Status status = Status::Unavailable;
        QString secret; // only with Ok
        QString error;  // never contains the secret
    };

    virtual ~CredentialStore() = default;
    virtual ReadResult readPassword() = 0;
    virtual Status writePassword(const QString &secret, QString *error) = 0;
};

// QtKeychain: Secret Service or KWallet on Linux, the platform store elsewhere.
// Its jobs are asynchronous; each is run in a local event loop with a bound.
class KeychainCredentialStore final : public CredentialStore
{
public:
    static constexpr int kJobTimeoutMs = 5000;
    static inline const QString kService = QStringLiteral("Xelo GUI");
    static inline const QString kKey = QStringLiteral("cliPassword");

    ReadResult readPassword() override;
    Status writePassword(const QString &secret, QString *error) override;
};

} // namespace XeloForm
