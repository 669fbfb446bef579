/*
 * Reads one file into memory up to a size limit and reports the result as a FileRead value plus an
 * optional message. On POSIX it opens the path first and then checks the open descriptor; on
 * Windows QFile opens the path directly. Both ways meet in one bounded read.
 */
#include "platform/regularfile.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Xelo {
namespace {

FileRead fail(FileRead outcome, QString *errorMessage, const QString &message)
{
    if (errorMessage)
        *errorMessage = message;
    return outcome;
}

} // namespace

FileRead readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *errorMessage)
{
    bytes->clear();
    QFile file;
#ifdef Q_OS_WIN
    file.setFileName(path);
    if (!file.exists())
        return fail(FileRead::Missing, errorMessage, QStringLiteral("No such file or directory"));
    if (!file.open(QIODevice::ReadOnly))
        return fail(FileRead::Failed, errorMessage, file.errorString());
#else
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, since building the message may change errno.
        const int err = errno;
        return fail(err == ENOENT ? FileRead::Missing : FileRead::Failed, errorMessage,
                    QString::fromLocal8Bit(std::strerror(err)));
    }
    struct stat st{};
    // Asked of the open descriptor, not the path, so the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(FileRead::NotRegular, errorMessage, QStringLiteral("%1 is not a regular file.").arg(path));
    }
    // On success file owns fd and closes it on return.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(FileRead::Failed, errorMessage, file.errorString());
    }
#endif
    *bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(FileRead::Failed, errorMessage, file.errorString());
    // One byte beyond the limit was requested: with maxBytes 10, an 11th byte proves the file too
    // large, while exactly 10 pass.
    if (bytes->size() > maxBytes) {
        bytes->truncate(maxBytes);
        return fail(FileRead::TooLarge, errorMessage,
                    QStringLiteral("%1 is larger than %2 bytes.").arg(path).arg(maxBytes));
    }
    return FileRead::Read;
}

} // namespace Xelo
