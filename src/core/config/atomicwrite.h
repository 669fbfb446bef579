#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace Xelo {

// Replaces fileName with exactly `bytes`, or leaves the old file whole: the
// bytes go to a temporary file in the same folder that is renamed over the
// old one only when every byte was written. Returns false and the message on
// failure.
bool writeFileAtomically(const QString &fileName, const QByteArray &bytes, QString *errorMessage);

// Writes all of `bytes` to an open unbuffered device, writing on after short
// writes so that a failure reports its real cause. Returns false and the
// message on failure.
bool writeAll(QIODevice &device, const QByteArray &bytes, QString *errorMessage);

} // namespace Xelo
