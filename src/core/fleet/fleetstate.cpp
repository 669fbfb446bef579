/*
 * Joins the round's separate query results into one sorted list of enclosures. deriveFleet() first
 * indexes each input by its instance label, then walks the scrape targets and looks each one up.
 * The targets decide which enclosures exist: samples or alerts for an instance without a target
 * are dropped. It is a pure function of Inputs and keeps nothing between calls.
 */
#include "fleet/fleetstate.h"

#include <QHash>
#include <QHostAddress>

#include <algorithm>

namespace Xelo::Fleet {

namespace {

const QString kInstance = QStringLiteral("instance");

// Addresses in numeric order (127.0.0.10 after 127.0.0.9); names after them.
bool addressLess(const QString &a, const QString &b)
{
    QHostAddress ha, hb;
    const bool na = ha.setAddress(a), nb = hb.setAddress(b);
    if (na && nb && ha.protocol() == QAbstractSocket::IPv4Protocol && hb.protocol() == QAbstractSocket::IPv4Protocol)
        return ha.toIPv4Address() < hb.toIPv4Address();
    if (na != nb)
        return na;
    return a < b;
}

} // namespace

// A stage not listed here falls through to Silent, so a new stage needs its own case to show as
// anything else.
Enclosure::State stateOfStage(const QString &stage)
{
    if (stage == QLatin1String("echo"))
        return Enclosure::State::Absent;
    if (stage == QLatin1String("connect"))
        return Enclosure::State::Refused;
    if (stage == QLatin1String("login"))
        return Enclosure::State::LoginFailed;
    if (stage == QLatin1String("overload"))
        return Enclosure::State::NotProbed; // the exporter had no slot: nothing is known of the enclosure
    return Enclosure::State::Silent; // reply, timeout
}

QList<Enclosure> deriveFleet(const Inputs &inputs)
{
    QHash<QString, double> success;
    for (const Sample &s : inputs.probeSuccess)
        success.insert(s.labels.value(kInstance), s.value);
    QHash<QString, QString> stage;
    for (const Sample &s : inputs.failedStages) {
        // Repeats the query's own "== 1" filter, so a sample of 0 is not taken for a failure if
        // the query changes.
        if (s.value == 1)
            stage.insert(s.labels.value(kInstance), s.labels.value(QStringLiteral("stage")));
    }
    QHash<QString, QStringList> checks;
    for (const Sample &s : inputs.failedChecks) {
        if (s.value == 1)
            checks[s.labels.value(kInstance)].append(s.labels.value(QStringLiteral("check")));
    }
    QHash<QString, Labels> info;
    for (const Sample &s : inputs.info)
        info.insert(s.labels.value(kInstance), s.labels);
    QHash<QString, QStringList> alerts;
    for (const Alert &a : inputs.alerts) {
        QStringList &names = alerts[a.instance()];
        // One alert name can fire several times for an instance with different labels; it is
        // listed once.
        if (!names.contains(a.name()))
            names.append(a.name());
    }

    QList<Enclosure> out;
    out.reserve(inputs.targets.size());
    for (const Target &t : inputs.targets) {
        Enclosure e;
        e.address = t.instance;
        // Without an info sample this is an empty map, and model, serial and firmware stay empty.
        const Labels i = info.value(t.instance);
        e.model = i.value(QStringLiteral("model"));
        e.serial = i.value(QStringLiteral("serial"));
        e.firmware = i.value(QStringLiteral("firmware"));
        e.lastProbe = t.lastScrape;
        e.alerts = alerts.value(t.instance);
        std::sort(e.alerts.begin(), e.alerts.end());
        const auto ok = success.constFind(t.instance);
        // The order matters: a probe_success sample outranks the target's health, so "down" yields
        // NotScraped only without one. A target not scraped yet has no sample either and becomes
        // NotProbed. A value of 0 with stage "connect" gives Refused and "probe failed at stage
        // connect". Alerting comes from failed checks alone; e.alerts does not affect the state.
        if (t.health == QLatin1String("down") && ok == success.cend()) {
            e.state = Enclosure::State::NotScraped;
            e.detail = t.lastError;
        } else if (ok == success.cend()) {
            e.state = Enclosure::State::NotProbed;
        } else if (*ok == 1) {
            e.failedChecks = checks.value(t.instance);
            std::sort(e.failedChecks.begin(), e.failedChecks.end());
            e.state = e.failedChecks.isEmpty() ? Enclosure::State::Healthy : Enclosure::State::Alerting;
        } else {
            const QString failedAt = stage.value(t.instance);
            e.state = failedAt.isEmpty() ? Enclosure::State::Silent : stateOfStage(failedAt);
            e.detail = failedAt.isEmpty() ? QString() : QStringLiteral("probe failed at stage %1").arg(failedAt);
        }
        out.append(e);
    }
    std::sort(out.begin(), out.end(), [](const Enclosure &a, const Enclosure &b) { return addressLess(a.address, b.address); });
    return out;
}

} // namespace Xelo::Fleet
