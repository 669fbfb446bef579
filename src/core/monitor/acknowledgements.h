#pragma once

#include "monitor/problems.h"
#include "monitor/rules.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

// Acknowledged problems: "seen, working on it". An acknowledged (enclosure,
// category) sends no mail and no trap until a poll finds it healed.
//
// Threads: the window (UI thread) publishes the set after every change; the
// monitoring cycle takes one snapshot when it starts and keeps its own copy,
// from which it drops what its polls find healed. publish and snapshot are
// one short lock each.
namespace Xelo::Acknowledged {

// A trimmed enclosure address and the category's number.
using Key = QPair<QString, int>;
using Set = QSet<Key>;

inline Key keyOf(const QString &enclosure, Category c) { return {enclosure.trimmed(), int(c)}; }

void publish(Set set);
std::shared_ptr<const Set> snapshot();

// One acknowledgement as the file keeps it.
struct Entry
{
    QString source;    // who reports the problem ("monitor")
    QString enclosure; // trimmed address, or the channel of an alert delivery problem
    ProblemKind kind = ProblemKind::Absent;
    QString user;
    QDateTime at; // UTC
    QString comment;
    bool operator==(const Entry &) const = default;
};

// Beside the configuration file, there only while any acknowledgement exists.
inline const QString kFileName = QStringLiteral("xeloguiconf-acknowledged.json");
// Room for every entry with its longest comment, escaped.
inline constexpr int kMaxEntries = 2000;
inline constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
inline constexpr int kMaxCommentChars = 500;
inline constexpr int kMaxUserChars = 64;

// Reads the file; a missing file is no entry. Entries past the bounds, or not
// understood, are left out and said in error. Comments and users are cut to
// their bounds.
QList<Entry> read(const QString &path, QString *error);
// Writes the entries atomically, or removes the file when there are none.
bool write(const QString &path, const QList<Entry> &entries, QString *error);

} // namespace Xelo::Acknowledged
