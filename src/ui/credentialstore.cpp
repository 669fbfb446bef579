#include "credentialstore.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace XeloForm {
namespace {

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
    job->setAutoDelete(true);
    const auto conn = QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(KeychainCredentialStore::kJobTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    QObject::disconnect(conn);
    return done;
}

} // namespace

CredentialStore::ReadResult KeychainCredentialStore::readPassword()
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(kKey);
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

CredentialStore::Status KeychainCredentialStore::writePassword(const QString &secret, QString *error)
{
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(kKey);
    job->setInsecureFallback(false);
    job->setTextData(secret);
    if (!runBounded(job)) {
        if (error)
            *error = QStringLiteral("the credential store did not answer in time");
        return Status::Unavailable;
    }
    const Status s = statusOf(job->error());
    if (s != Status::Ok && error)
        *error = job->errorString();
    return s == Status::NotFound ? Status::Failed : s;
}

} // namespace XeloForm
