#pragma once

#include <QFile>
#include <QTemporaryDir>

// Writes bytes to a file of dir; its path, or an empty text when it cannot.
inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return f.fileName();
}
