/*
 * Keeps secrets in the operating system's credential store through QtKeychain and brings them back
 * at start-up. readSecret and writeSecret each build a job, let runBounded wait for it in a nested
 * event loop, and reduce its error with statusOf, so callers see a plain blocking call.
 * saveSecrets and loadAlertSecrets work on several entries through that interface, and both give
 * up early once the store fails, since each further call could block for the full time-out.
 */
#include "credentialstore.h"

#include "messageboxes.h"
#include "resourcemgr.h"

#include "config/guiconf.h"
#include "monitor/snmptrap.h"
#include "platform/debugoutput.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace XeloForm {
namespace {

// The split decides what the operator reads: Unavailable says that there is no store to use,
// Failed that the store could not save. A denied access counts as Unavailable.
CredentialStore::Status statusOf(QKeychain::Error e)
{
    switch (e) {
    case QKeychain::NoError:
        return CredentialStore::Status::Ok;
    case QKeychain::EntryNotFound:
        return CredentialStore::Status::NotFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    // What the Linux backends report when no keyring service can be reached.
    case QKeychain::OtherError:
        return CredentialStore::Status::Unavailable;
    default:
        return CredentialStore::Status::Failed;
    }
}

// Starts job and waits for it at most kJobTimeoutMs. On time-out the job is
// left to finish and delete itself; nothing of ours is touched any more.
// Returns false on time-out.
bool runBounded(QKeychain::Job *job)
{
    QEventLoop loop;
    bool done = false;
    // The job deletes itself after it finishes, also when that is long after the time-out, so
    // callers must neither delete it nor touch it once false is returned.
    job->setAutoDelete(true);
    const auto conn = QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    // With the loop as its context, a timer still pending when this function returns is dropped
    // together with the loop.
    QTimer::singleShot(KeychainCredentialStore::kJobTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // If the job finishes inside start(), quit() has come before exec() and has no effect;
    // entering the loop then would wait out the whole time-out.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The lambda refers to locals of this call, so a job that finishes late must no longer reach
    // it.
    QObject::disconnect(conn);
    return done;
}

} // namespace

CredentialStore::ReadResult KeychainCredentialStore::readSecret(const QString &key)
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    // Without a usable keyring the job has to fail instead of falling back to unencrypted storage.
    job->setInsecureFallback(false);
    QPointer<QKeychain::ReadPasswordJob> guard(job);
    ReadResult r;
    if (!runBounded(job)) {
        r.status = Status::Unavailable;
        r.error = QStringLiteral("the credential store did not answer in time");
        return r;
    }
    // With auto-delete the job goes at a later event loop pass, so it is
    // normally still alive here.
    if (!guard) {
        r.status = Status::Failed;
        r.error = QStringLiteral("the credential store job ended early");
        return r;
    }
    r.status = statusOf(job->error());
    if (r.status == Status::Ok)
        r.secret = job->textData();
    else
        r.error = job->errorString();
    return r;
}

CredentialStore::Status KeychainCredentialStore::writeSecret(const QString &key, const QString &secret,
                                                             QString *error)
{
    QKeychain::Job *job = nullptr;
    // An empty CLI password is written as an entry of its own, so a later read gives Ok with an
    // empty secret and not NotFound. For the other keys, empty means delete.
    const bool remove = secret.isEmpty() && key != kCliPasswordKey;
    if (remove) {
        auto *deletion = new QKeychain::DeletePasswordJob(kService);
        deletion->setKey(key);
        job = deletion;
    } else {
        auto *write = new QKeychain::WritePasswordJob(kService);
        write->setKey(key);
        write->setTextData(secret);
        job = write;
    }
    job->setInsecureFallback(false);
    if (!runBounded(job)) {
        if (error)
            *error = QStringLiteral("the credential store did not answer in time");
        return Status::Unavailable;
    }
    const Status s = statusOf(job->error());
    // Removing an entry that is not there leaves what was wanted.
    if (s == Status::NotFound && remove)
        return Status::Ok;
    if (s != Status::Ok && error)
        *error = job->errorString();
    // NotFound has no meaning for a caller that wanted to write, so it is reported as Failed.
    return s == Status::NotFound ? Status::Failed : s;
}

// This only stores the secrets. The warning says they stay in use until the console closes, so the
// caller has to put them into effect itself.
void saveSecrets(resourceMgr &rscMgr, QWidget *parent, const QList<SecretEntry> &entries, const QString &what,
                 const QString &caption)
{
    const QString used = entries.size() > 1 ? QStringLiteral("They are used") : QStringLiteral("It is used");
    QString err;
    // Without a store the status starts as Unavailable: the loop writes nothing, err stays empty
    // and the warning is shown all the same.
    CredentialStore::Status status = rscMgr.credentials ? CredentialStore::Status::Ok
                                                        : CredentialStore::Status::Unavailable;
    for (const SecretEntry &e : entries) {
        // Stops at the first failure. If the second of three entries fails, the first stays stored
        // and the third is not tried, yet the one warning speaks for all of them.
        if (status != CredentialStore::Status::Ok)
            break;
        status = rscMgr.credentials->writeSecret(e.key, e.secret, &err);
    }
    if (status == CredentialStore::Status::Ok)
        return;
    const bool unavailable = status == CredentialStore::Status::Unavailable;
    Xelo::Debug::line((unavailable ? QStringLiteral("Credential store not available:")
                                   : QStringLiteral("Credential store write failure! Error MSG:"))
                      + err);
    const QString problem = unavailable
        ? QStringLiteral("No credential store is available, so the %1 cannot be saved.")
        : QStringLiteral("The %1 could not be saved in the credential store.");
    rscMgr.boxes->showWarning(parent, problem.arg(what) + QStringLiteral(" %1 until the console closes.").arg(used),
                              caption);
}

void loadAlertSecrets(CredentialStore &store)
{
    Xelo::GUIConf conf;
    struct Wanted
    {
        const QString &key;
        bool used;
        void (Xelo::GUIConf::*set)(const QString &);
    };
    const bool v3 = Xelo::TrapSettings::stored().isV3();
    // An entry whose used is false costs no call to the store. With no SMTP user, no SNMPv3 and no
    // fleet users, the store is not asked at all; at level authNoPriv the privacy key is skipped,
    // as nothing is encrypted with it.
    const Wanted wanted[] = {
        {CredentialStore::kSmtpPasswordKey, !conf.smtpUser().isEmpty(), &Xelo::GUIConf::setSmtpPassword},
        {CredentialStore::kSnmpAuthKeyKey, v3, &Xelo::GUIConf::setSnmpAuthKey},
        {CredentialStore::kSnmpPrivKeyKey, v3 && conf.snmpSecurityLevel() != QLatin1String("authNoPriv"),
         &Xelo::GUIConf::setSnmpPrivKey},
        {CredentialStore::kFleetPrometheusPasswordKey, !conf.fleetPrometheusUser().isEmpty(),
         &Xelo::GUIConf::setFleetPrometheusPassword},
        {CredentialStore::kFleetAlertmanagerPasswordKey, !conf.fleetAlertmanagerUser().isEmpty(),
         &Xelo::GUIConf::setFleetAlertmanagerPassword},
    };
    for (const Wanted &w : wanted) {
        if (!w.used)
            continue;
        // Each read can block for up to 5 seconds, so five entries against a silent store would
        // hold up the start for 25. A missing entry is an answer and the loop goes on; any other
        // failure ends it, and secrets already loaded stay set.
        const CredentialStore::ReadResult r = store.readSecret(w.key);
        if (r.status == CredentialStore::Status::Ok) {
            (conf.*w.set)(r.secret);
        } else if (r.status == CredentialStore::Status::NotFound) {
            Xelo::Debug::line(w.key + QStringLiteral(" not set in the credential store"));
        } else {
            Xelo::Debug::line(QStringLiteral("Credential store not available:") + r.error);
            return; // the others would only wait as long again
        }
    }
}

} // namespace XeloForm
