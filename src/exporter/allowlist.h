#pragma once

#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>

namespace Xelo::Exporter {

// The targets a probe may be sent to (it sends the CLI password there): the
// entries of address list files and CIDR ranges. Read once at start.
class AllowList final
{
public:
    enum class Verdict { Allowed, Forbidden, PortForbidden, Unparsable };

    // Adds every entry of an "IPList.txt"-format file, trimmed; an entry
    // "HOST:PORT" allows HOST and that CLI port for it. Returns false and the
    // message when the file cannot be read.
    bool addListFile(const QString &path, QString *errorMessage);
    // Adds a range such as "127.0.0.0/8"; false when it is not one.
    bool addCidr(const QString &cidr);

    // A target is an IPv4 address or a host name as listed; anything else is
    // unparsable. Listed names match exactly, addresses by value.
    Verdict check(const QString &target) const;
    // The same for a probe on a CLI port: defaultPort, one of extraPorts, or
    // the port of the target's own "HOST:PORT" entry.
    Verdict check(const QString &target, quint16 port, quint16 defaultPort, const QSet<quint16> &extraPorts) const;

    // Whether the IPv4 address (host order) a listed name resolved to may
    // receive the password: with ranges given, only one inside a range or
    // listed as an address; without ranges the resolver is trusted.
    bool admitsResolved(quint32 address) const;

    bool isEmpty() const { return m_names.isEmpty() && m_addresses.isEmpty() && m_ranges.isEmpty(); }

private:
    QSet<QString> m_names;
    QSet<quint32> m_addresses; // IPv4, host order: a probe's check is one lookup
    QList<std::pair<QHostAddress, int>> m_ranges;
    QSet<QString> m_hostPorts; // "HOST:PORT", the address as parseIpv4 reads it
};

// The entries of an "IPList.txt"-format file, trimmed, empty ones and
// duplicates dropped, in file order. nullopt and the message when unreadable.
std::optional<QStringList> readListFile(const QString &path, QString *errorMessage);

// A dotted IPv4 address (the only kind the CLI link speaks), or nullopt.
std::optional<QHostAddress> parseIpv4(const QString &text);

} // namespace Xelo::Exporter
