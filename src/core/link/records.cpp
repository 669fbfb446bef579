/*
 * Cuts the comma-separated fields of a status reply out of its text and groups them into records.
 * The two cutting functions share restAfter and differ in how they treat a missing keyword or
 * marker: one returns nullopt, the other throws.
 */
#include "link/records.h"

#include "platform/failure.h"

namespace Xelo::Records {
namespace {

// The rest of the text after the keyword and its skip; nullopt without keyword.
std::optional<QString> restAfter(const QString &text, const QString &keyword, int skip)
{
    // skip counts from the start of the keyword, so it includes the keyword's length: "fan" with
    // skip 4 turns "fan 1,2cmd >" into "1,2cmd >".
    const qsizetype pos = text.indexOf(keyword);
    if (pos < 0)
        return std::nullopt;
    if (pos + skip > text.size())
        throw Failure(QStringLiteral("reply ends right after \"%1\"").arg(keyword));
    return text.mid(pos + skip);
}

} // namespace

std::optional<QStringList> regionFields(const QString &text, const QString &keyword, int skip)
{
    const auto rest = restAfter(text, keyword, skip);
    if (!rest)
        return std::nullopt;
    const qsizetype end = rest->indexOf(kMarker);
    if (end <= 0)
        return std::nullopt;
    return rest->left(end).split(QLatin1Char(','));
}

QList<QStringList> group(const QStringList &fields, int groupSize)
{
    QList<QStringList> records;
    // Seven fields in groups of three give two records and drop the seventh. groupSize must be
    // positive, or i would not advance.
    for (qsizetype i = 0; i + groupSize <= fields.size(); i += groupSize)
        records.append(fields.mid(i, groupSize));
    return records;
}

QList<QStringList> extract(const QString &text, const QString &keyword, int skip, int groupSize)
{
    const auto fields = regionFields(text, keyword, skip);
    return fields ? group(*fields, groupSize) : QList<QStringList>();
}

QStringList cutWithoutMarkerTest(const QString &text, const QString &keyword, int skip)
{
    const auto rest = restAfter(text, keyword, skip);
    if (!rest)
        throw Failure(QStringLiteral("no \"%1\" in the reply").arg(keyword));
    const qsizetype end = rest->indexOf(kMarker);
    if (end < 0)
        throw Failure(QStringLiteral("no \"%1\" after \"%2\"").arg(kMarker, keyword));
    return rest->left(end).split(QLatin1Char(','));
}

} // namespace Xelo::Records
