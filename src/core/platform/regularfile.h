#pragma once

#include <QByteArray>
#include <QString>

namespace Xelo {

enum class FileRead {
    Read,       // the whole file
    Missing,    // no such file
    NotRegular, // a FIFO, a device, a folder...: not opened for reading
    TooLarge,   // past maxBytes: bytes holds the first maxBytes
    Failed,     // could not be opened, or read to its end: bytes holds what was read
};

// Reads a regular file whole, up to maxBytes. A FIFO or a device is refused
// without blocking on it or reading from it. errorMessage: the system's text,
// or a sentence naming the file for NotRegular and TooLarge.
FileRead readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *errorMessage);

} // namespace Xelo
