#pragma once

#include <QString>

namespace Xelo {

inline const QString kConfFileName = QStringLiteral("xeloguiconf.xml");
// Bounds of one read, far above any real configuration: the file's size, and
// the text that its entity references may expand to in all.
inline constexpr qsizetype kMaxFileBytes = 1024 * 1024;
inline constexpr qsizetype kMaxExpandedChars = 1024 * 1024;
// A file that did not read cleanly is copied aside before it is first
// written over: to "xeloguiconf.xml.unreadable", or when that is taken to
// ".unreadable.1" ... up to this many names in all.
inline const QString kUnreadableCopySuffix = QStringLiteral(".unreadable");
inline constexpr int kMaxUnreadableCopies = 100;

// Reads "xeloguiconf.xml" of the working directory into the settings store.
// A missing file is no failure (returns true, nothing changes). On a failure
// the values read before it stay, and false is returned with the message
// (the caller writes "Form1_OnLoad Error MSG:" + message); the next write
// first keeps the file's bytes beside it (WriteConfXml). A file past either
// bound is read up to the bound, and the read fails there; one that is not a
// regular file (a FIFO, a device) is not read at all.
bool ReadConfXml(QString *errorMessage);

// What one write did.
struct ConfWrite
{
    bool written = false;
    // The name of the copy this write made of a file that did not read
    // cleanly; null when it made none. Told once in the debug output here;
    // the window tells the operator.
    QString keptCopy;
};

// Writes the whole store except the secrets (cliPassword, smtpPassword, the
// SNMPv3 keys) and the communities, atomically.
// A failure writes "Error MSG:" + message and leaves the old file whole. A
// file the last read refused at a bound, or as not regular, is kept as long
// as it is unchanged: each write then fails with the read's reason. After a
// read that failed, the first write over an existing file copies it to a
// new name (kUnreadableCopySuffix) first; when no copy can be made, the write
// fails and the file stays. Runs on one thread at a time (the window's).
ConfWrite WriteConfXml();

} // namespace Xelo
