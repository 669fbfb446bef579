/*
 * Takes an exclusive lock on a file without waiting, through QLockFile on Windows and flock
 * elsewhere. acquire either holds the lock or fills the message, and the destructor releases
 * whatever is held.
 */
#include "platform/filelock.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace Xelo {

#ifdef Q_OS_WIN

ExclusiveFileLock::ExclusiveFileLock(const QString &lockPath, const QString &inUseMessage)
    : m_path(lockPath), m_inUse(inUseMessage), m_lock(lockPath)
{
}

bool ExclusiveFileLock::acquire(QString *errorMessage)
{
    if (m_lock.tryLock(0))
        return true;
    if (errorMessage) {
        *errorMessage = m_lock.error() == QLockFile::LockFailedError
            ? m_inUse
            : QStringLiteral("Cannot create %1.").arg(m_path);
    }
    return false;
}

void ExclusiveFileLock::release()
{
    m_lock.unlock();
}

#else

ExclusiveFileLock::ExclusiveFileLock(const QString &lockPath, const QString &inUseMessage)
    : m_path(lockPath), m_inUse(inUseMessage)
{
}

bool ExclusiveFileLock::acquire(QString *errorMessage)
{
    const QByteArray path = QFile::encodeName(m_path);
    // Close-on-exec keeps a started program from inheriting the descriptor, which would hold the
    // lock beyond release.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // flock needs no write access, so an existing lock file that may only be read still serves. If
    // the file is also missing, acquire returns true with m_fd at -1 and no lock held.
    if (m_fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0 && errno == ENOENT)
            return true;
    }
    if (m_fd < 0) {
        if (errorMessage)
            *errorMessage = QStringLiteral("Cannot open %1: %2")
                                .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first because the close inside release may change errno, and the message below
        // depends on it.
        const int err = errno;
        release();
        if (errorMessage) {
            *errorMessage = err == EWOULDBLOCK
                ? m_inUse
                : QStringLiteral("Cannot lock %1: %2")
                      .arg(m_path, QString::fromLocal8Bit(std::strerror(err)));
        }
        return false;
    }
    return true;
}

void ExclusiveFileLock::release()
{
    // The check makes release harmless when nothing is open or when it runs twice.
    if (m_fd >= 0) {
        ::close(m_fd); // closing drops the flock
        m_fd = -1;
    }
}

#endif

ExclusiveFileLock::~ExclusiveFileLock()
{
    release();
}

} // namespace Xelo
