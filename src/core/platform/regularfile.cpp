#include "platform/regularfile.h"

#include <QFile>

#include <algorithm>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Xelo {
namespace {

// What a read asks for once the file is past the size it had when opened.
constexpr qint64 kReadChunkBytes = 64 * 1024;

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
        const int err = errno;
        return fail(err == ENOENT ? FileRead::Missing : FileRead::Failed, errorMessage,
                    QString::fromLocal8Bit(std::strerror(err)));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(FileRead::NotRegular, errorMessage, QStringLiteral("%1 is not a regular file.").arg(path));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(FileRead::Failed, errorMessage, file.errorString());
    }
#endif
    // Read up to one byte past the bound, in chunks: asking for the whole
    // bound at once would allocate it on every read of a short file.
    const qint64 cap = maxBytes + 1;
    // The size it has now, and one byte to see the end; a file that grows
    // meanwhile is read on in chunks.
    bytes->reserve(qsizetype(std::clamp<qint64>(file.size() + 1, 1, cap)));
    qint64 size = 0;
    while (size < cap) {
        const qint64 room = bytes->capacity() - size;
        const qint64 want = std::min(cap - size, room > 0 ? room : kReadChunkBytes);
        bytes->resize(qsizetype(size + want));
        const qint64 got = file.read(bytes->data() + size, want);
        if (got < 0) {
            bytes->resize(qsizetype(size));
            return fail(FileRead::Failed, errorMessage, file.errorString());
        }
        size += got;
        bytes->resize(qsizetype(size));
        if (got == 0)
            break;
    }
    if (bytes->size() > maxBytes) {
        bytes->truncate(maxBytes);
        return fail(FileRead::TooLarge, errorMessage,
                    QStringLiteral("%1 is larger than %2 bytes.").arg(path).arg(maxBytes));
    }
    return FileRead::Read;
}

} // namespace Xelo
