#pragma once

#include <QByteArray>
#include <QString>

// The simulator's conversation log: one line per event, flushed at once so
// that a killed simulator leaves a complete log.
namespace XeloSim::Log {

// Without a file the lines go to stderr.
bool open(const QString &path, QString *error);
void line(const QString &text);

// Bytes as readable text: printable ASCII as is, \r \n \t, every other byte \xNN.
QString escaped(const QByteArray &bytes);

} // namespace XeloSim::Log
