/*
 * Turns the JSON answers of Prometheus and Alertmanager into the fleet types, and builds the text
 * sent the other way: the body of a new silence and quoted strings. Each list parser first passes
 * the bytes through prometheusData or alertmanagerArray, which check the outer shape, and then
 * copies the fields it needs. A wrong outer shape fails the whole answer with an error text, while
 * a missing inner field mostly becomes an empty value or drops its entry. The functions share no
 * state, so they can be called in any order.
 */
#include "fleet/fleetapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace Xelo::Fleet {

namespace {

// The reason ends up in the brackets: "no vector" gives "not a Prometheus or Alertmanager answer
// (no vector)".
QString notTheApi(const QString &why)
{
    return QStringLiteral("not a Prometheus or Alertmanager answer (%1)").arg(why);
}

// Prometheus wraps every answer in {"status": "success", "data": ...}.
std::optional<QJsonValue> prometheusData(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // Valid JSON is not enough: an array parses without error but has no envelope to open, so it
    // is refused here too.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = notTheApi(QStringLiteral("no JSON object"));
        return std::nullopt;
    }
    const QJsonObject top = doc.object();
    const QString status = top.value(QStringLiteral("status")).toString();
    // Tested before the check for "success", so that the server's own reason, such as a bad query,
    // is passed on instead of the claim that this is no Prometheus. The text comes from outside
    // and is cut to 200 characters.
    if (status == QLatin1String("error")) {
        *error = QStringLiteral("Prometheus refused the query: %1")
                     .arg(top.value(QStringLiteral("error")).toString().left(200));
        return std::nullopt;
    }
    // A missing or non-text status reads as an empty text and ends here. Only the presence of
    // "data" is checked; its type is left to the parsers, where a null "data" fails for want of
    // "activeTargets" or "resultType".
    if (status != QLatin1String("success") || !top.contains(QStringLiteral("data"))) {
        *error = notTheApi(QStringLiteral("no \"status\": \"success\""));
        return std::nullopt;
    }
    return top.value(QStringLiteral("data"));
}

// Alertmanager's lists come without an envelope. An empty array is a good answer and leads to an
// empty list, not to an error.
std::optional<QJsonArray> alertmanagerArray(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        *error = notTheApi(QStringLiteral("no JSON array"));
        return std::nullopt;
    }
    return doc.array();
}

// A label whose value is not a text keeps its name and gets an empty value.
Labels labelsOf(const QJsonObject &object)
{
    Labels labels;
    for (auto it = object.begin(); it != object.end(); ++it)
        labels.insert(it.key(), it.value().toString());
    return labels;
}

// A missing or unreadable time gives an invalid QDateTime, not an error, so callers have to test
// isValid().
QDateTime timeOf(const QJsonValue &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

// Prometheus sends sample values as strings ("1", "NaN", "+Inf").
std::optional<double> sampleValue(const QJsonValue &value)
{
    // A bare JSON number reads as an empty text here, fails the conversion below and gives
    // nullopt. NaN and the infinities are values, not failures, and reach the caller.
    const QString text = value.toString();
    if (text == QLatin1String("NaN"))
        return std::nan("");
    if (text == QLatin1String("+Inf"))
        return HUGE_VAL;
    if (text == QLatin1String("-Inf"))
        return -HUGE_VAL;
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// A [time, "value"] pair.
std::optional<QPair<qint64, double>> pointOf(const QJsonValue &value)
{
    // Anything but an array becomes an empty one and fails the size check.
    const QJsonArray pair = value.toArray();
    if (pair.size() != 2 || !pair.at(0).isDouble())
        return std::nullopt;
    const std::optional<double> v = sampleValue(pair.at(1));
    // Tests whether a value is held, not what it is: a sample of 0 passes.
    if (!v)
        return std::nullopt;
    // Seconds with a fraction become whole milliseconds: 1700000000.123 gives 1700000000123.
    // Rounding matters because the product can lie just below the whole number, and cutting it off
    // would lose a millisecond.
    return QPair<qint64, double>(qint64(std::llround(pair.at(0).toDouble() * 1000.0)), *v);
}

// T stands only in the return type, so each call has to name it.
template<typename T>
Parsed<T> failed(const QString &error)
{
    return Parsed<T>{std::nullopt, error};
}

} // namespace

Parsed<QList<Target>> parseTargets(const QByteArray &json, const QString &job)
{
    QString error;
    const std::optional<QJsonValue> data = prometheusData(json, &error);
    if (!data)
        return failed<QList<Target>>(error);
    const QJsonValue active = data->toObject().value(QStringLiteral("activeTargets"));
    // A missing list is an error, an empty one is not: a server without active targets gives an
    // empty result.
    if (!active.isArray())
        return failed<QList<Target>>(notTheApi(QStringLiteral("no \"activeTargets\"")));
    QList<Target> targets;
    for (const QJsonValue &v : active.toArray()) {
        const QJsonObject t = v.toObject();
        const Labels labels = labelsOf(t.value(QStringLiteral("labels")).toObject());
        // The job is compared exactly. An empty job does not select all targets, only those whose
        // job label is missing or empty, so a default name has to be filled in before the call.
        if (labels.value(QStringLiteral("job")) != job)
            continue;
        const QString instance = labels.value(QStringLiteral("instance"));
        if (instance.isEmpty())
            continue;
        Target target;
        target.instance = instance;
        target.health = t.value(QStringLiteral("health")).toString();
        // The zero time lies in year 1 and parses as a valid date, so isValid() alone would report
        // a scrape. Clearing it below leaves one mark, an invalid time, for both "never scraped"
        // and "not given".
        target.lastScrape = timeOf(t.value(QStringLiteral("lastScrape")));
        // Prometheus writes the zero time for a target never scraped.
        if (target.lastScrape.isValid() && target.lastScrape.date().year() < 1971)
            target.lastScrape = {};
        target.lastError = t.value(QStringLiteral("lastError")).toString();
        targets.append(target);
    }
    return {targets, {}};
}

Parsed<QList<Sample>> parseVector(const QByteArray &json)
{
    QString error;
    const std::optional<QJsonValue> data = prometheusData(json, &error);
    if (!data)
        return failed<QList<Sample>>(error);
    const QJsonObject d = data->toObject();
    // The two query parsers differ in the shape they read: a vector has one "value" per series, a
    // matrix a list of "values". Without this check the wrong kind would yield samples that are
    // all skipped, which looks like an empty answer.
    if (d.value(QStringLiteral("resultType")).toString() != QLatin1String("vector"))
        return failed<QList<Sample>>(notTheApi(QStringLiteral("no vector")));
    QList<Sample> samples;
    for (const QJsonValue &v : d.value(QStringLiteral("result")).toArray()) {
        const QJsonObject r = v.toObject();
        const std::optional<QPair<qint64, double>> point = pointOf(r.value(QStringLiteral("value")));
        // An unreadable sample is left out and the rest are kept. The time in the pair is checked
        // by pointOf but not passed on.
        if (!point)
            continue;
        samples.append(Sample{labelsOf(r.value(QStringLiteral("metric")).toObject()), point->second});
    }
    return {samples, {}};
}

// Unlike parseVector, this keeps a series even when none of its points can be read; it then has
// labels and an empty point list.
Parsed<QList<Series>> parseMatrix(const QByteArray &json)
{
    QString error;
    const std::optional<QJsonValue> data = prometheusData(json, &error);
    if (!data)
        return failed<QList<Series>>(error);
    const QJsonObject d = data->toObject();
    if (d.value(QStringLiteral("resultType")).toString() != QLatin1String("matrix"))
        return failed<QList<Series>>(notTheApi(QStringLiteral("no matrix")));
    QList<Series> series;
    for (const QJsonValue &v : d.value(QStringLiteral("result")).toArray()) {
        const QJsonObject r = v.toObject();
        Series s;
        s.labels = labelsOf(r.value(QStringLiteral("metric")).toObject());
        for (const QJsonValue &p : r.value(QStringLiteral("values")).toArray()) {
            // A bad point is dropped without a placeholder, so points need not be evenly spaced.
            // The others keep the server's order.
            if (const std::optional<QPair<qint64, double>> point = pointOf(p))
                s.points.append(*point);
        }
        series.append(s);
    }
    return {series, {}};
}

Parsed<QList<Alert>> parseAlerts(const QByteArray &json)
{
    QString error;
    const std::optional<QJsonArray> array = alertmanagerArray(json, &error);
    if (!array)
        return failed<QList<Alert>>(error);
    QList<Alert> alerts;
    for (const QJsonValue &v : *array) {
        const QJsonObject a = v.toObject();
        // Stricter than the Prometheus parsers: one entry without these keys fails the whole list,
        // since any JSON array gets this far. An element that is no object reads as an empty one
        // and fails as well.
        if (!a.contains(QStringLiteral("labels")) || !a.contains(QStringLiteral("fingerprint")))
            return failed<QList<Alert>>(notTheApi(QStringLiteral("an alert without labels")));
        Alert alert;
        alert.fingerprint = a.value(QStringLiteral("fingerprint")).toString();
        alert.labels = labelsOf(a.value(QStringLiteral("labels")).toObject());
        alert.summary = a.value(QStringLiteral("annotations")).toObject().value(QStringLiteral("summary")).toString();
        alert.startsAt = timeOf(a.value(QStringLiteral("startsAt")));
        // State and silence IDs sit one level down, in "status". An alert that no silence covers
        // gets an empty silencedBy.
        const QJsonObject status = a.value(QStringLiteral("status")).toObject();
        alert.state = status.value(QStringLiteral("state")).toString();
        for (const QJsonValue &id : status.value(QStringLiteral("silencedBy")).toArray())
            alert.silencedBy.append(id.toString());
        alerts.append(alert);
    }
    return {alerts, {}};
}

Parsed<QList<Silence>> parseSilences(const QByteArray &json)
{
    QString error;
    const std::optional<QJsonArray> array = alertmanagerArray(json, &error);
    if (!array)
        return failed<QList<Silence>>(error);
    QList<Silence> silences;
    for (const QJsonValue &v : *array) {
        const QJsonObject s = v.toObject();
        if (!s.contains(QStringLiteral("id")) || !s.contains(QStringLiteral("matchers")))
            return failed<QList<Silence>>(notTheApi(QStringLiteral("a silence without id")));
        Silence silence;
        silence.id = s.value(QStringLiteral("id")).toString();
        silence.state = s.value(QStringLiteral("status")).toObject().value(QStringLiteral("state")).toString();
        silence.createdBy = s.value(QStringLiteral("createdBy")).toString();
        silence.comment = s.value(QStringLiteral("comment")).toString();
        silence.startsAt = timeOf(s.value(QStringLiteral("startsAt")));
        silence.endsAt = timeOf(s.value(QStringLiteral("endsAt")));
        for (const QJsonValue &m : s.value(QStringLiteral("matchers")).toArray()) {
            const QJsonObject o = m.toObject();
            // The defaults differ: without "isRegex" the value is literal, without "isEqual" the
            // matcher is a positive one. So {"name": "job", "value": "xelo"} means job equals
            // xelo; a default of false would turn it into its opposite.
            silence.matchers.append(Matcher{o.value(QStringLiteral("name")).toString(),
                                            o.value(QStringLiteral("value")).toString(),
                                            o.value(QStringLiteral("isRegex")).toBool(),
                                            o.value(QStringLiteral("isEqual")).toBool(true)});
        }
        silences.append(silence);
    }
    return {silences, {}};
}

Parsed<QString> parseSilenceId(const QByteArray &json)
{
    // The parse error is not asked for: broken JSON gives a null document, whose object is empty,
    // so it ends in the same error as a missing ID.
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    const QString id = doc.object().value(QStringLiteral("silenceID")).toString();
    if (id.isEmpty())
        return failed<QString>(notTheApi(QStringLiteral("no \"silenceID\"")));
    return {id, {}};
}

QByteArray silenceBody(const QList<Matcher> &matchers, const QDateTime &startsAt, const QDateTime &endsAt,
                       const QString &createdBy, const QString &comment)
{
    QJsonArray list;
    for (const Matcher &m : matchers) {
        // Both flags are written out even at their defaults, so parseSilences reads back the same
        // matcher.
        list.append(QJsonObject{{QStringLiteral("name"), m.name},
                                {QStringLiteral("value"), m.value},
                                {QStringLiteral("isRegex"), m.isRegex},
                                {QStringLiteral("isEqual"), m.isEqual}});
    }
    // Converted to UTC so that the text ends in "Z": a local QDateTime would be written without an
    // offset. 14:00 at two hours ahead of UTC is sent as 12:00:00.000Z.
    const QJsonObject body{{QStringLiteral("matchers"), list},
                           {QStringLiteral("startsAt"), startsAt.toUTC().toString(Qt::ISODateWithMs)},
                           {QStringLiteral("endsAt"), endsAt.toUTC().toString(Qt::ISODateWithMs)},
                           {QStringLiteral("createdBy"), createdBy},
                           {QStringLiteral("comment"), comment}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Works in one pass, so a backslash it adds is not escaped again: a"b becomes "a\"b", with the
// outer quotes included. A line feed becomes the two characters \n; other control characters go
// through unchanged.
QString quoted(const QString &value)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
            continue;
        }
        out += c;
    }
    return out + QLatin1Char('"');
}

} // namespace Xelo::Fleet
