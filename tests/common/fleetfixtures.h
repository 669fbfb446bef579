#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

// Answers recorded from Debian's Prometheus 2.42 and Alertmanager 0.25 over a
// rack of six simulated enclosures (tests/fixtures/fleet): 127.0.0.2 healthy,
// .3 a failed fan (its alert silenced), .4 a failed supply, .5 silent, .6
// refusing the password, .7 without enclosure.
inline QByteArray fleetFixture(const char *name)
{
    QFile f(QStringLiteral(XELO_FIXTURES "/fleet/%1.json").arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The recorded answer to the fleet poller's request for target (the path and
// query of a request line); empty for a request the poller does not make.
inline QByteArray recordedFleetAnswer(const QByteArray &target)
{
    const QUrl url(QString::fromLatin1(target));
    const QString q = QUrlQuery(url.query()).queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded);
    const char *name = target.startsWith("/api/v1/targets")       ? "targets"
                     : target.startsWith("/api/v2/alerts")        ? "alerts-silenced"
                     : target.startsWith("/api/v2/silences")      ? "silences"
                     : q.startsWith(QLatin1String("probe_success"))       ? "probe_success"
                     : q.startsWith(QLatin1String("xelo_probe_failed"))   ? "stage"
                     : q.startsWith(QLatin1String("xelo_health_check"))   ? "checks"
                     : q.startsWith(QLatin1String("xelo_enclosure_info")) ? "info"
                                                                          : nullptr;
    return name ? fleetFixture(name) : QByteArray();
}
