/*
 * Keeps the allowed targets and judges a probe's target against them. List files and CIDR ranges
 * fill the sets; check() answers from those sets without resolving anything, and admitsResolved()
 * later judges the address that a listed name turned out to have. No method takes a lock, so the
 * filling has to be finished before several threads ask.
 */
#include "allowlist.h"

#include "config/iplist.h"

#include <QFile>
#include <QRegularExpression>

namespace Xelo::Exporter {
namespace {

bool isHostName(const QString &text)
{
    // \z, not $: $ also matches before a final line end, so "name\n" would pass.
    static const QRegularExpression re(QStringLiteral(
        "^(?=.{1,253}\\z)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
        "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\z"));
    // An all-digit last label is a mistyped address, not a name.
    static const QRegularExpression numericTop(QStringLiteral("(^|\\.)\\d+\\z"));
    return re.match(text).hasMatch() && !numericTop.match(text).hasMatch();
}

} // namespace

std::optional<QHostAddress> parseIpv4(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(\\.(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}\\z"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    return QHostAddress(text);
}

std::optional<QStringList> readListFile(const QString &path, QString *errorMessage)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorMessage)
            *errorMessage = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns what it got before an error, so without this test a list cut short would
    // pass as whole.
    if (file.error() != QFileDevice::NoError) {
        if (errorMessage)
            *errorMessage = file.errorString();
        return std::nullopt;
    }
    QStringList out;
    QSet<QString> seen;
    for (const QString &entry : IpList::trimmedEntries(IpList::joinLines(bytes))) {
        if (!entry.isEmpty() && !seen.contains(entry)) {
            seen.insert(entry);
            out.append(entry);
        }
    }
    return out;
}

bool AllowList::addListFile(const QString &path, QString *errorMessage)
{
    const auto entries = readListFile(path, errorMessage);
    if (!entries)
        return false;
    for (QString e : *entries) {
        const qsizetype colon = e.lastIndexOf(QLatin1Char(':'));
        if (colon > 0) {
            bool ok = false;
            const uint port = e.mid(colon + 1).toUInt(&ok);
            const QString host = e.left(colon);
            if (ok && port > 0 && port <= 65535 && (parseIpv4(host) || isHostName(host))) {
                m_hostPorts.insert(host + QLatin1Char(':') + QString::number(port));
                e = host;
            }
        }
        if (const auto a = parseIpv4(e))
            m_addresses.insert(a->toIPv4Address());
        else
            m_names.insert(e);
    }
    return true;
}

bool AllowList::addCidr(const QString &cidr)
{
    // parseSubnet() gives a null address for text it cannot read; an IPv6 range is refused here as
    // well.
    const auto range = QHostAddress::parseSubnet(cidr.trimmed());
    if (range.first.isNull() || range.first.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    m_ranges.append(range);
    return true;
}

AllowList::Verdict AllowList::check(const QString &target) const
{
    if (const auto a = parseIpv4(target)) {
        if (m_addresses.contains(a->toIPv4Address()))
            return Verdict::Allowed;
        for (const auto &range : m_ranges) {
            if (a->isInSubnet(range))
                return Verdict::Allowed;
        }
        return Verdict::Forbidden;
    }
    if (!isHostName(target))
        return Verdict::Unparsable;
    return m_names.contains(target) ? Verdict::Allowed : Verdict::Forbidden;
}

bool AllowList::admitsResolved(quint32 address) const
{
    if (m_ranges.isEmpty() || m_addresses.contains(address))
        return true;
    const QHostAddress a(address);
    for (const auto &range : m_ranges) {
        if (a.isInSubnet(range))
            return true;
    }
    return false;
}

AllowList::Verdict AllowList::check(const QString &target, quint16 port, quint16 defaultPort,
                                    const QSet<quint16> &extraPorts) const
{
    // The target's own verdict comes first, so PortForbidden is reported just for a target that is
    // itself allowed.
    const Verdict v = check(target);
    if (v != Verdict::Allowed || port == defaultPort || extraPorts.contains(port))
        return v;
    // The key has to be spelled as addListFile() builds it: host, colon, port in plain decimal.
    return m_hostPorts.contains(target + QLatin1Char(':') + QString::number(port)) ? Verdict::Allowed
                                                                                  : Verdict::PortForbidden;
}

} // namespace Xelo::Exporter
