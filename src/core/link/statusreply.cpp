/*
 * Turns the raw text of status replies into typed records. The layout comes from formatOf, Records
 * does the cutting, and the functions here copy the fields by position into structs. add() picks
 * the cutter for a kind and stores its result in Parsed, where a thrown exception becomes an empty
 * part.
 */
#include "link/statusreply.h"

#include "link/records.h"

namespace Xelo::StatusReply {
namespace {

QList<QStringList> cut(ReplyKind kind, const QString &reply)
{
    const ReplyFormat &f = formatOf(kind);
    return Records::extract(reply, QString(f.keyword), f.skip, f.recordSize);
}

} // namespace

std::optional<QStringList> identityFields(const QString &reply)
{
    const ReplyFormat &f = formatOf(ReplyKind::Info);
    return Records::regionFields(reply, QString(f.keyword), f.skip);
}

QList<Identity> identities(const QString &reply)
{
    QList<Identity> out;
    for (const QStringList &r : cut(ReplyKind::Info, reply))
        out.append({r.at(0), r.at(1), r.at(2)});
    return out;
}

QList<Pair> pairs(ReplyKind kind, const QString &reply)
{
    QList<Pair> out;
    for (const QStringList &r : cut(kind, reply))
        out.append({r.at(0), r.at(1)});
    return out;
}

QList<Phy> phys(const QString &reply)
{
    QList<Phy> out;
    // at(2) to at(5) rely on the record size of 6 in the reply table.
    for (const QStringList &r : cut(ReplyKind::Phy, reply))
        out.append({r.at(0), r.at(1), {r.at(2), r.at(3), r.at(4), r.at(5)}});
    return out;
}

QStringList links(const QString &reply)
{
    const ReplyFormat &f = formatOf(ReplyKind::Link);
    return Records::cutWithoutMarkerTest(reply, QString(f.keyword), f.skip);
}

void add(Parsed &parsed, ReplyKind kind, const QString &reply)
{
    // A reply that cannot be cut gives no readings of its kind.
    const auto orNothing = [](auto cutting) -> decltype(cutting()) {
        try {
            return cutting();
        } catch (const std::exception &) {
            return {};
        }
    };
    switch (kind) {
    case ReplyKind::Info: parsed.identities = orNothing([&] { return identities(reply); }); break;
    case ReplyKind::Dev: parsed.devices = orNothing([&] { return pairs(kind, reply); }); break;
    case ReplyKind::Phy: parsed.phys = orNothing([&] { return phys(reply); }); break;
    // The optional is set even when the cut fails, then holding an empty list, so "arrived but
    // unreadable" differs from "never arrived".
    case ReplyKind::Link: parsed.links = orNothing([&] { return links(reply); }); break;
    case ReplyKind::Temp:
    case ReplyKind::Fan:
    case ReplyKind::Pwr:
    case ReplyKind::Voltage:
        // A failed cut still enters the kind as a key with an empty list; a later reply of the
        // same kind replaces the earlier records.
        parsed.sensors.insert(kind, orNothing([&] { return pairs(kind, reply); }));
        break;
    }
}

} // namespace Xelo::StatusReply
