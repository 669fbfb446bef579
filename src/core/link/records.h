#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Record extraction from an enclosure's status reply: the fields between the
// command's keyword (plus a skipped character) and the marker "cmd >".
// Fields are never trimmed here.
namespace Xelo::Records {

inline const QString kMarker = QStringLiteral("cmd >");

// The record region split at every ",", or nullopt when there is no region
// (keyword missing, no marker after the skip, or the marker right at the
// start of the rest). Throws Failure when the text ends before the skip.
std::optional<QStringList> regionFields(const QString &text, const QString &keyword, int skip);

// Complete groups of groupSize fields, in order; a short last group is dropped.
QList<QStringList> group(const QStringList &fields, int groupSize);

// Standard form: complete groups of groupSize fields; a short last group is
// dropped; no region gives no records. Throws Failure as regionFields.
QList<QStringList> extract(const QString &text, const QString &keyword, int skip, int groupSize);

// Cut without the marker position test ("gui link"): a marker right at the
// start gives one empty field. Throws Failure when there is no marker at all
// or the keyword is missing.
QStringList cutWithoutMarkerTest(const QString &text, const QString &keyword, int skip);

} // namespace Xelo::Records
