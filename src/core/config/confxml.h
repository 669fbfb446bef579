#pragma once

#include <QString>

namespace Xelo {

inline const QString kConfFileName = QStringLiteral("xeloguiconf.xml");
// Bounds of one read, far above any real configuration: the file's size, and
// the text that its entity references may expand to in all.
inline constexpr qsizetype kMaxFileBytes = 1024 * 1024;
inline constexpr qsizetype kMaxExpandedChars = 1024 * 1024;

// Reads "xeloguiconf.xml" of the working directory into the settings store.
// A missing file is no failure (returns true, nothing changes). On a failure
// the values read before it stay, and false is returned with the message
// (the caller writes "Form1_OnLoad Error MSG:" + message). A file past either
// bound is read up to the bound, and the read fails there; one that is not a
// regular file (a FIFO, a device) is not read at all.
bool ReadConfXml(QString *errorMessage);

// Writes the whole store except cliPassword and the communities, atomically.
// A failure writes "Error MSG:" + message and leaves the old file whole. A
// file the last read refused at a bound, or as not regular, is kept as long
// as it is unchanged: each write then fails with the read's reason.
void WriteConfXml();

} // namespace Xelo
