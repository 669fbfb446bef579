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
// Probes at once: each lasts about 1.8 s (nine 200 ms pauses), so this serves
// 1000 x 60 / 1.8 = 33,000 enclosures a minute; a probe waiting on its
// timers costs a few kilobytes and three descriptors, not a thread.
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

inline constexpr qint64 kMaxPasswordFileBytes = 4096;

// The password file's content with one trailing line end (LF or CR LF)
// removed. Only a regular file of at most kMaxPasswordFileBytes, valid
// UTF-8, readable by its owner alone (a file in credentialsDir, systemd's
// private folder for the service, may have any mode).
std::optional<QString> readPasswordFile(const QString &path, QString *errorMessage,
                                        const QString &credentialsDir = QString());

} // namespace Xelo::Exporter
