#pragma once

#include <QString>

namespace Xelo {

inline const QString kConfFileName = QStringLiteral("xeloguiconf.xml");

// Reads "xeloguiconf.xml" of the working directory into the settings store.
// A missing file is no failure (returns true, nothing changes). On a failure
// the values read before it stay, and false is returned with the message
// (the caller writes "Form1_OnLoad Error MSG:" + message).
bool ReadConfXml(QString *errorMessage);

// Writes the whole store except cliPassword and the communities, atomically.
// A failure writes "Error MSG:" + message and leaves the old file whole.
void WriteConfXml();

} // namespace Xelo
