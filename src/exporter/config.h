#pragma once

#include "allowlist.h"
#include "probe.h"
#include "webconfig.h"

#include "config/trapcommunities.h"
#include "monitor/snmptrap.h"

#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace Xelo::Exporter {

inline constexpr quint16 kDefaultListenPort = 9723;
// Probes at once for a server built in-process; the program sizes its own
// from the open-file limit (shareOpenFiles).
inline constexpr int kDefaultMaxConcurrent = 1000;
inline constexpr int kDefaultMaxConnections = 8192;
// Above what one Prometheus keeps open to one exporter (up to 1000 idle
// connections besides the scrapes in flight, and more in a burst: 1500 was
// hit at 10,000 enclosures, bench/RESULTS.md), half of the total.
inline constexpr int kDefaultMaxConnectionsPerAddress = 4096;

// Bounds of the HTTP front; the tests shorten the times.
struct HttpLimits
{
    // The whole request head (and a TLS handshake) must arrive within this.
    int headTimeoutMs = 10000;
    // A kept-alive connection may stay silent this long between requests.
    int idleTimeoutMs = 90000;
    // The webhook's body, once its head arrived.
    int bodyTimeoutMs = 30000;
    // A client that does not take its answer in this time is cut off.
    int writeTimeoutMs = 30000;
    // A scrape's head is well under 1 KiB.
    unsigned maxHeaderBytes = 16 * 1024;
    int maxHeaderFields = 100;
    quint64 maxBodyBytes = 1 << 20;
};

// Everything the command line sets; read only once the server runs.
struct ExporterConfig
{
    QString listenHost = QStringLiteral("127.0.0.1");
    quint16 listenPort = kDefaultListenPort;
    ProbeSettings probe;
    AllowList allowed;
    int maxConcurrent = kDefaultMaxConcurrent;
    // Requests that may wait for a slot; 0: as many as maxConcurrent.
    int maxWaiting = 0;
    double timeoutOffsetSeconds = 0.5;
    int maxTimeoutMs = 30000;
    quint16 cliPort = Wire::kCliPort;
    // CLI ports a probe may use besides cliPort (--targets.allow-port).
    QSet<quint16> allowedPorts;
    int maxConnections = kDefaultMaxConnections;
    int maxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;
    HttpLimits http;
    WebConfig web;
    std::optional<QString> snmpReceiver;
    quint16 snmpPort = 162;
    QString snmpCommunity = kBuiltInAlertCommunity;
    std::optional<TrapV3> snmpV3; // SNMPv3 for the webhook's traps in place of the community
    // Seam for the tests: sends one alert's trap (unset: SendSnmp to snmpReceiver).
    std::function<bool(const QString &text)> sendTrap;
};

// A duration such as "200ms", "0.2s" or "1m"; a bare number counts in
// bareUnitMs milliseconds (0: a unit is required). nullopt when unreadable
// or negative.
std::optional<double> parseDurationMs(const QString &text, double bareUnitMs);

// Open files besides those of the probes and connections: the listening
// socket, logs, libraries, the resolver's.
inline constexpr long long kReservedFiles = 64;
// A probe in flight holds its request's connection (one of the HTTP
// connections), its echo socket and its CLI connection.
inline constexpr long long kFilesPerProbe = 3;

// How the open-file limit is shared between probes and HTTP connections.
struct FileShares
{
    int maxConcurrent = 0;
    int maxConnections = 0;
};
// A probe lasts about 1.8 s and costs a few kilobytes and no thread, so its
// number in flight is bound by the files it holds, not by the cores: without
// an explicit maxConcurrent the connections keep their cap and the probes
// take what is left, two files each besides their request's connection, at
// most one per connection; where the files cannot give the connections
// their cap, a quarter of them go to probes and the connections get what
// remains. nullopt when not one probe (or not the explicit number, three
// files each) fits. files 0 (unknown): the values as asked.
std::optional<FileShares> shareOpenFiles(long long files, int maxConnections, std::optional<int> maxConcurrent);

inline constexpr qint64 kMaxPasswordFileBytes = 4096;

// The password file's content with one trailing line end (LF or CR LF)
// removed. Only a regular file of at most kMaxPasswordFileBytes, valid
// UTF-8, readable by its owner alone (a file in credentialsDir, systemd's
// private folder for the service, may have any mode).
std::optional<QString> readPasswordFile(const QString &path, QString *errorMessage,
                                        const QString &credentialsDir = QString());

} // namespace Xelo::Exporter
