#include "monitor/acknowledgements.h"

#include "config/atomicwrite.h"
#include "platform/regularfile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace Xelo::Acknowledged {
namespace {

std::mutex g_mutex;
std::shared_ptr<const Set> g_set = std::make_shared<const Set>();

} // namespace

void publish(Set set)
{
    auto next = std::make_shared<const Set>(std::move(set));
    const std::lock_guard lock(g_mutex);
    g_set = std::move(next);
}

std::shared_ptr<const Set> snapshot()
{
    const std::lock_guard lock(g_mutex);
    return g_set;
}

QList<Entry> read(const QString &path, QString *error)
{
    QByteArray bytes;
    QString why;
    switch (readRegularFile(path, kMaxFileBytes, &bytes, &why)) {
    case FileRead::Read: break;
    case FileRead::Missing: return {};
    case FileRead::NotRegular:
    case FileRead::TooLarge:
    case FileRead::Failed:
        if (error)
            *error = why;
        return {};
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (!doc.isObject()) {
        if (error)
            *error = path + QStringLiteral(": ") + parse.errorString();
        return {};
    }
    QList<Entry> out;
    int skipped = 0;
    for (const QJsonValue &v : doc.object().value(QStringLiteral("acknowledged")).toArray()) {
        const QJsonObject o = v.toObject();
        const auto kind = problemKindFromInt(o.value(QStringLiteral("kind")).toInt(-1));
        Entry e;
        e.source = o.value(QStringLiteral("source")).toString();
        e.enclosure = o.value(QStringLiteral("enclosure")).toString().trimmed();
        e.user = o.value(QStringLiteral("user")).toString().left(kMaxUserChars);
        e.at = QDateTime::fromString(o.value(QStringLiteral("at")).toString(), Qt::ISODate).toUTC();
        e.comment = o.value(QStringLiteral("comment")).toString().left(kMaxCommentChars);
        if (!kind || e.source.isEmpty() || e.enclosure.isEmpty() || out.size() >= kMaxEntries) {
            ++skipped;
            continue;
        }
        e.kind = *kind;
        out.append(e);
    }
    if (skipped && error)
        *error = QStringLiteral("%1: %2 entries left out (not understood, or past %3)")
                     .arg(path)
                     .arg(skipped)
                     .arg(kMaxEntries);
    return out;
}

bool write(const QString &path, const QList<Entry> &entries, QString *error)
{
    if (entries.isEmpty()) {
        if (!QFile::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("cannot remove ") + path;
        return false;
    }
    QJsonArray list;
    for (const Entry &e : entries.mid(0, kMaxEntries))
        list.append(QJsonObject{{QStringLiteral("source"), e.source},
                                {QStringLiteral("enclosure"), e.enclosure},
                                {QStringLiteral("kind"), int(e.kind)},
                                {QStringLiteral("user"), e.user.left(kMaxUserChars)},
                                {QStringLiteral("at"), e.at.toUTC().toString(Qt::ISODate)},
                                {QStringLiteral("comment"), e.comment.left(kMaxCommentChars)}});
    return writeFileAtomically(path, QJsonDocument(QJsonObject{{QStringLiteral("acknowledged"), list}}).toJson(),
                               error);
}

} // namespace Xelo::Acknowledged
