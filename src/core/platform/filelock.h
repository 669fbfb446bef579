#pragma once

#include <QString>

#ifdef Q_OS_WIN
#include <QLockFile>
#endif

namespace Xelo {

// An exclusive advisory lock on a lock file of its own, held by one operation
// of one thread and shared by every opener in every process; released when the
// object goes (or the process dies). Never waits: a held lock fails at once.
class ExclusiveFileLock final
{
public:
    // inUseMessage: the failure message when another opener holds the lock.
    ExclusiveFileLock(const QString &lockPath, const QString &inUseMessage);
    ~ExclusiveFileLock();
    Q_DISABLE_COPY_MOVE(ExclusiveFileLock)

    // True when held, or when the folder refuses the lock file (then nothing
    // can replace what it guards either, and the caller goes on unlocked).
    bool acquire(QString *errorMessage);

private:
    void release();

    QString m_path;
    QString m_inUse;
#ifdef Q_OS_WIN
    QLockFile m_lock;
#else
    int m_fd = -1;
#endif
};

} // namespace Xelo
