#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// The address list file "IPList.txt" of the working directory. Every open of
// the file, by any thread, holds it exclusively until closed (an advisory lock
// shared by all openers); a collision fails like a failure to open.
namespace Xelo::IpList {

inline const QString kFileName = QStringLiteral("IPList.txt");
// The advisory lock of the list. It is a file of its own because a delete
// replaces the list file, and a lock on the replaced file would guard nothing.
inline const QString kLockFileName = QStringLiteral("IPList.txt.lock");
// The largest list read, about a million entries; a larger file, and one that
// is not a regular file (a FIFO, a device), is refused unread.
inline constexpr qint64 kMaxListBytes = 16 * 1024 * 1024;

// The whole file read line by line (BOM skipped) with the lines joined with
// nothing between. nullopt and the message when missing or unreadable.
std::optional<QString> readJoined(QString *errorMessage);

// A list file's bytes as one text, read as the list itself is (UTF-8, or
// UTF-16 after its byte-order mark), the lines joined with nothing between.
QString joinLines(const QByteArray &bytes);

// The entries as the window's tree and the exporter's allow-list take them:
// " " + joined split at ",", empty pieces skipped, each trimmed (a blank piece
// gives an empty text).
QStringList trimmedEntries(const QString &joined);

// The monitor's entries: joined split at ",", as stored, empty ones kept; an
// empty joined text gives no entry.
QStringList monitorEntries(const QString &joined);

// Appends `typed` exactly as typed (with "," first when the list is not
// empty). A failure to read writes "Open IP List Failure! Error MSG:" itself
// and goes on as for an empty list. Returns false and the message when the
// append fails (the caller writes "Add New IP Failure! Error MSG:"). The lock
// spans the read and the append; a collision fails the add the same way.
bool add(const QString &typed, QString *errorMessage);

// Drops empty pieces and every piece whose trim equals address; writes the
// rest back as one line, atomically. Writes the new list text as a debug line
// before writing it. Returns false and the message on failure (missing or
// empty file, lock collision, write error); the caller writes
// "Delete IP failure! Error MSG:" without a line end.
bool remove(const QString &address, QString *errorMessage);

} // namespace Xelo::IpList
