#pragma once

#include "link/replytable.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

// The status replies read once, by the layouts of the reply table: what the
// detail refresh shows, the history stores and the exporter exposes. Fields
// are as cut, never trimmed. Each cut throws Failure when the reply ends
// right after its keyword (see Records).
namespace Xelo::StatusReply {

struct Identity
{
    QString model;
    QString serial;
    QString firmware;
};

// One record of two fields: a device and its status, a sensor and its value.
struct Pair
{
    QString name;
    QString value;
    // As the rules take a record.
    QStringList record() const { return {name, value}; }
};

struct Phy
{
    QString group;
    QString phy;
    std::array<QString, 4> errors;
};

// The identity region's fields (any number of them); nullopt without region.
std::optional<QStringList> identityFields(const QString &reply);
QList<Identity> identities(const QString &reply);
// The records of a two-field reply: devices, temperatures, fans, supplies, rails.
QList<Pair> pairs(ReplyKind kind, const QString &reply);
QList<Phy> phys(const QString &reply);
// One link state per field, paired with the PHY records by position. Throws
// Failure without the keyword or without the marker after it.
QStringList links(const QString &reply);

// What the replies of one poll say, each reply cut once as it arrives; a
// reply that cannot be cut leaves its part empty.
struct Parsed
{
    QList<Identity> identities;
    QList<Pair> devices;
    QList<Phy> phys;
    std::optional<QStringList> links;     // set when a link reply arrived
    QMap<ReplyKind, QList<Pair>> sensors; // Temp, Fan, Pwr, Voltage: set when the reply arrived
};
void add(Parsed &parsed, ReplyKind kind, const QString &reply);

} // namespace Xelo::StatusReply
