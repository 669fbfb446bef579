#pragma once

#include <QList>
#include <QString>

class QWidget;

namespace XeloForm {

// Where the secrets live between runs (the CLI login password, the SMTP
// password, the SNMPv3 keys): the operating system's credential store, one
// entry per key, never the configuration file.
class CredentialStore
{
public:
    static inline const QString kCliPasswordKey = QStringLiteral("cliPassword");
    static inline const QString kSmtpPasswordKey = QStringLiteral("smtpPassword");
    static inline const QString kSnmpAuthKeyKey = QStringLiteral("snmpAuthKey");
    static inline const QString kSnmpPrivKeyKey = QStringLiteral("snmpPrivKey");
    static inline const QString kFleetPrometheusPasswordKey = QStringLiteral("fleetPrometheusPassword");
    static inline const QString kFleetAlertmanagerPasswordKey = QStringLiteral("fleetAlertmanagerPassword");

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
    virtual ReadResult readSecret(const QString &key) = 0;
    // An empty secret removes the entry (the CLI password's is kept, empty).
    virtual Status writeSecret(const QString &key, const QString &secret, QString *error) = 0;

    ReadResult readPassword() { return readSecret(kCliPasswordKey); }
    Status writePassword(const QString &secret, QString *error)
    {
        return writeSecret(kCliPasswordKey, secret, error);
    }
};

// QtKeychain: Secret Service or KWallet on Linux, the platform store elsewhere.
// Its jobs are asynchronous; each is run in a local event loop with a bound.
class KeychainCredentialStore final : public CredentialStore
{
public:
    static constexpr int kJobTimeoutMs = 5000;
    static inline const QString kService = QStringLiteral("Xelo GUI");

    ReadResult readSecret(const QString &key) override;
    Status writeSecret(const QString &key, const QString &secret, QString *error) override;
};

class resourceMgr;

// Saves each secret under its key in the console's credential store. When one
// cannot be saved, writes the debug line and tells the operator in one warning
// box with caption that `what` ("CLI password", ...) is used until the
// console closes.
struct SecretEntry
{
    QString key;
    QString secret;
};
void saveSecrets(resourceMgr &rscMgr, QWidget *parent, const QList<SecretEntry> &entries, const QString &what,
                 const QString &caption);

// At start-up: the SMTP password and the SNMPv3 keys into the settings store,
// each only when its settings use it (so a console without them asks the
// store nothing more). A failure writes "Credential store not available:".
void loadAlertSecrets(CredentialStore &store);

} // namespace XeloForm
