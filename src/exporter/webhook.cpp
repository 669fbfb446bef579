/*
 * Turns the body of an Alertmanager notification into SNMP traps and an HTTP answer.
 * handleNotification drives the path: parseNotification checks the JSON and gathers the texts of
 * the firing alerts, TrapBucket::take charges for all of them at once, and sendAlertTrap then
 * sends them one by one. A refusal at either of the first two steps returns before any trap goes
 * out. The bucket carries its state from one notification to the next, so the rate holds only
 * across calls that share the same one.
 */
#include "webhook.h"

#include "exportermetrics.h"
#include "logfmt.h"

#include "monitor/snmptrap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Xelo::Exporter {
namespace {

const QLatin1String kTrapsUnacknowledged("sent, not known to be delivered: SNMP traps are not acknowledged");

ExporterServer::Answer text(int status, const QString &body)
{
    return ExporterServer::Answer{status, "text/plain; charset=utf-8", body.toStdString() + "\n", {}};
}

} // namespace

bool TrapBucket::take(int n, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // The caller reads now before the lock is held, so a thread that had to wait can bring a time
    // earlier than m_last; the clamp keeps that from taking tokens away. The first call has no
    // m_last and adds nothing to the full bucket.
    const double seconds = m_last ? std::max(0.0, std::chrono::duration<double>(now - *m_last).count()) : 0.0;
    m_last = now;
    // Emptied by 100 alerts, the bucket holds 40 tokens two seconds later: 40 alerts pass, 41 do
    // not.
    m_tokens = std::min<double>(kMaxAlertsPerNotification, m_tokens + seconds * kTrapsPerSecond);
    if (m_tokens < n)
        return false;
    m_tokens -= n;
    return true;
}

// refusal is written only when nullopt is returned, and must not be null.
std::optional<Notification> parseNotification(const std::string &body, ExporterServer::Answer *refusal)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *refusal = text(400, QStringLiteral("the body is not an Alertmanager notification"));
        return std::nullopt;
    }
    // A missing or non-array "alerts" gives an empty array, which is accepted and ends as a 200
    // with no traps sent.
    const QJsonArray alerts = doc.object().value(QLatin1String("alerts")).toArray();
    // Counts resolved alerts too, as the filter on status comes later.
    if (alerts.size() > kMaxAlertsPerNotification) {
        *refusal = text(413, QStringLiteral("%1 alerts in one notification; at most %2 (set max_alerts in the "
                                            "webhook configuration)")
                                 .arg(alerts.size())
                                 .arg(kMaxAlertsPerNotification));
        return std::nullopt;
    }
    Notification n;
    for (const QJsonValue &v : alerts) {
        const QJsonObject alert = v.toObject();
        if (alert.value(QLatin1String("status")).toString() != QLatin1String("firing"))
            continue;
        const QJsonObject annotations = alert.value(QLatin1String("annotations")).toObject();
        QString t = annotations.value(QLatin1String("console_text")).toString();
        // An alert with neither annotation is dropped without a trap and counts neither as sent
        // nor as failed.
        if (t.isEmpty())
            t = annotations.value(QLatin1String("summary")).toString();
        if (t.isEmpty())
            continue;
        if (t.size() > kMaxTrapTextChars) {
            t.truncate(kMaxTrapTextChars);
            ++n.cut;
        }
        n.texts.append(t);
    }
    return n;
}

bool sendAlertTrap(const ExporterConfig &config, const QString &text)
{
    if (config.sendTrap)
        return config.sendTrap(text);
    return SendSnmp(*config.snmpReceiver, text, TrapSecurity{config.snmpCommunity, config.snmpV3}, config.snmpPort);
}

ExporterServer::Answer handleNotification(const ExporterConfig &config, TrapBucket &bucket, ExporterMetrics &metrics,
                                          const std::string &body)
{
    ExporterServer::Answer refusal;
    const auto n = parseNotification(body, &refusal);
    if (!n) {
        Log::write(QStringLiteral("warn"), QStringLiteral("notification refused"),
                   {{QStringLiteral("status"), QString::number(refusal.status)},
                    {QStringLiteral("error"), QString::fromStdString(refusal.body).trimmed()}});
        return refusal;
    }
    // All or nothing: Alertmanager repeats the whole notification after a 503, so traps sent for a
    // part of it would go out twice.
    if (!bucket.take(int(n->texts.size()))) {
        metrics.countTraps("refused", double(n->texts.size()));
        Log::write(QStringLiteral("warn"), QStringLiteral("notification deferred: trap rate limit"),
                   {{QStringLiteral("alerts"), QString::number(n->texts.size())}});
        ExporterServer::Answer busy =
            text(503, QStringLiteral("trap rate limit (%1 a second); try again").arg(kTrapsPerSecond));
        // Five seconds at 20 tokens refill even an empty bucket to 100, enough for the largest
        // notification accepted.
        busy.retryAfter = "5";
        return busy;
    }
    int sent = 0, failed = 0;
    for (const QString &t : n->texts) {
        // A failed trap does not stop the loop; with 3 of 5 sent, the answer is a 500 that gives
        // both counts.
        const bool ok = sendAlertTrap(config, t);
        ok ? ++sent : ++failed;
        const QString shown = t.size() > kLoggedTextChars ? t.left(kLoggedTextChars) + QStringLiteral("...") : t;
        Log::write(ok ? QStringLiteral("info") : QStringLiteral("error"),
                   ok ? QStringLiteral("alert sent as a trap") : QStringLiteral("trap not sent"),
                   {{QStringLiteral("receiver"), *config.snmpReceiver}, {QStringLiteral("text"), shown},
                    {QStringLiteral("text_chars"), QString::number(t.size())}});
    }
    metrics.countTraps("sent", sent);
    metrics.countTraps("failed", failed);
    // A receiver never answers a trap: "sent" is all the exporter can know,
    // and only what it could not send counts as not sent.
    if (failed > 0)
        return text(500, QStringLiteral("traps sent: %1, not sent: %2 (%3)").arg(sent).arg(failed).arg(kTrapsUnacknowledged));
    return text(200, QStringLiteral("traps sent: %1 (%2)").arg(sent).arg(kTrapsUnacknowledged));
}

} // namespace Xelo::Exporter
