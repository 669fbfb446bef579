#pragma once

#include "allowlist.h"
#include "probe.h"

#include "config/trapcommunities.h"
#include "monitor/snmptrap.h"

#include <QString>
#include <optional>

namespace Xelo::Exporter {

inline constexpr quint16 kDefaultListenPort = 9723;

// Everything the command line sets; read only once the server runs.
struct ExporterConfig
{
    QString listenHost = QStringLiteral("127.0.0.1");
    quint16 listenPort = kDefaultListenPort;
    ProbeSettings probe;
    AllowList allowed;
    int maxConcurrent = 16;
    double timeoutOffsetSeconds = 0.5;
    int maxTimeoutMs = 30000;
    quint16 cliPort = Wire::kCliPort;
    std::optional<QString> snmpReceiver;
    quint16 snmpPort = 162;
    QString snmpCommunity = kBuiltInAlertCommunity;
    std::optional<TrapV3> snmpV3; // SNMPv3 for the webhook's traps in place of the community
};

// The default number of probes at once for this machine.
int defaultMaxConcurrent();

// A duration such as "200ms", "0.2s" or "1m"; a bare number counts in
// bareUnitMs milliseconds (0: a unit is required). nullopt when unreadable
// or negative.
std::optional<double> parseDurationMs(const QString &text, double bareUnitMs);

// The password file's content with its trailing line end removed.
std::optional<QString> readPasswordFile(const QString &path, QString *errorMessage);

} // namespace Xelo::Exporter
