#pragma once

#include <QStringList>

namespace Xelo::Exporter {

// The whole program: parses the command line, then serves, or runs the
// "targets" sub-command. Returns the exit status (2: bad command line).
int run(const QStringList &arguments);

// The file_sd JSON for an address list file, one line; false and the message
// when the file cannot be read.
bool targetsJson(const QString &listPath, int cliPort, QByteArray *json, QString *errorMessage);

} // namespace Xelo::Exporter
