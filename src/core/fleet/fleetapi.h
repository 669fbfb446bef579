#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The answers of Prometheus's and Alertmanager's HTTP APIs that the fleet view
// reads, as pure parses of the bytes: no socket, no clock. Every parse refuses
// what is not the API's shape with a sentence the window can show.
namespace Xelo::Fleet {

using Labels = QMap<QString, QString>;

template<typename T>
struct Parsed
{
    std::optional<T> value;
    QString error; // set when value is empty
};

// /api/v1/targets: one scrape target of a job.
struct Target
{
    QString instance;
    QString health; // "up", "down" or "unknown" (not scraped yet)
    QDateTime lastScrape;
    QString lastError;
};

// One element of an instant vector (/api/v1/query).
struct Sample
{
    Labels labels;
    double value = 0;
};

// One series of a range query (/api/v1/query_range): points in ms since the epoch.
struct Series
{
    Labels labels;
    QList<QPair<qint64, double>> points;
};

// /api/v2/alerts
struct Alert
{
    QString fingerprint;
    Labels labels;
    QString summary;
    QDateTime startsAt;
    QString state; // "active", "suppressed", "unprocessed"
    QStringList silencedBy;
    QString name() const { return labels.value(QStringLiteral("alertname")); }
    QString instance() const { return labels.value(QStringLiteral("instance")); }
};

struct Matcher
{
    QString name, value;
    bool isRegex = false;
    bool isEqual = true;
};

// /api/v2/silences
struct Silence
{
    QString id;
    QString state; // "active", "pending", "expired"
    QString createdBy, comment;
    QDateTime startsAt, endsAt;
    QList<Matcher> matchers;
};

Parsed<QList<Target>> parseTargets(const QByteArray &json, const QString &job);
Parsed<QList<Sample>> parseVector(const QByteArray &json);
Parsed<QList<Series>> parseMatrix(const QByteArray &json);
Parsed<QList<Alert>> parseAlerts(const QByteArray &json);
Parsed<QList<Silence>> parseSilences(const QByteArray &json);
Parsed<QString> parseSilenceId(const QByteArray &json);

// The body of POST /api/v2/silences.
QByteArray silenceBody(const QList<Matcher> &matchers, const QDateTime &startsAt, const QDateTime &endsAt,
                       const QString &createdBy, const QString &comment);

// A label value as a PromQL (and Alertmanager filter) string literal, quoted.
QString quoted(const QString &value);

} // namespace Xelo::Fleet
