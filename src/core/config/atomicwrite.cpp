#include "config/atomicwrite.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace Xelo {
namespace {

// Taken when the library is loaded, before any write of this process.
const qint64 kProcessStartMs = QDateTime::currentMSecsSinceEpoch();

} // namespace

bool writeAll(QIODevice &device, const QByteArray &bytes, QString *errorMessage)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = device.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            if (errorMessage)
                *errorMessage = device.errorString();
            return false;
        }
        done += n;
    }
    return true;
}

bool writeFileAtomically(const QString &fileName, const QByteArray &bytes, QString *errorMessage)
{
    QSaveFile file(fileName);
    // Unbuffered: with a buffer, a failing flush inside commit() still renames
    // the truncated file over the old one (seen with Qt 6.4).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (errorMessage)
            *errorMessage = file.errorString();
        return false;
    }
    if (!writeAll(file, bytes, errorMessage)) {
        file.cancelWriting();
        return false;
    }
    // A short write can go unreported (seen under a file-size limit); the
    // size on disk is the last word before the rename.
    if (file.size() != bytes.size()) {
        if (errorMessage)
            *errorMessage = file.errorString().isEmpty() || file.error() == QFileDevice::NoError
                                ? QStringLiteral("File too large")
                                : file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (errorMessage)
            *errorMessage = file.errorString();
        return false;
    }
    return true;
}

int removeStaleTemporaries(const QStringList &fileNames)
{
    int removed = 0;
    const QDir dir = QDir::current();
    for (const QString &name : fileNames) {
        // The naming of QSaveFile's temporary file beside its target.
        const QRegularExpression own(QLatin1Char('^') + QRegularExpression::escape(name)
                                     + QStringLiteral("\\.[A-Za-z0-9]{6}$"));
        const QFileInfoList candidates =
            dir.entryInfoList({name + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &fi : candidates) {
            if (!own.match(fi.fileName()).hasMatch() || fi.isSymLink())
                continue;
            // A suffix of one kind only ("backup", "BACKUP", "201226") reads like
            // a name an operator chose; losing such a file costs more than
            // leaving a rare stale temporary behind.
            static const QRegularExpression chosen(QStringLiteral("\\.([a-z]{6}|[A-Z]{6}|[0-9]{6})$"));
            if (chosen.match(fi.fileName()).hasMatch())
                continue;
            if (fi.lastModified().toMSecsSinceEpoch() >= kProcessStartMs)
                continue; // may be a write of a process that is still running
            if (QFile::remove(fi.filePath()))
                ++removed;
        }
    }
    return removed;
}

} // namespace Xelo
