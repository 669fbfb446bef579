#include "config/atomicwrite.h"

#include <QSaveFile>

namespace Xelo {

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

} // namespace Xelo
