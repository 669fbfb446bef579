/*
 * Turns a chart category into PromQL for one enclosure, and Prometheus's answers back into the
 * series, states and alert marks of a chart. queriesFor() writes up to three queries, and
 * seriesSetOf() takes their answers in the same roles. The two must be given the same category,
 * because it decides both which metric is asked for and which labels name a sensor. Nothing is
 * kept between calls.
 */
#include "fleethistory.h"

#include <algorithm>

namespace XeloForm::FleetHistory {

using Xelo::History::ChartCategory;

namespace {

// The template has no quotes around the label values, so quoted() has to supply them. Passing the
// three strings to one arg() call fills them in a single pass, so a "%1" inside a value is left as
// it is.
QString selector(const QString &metric, const QString &instance, const QString &job)
{
    return QStringLiteral("%1{job=%2,instance=%3}").arg(metric, Xelo::Fleet::quoted(job), Xelo::Fleet::quoted(instance));
}

// The sensor's name as the console's history names it.
QString sensorOf(ChartCategory category, const Xelo::Fleet::Labels &l)
{
    switch (category) {
    case ChartCategory::Temperature: return l.value(QStringLiteral("location"));
    case ChartCategory::Fan: return l.value(QStringLiteral("fan"));
    case ChartCategory::Voltage: return l.value(QStringLiteral("rail"));
    case ChartCategory::Power: return l.value(QStringLiteral("supply"));
    // A phy needs three labels to be unique: group 1, phy 4 and counter "abc" give "1/4 ABC".
    case ChartCategory::PhyErrors:
        return QStringLiteral("%1/%2 %3").arg(l.value(QStringLiteral("group")), l.value(QStringLiteral("phy")),
                                              l.value(QStringLiteral("counter")).toUpper());
    }
    return {};
}

Xelo::Category alertCategoryOf(const QString &name)
{
    if (name == QLatin1String("XeloFanFailed"))
        return Xelo::Category::Fan;
    if (name == QLatin1String("XeloTemperatureHigh"))
        return Xelo::Category::Temperature;
    if (name == QLatin1String("XeloVoltageOutOfBand"))
        return Xelo::Category::Voltage;
    // Power supply alerts end here, and so does any name not matched above.
    return Xelo::Category::Power;
}

// Each point adds one time and one value, so the two lists stay equally long and share their
// index.
QList<Xelo::History::Series> converted(ChartCategory category, const QList<Xelo::Fleet::Series> &in)
{
    QList<Xelo::History::Series> out;
    for (const Xelo::Fleet::Series &s : in) {
        Xelo::History::Series h;
        h.sensor = sensorOf(category, s.labels);
        for (const auto &[t, v] : s.points) {
            h.times.append(t);
            h.values.append(v);
        }
        out.append(h);
    }
    // Orders by text and not by number, so "10" comes before "2".
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.sensor < b.sensor; });
    return out;
}

} // namespace

Queries queriesFor(ChartCategory category, const QString &instance, const QString &job)
{
    Queries q;
    switch (category) {
    case ChartCategory::Temperature: q.values = selector(QStringLiteral("xelo_temperature_celsius"), instance, job); break;
    case ChartCategory::Fan:
        q.values = selector(QStringLiteral("xelo_fan_speed_rpm"), instance, job);
        q.states = selector(QStringLiteral("xelo_fan_failed"), instance, job);
        break;
    case ChartCategory::Voltage: q.values = selector(QStringLiteral("xelo_voltage_volts"), instance, job); break;
    case ChartCategory::PhyErrors: q.values = selector(QStringLiteral("xelo_phy_errors_total"), instance, job); break;
    // Power has only a failed flag and no reading, so values stays empty.
    case ChartCategory::Power: q.states = selector(QStringLiteral("xelo_power_supply_failed"), instance, job); break;
    }
    // ALERTS is the series Prometheus itself writes for its alerts; the state label leaves out
    // those still pending.
    q.alerts = QStringLiteral("ALERTS{job=%1,instance=%2,alertstate=\"firing\"}")
                   .arg(Xelo::Fleet::quoted(job), Xelo::Fleet::quoted(instance));
    return q;
}

Xelo::History::SeriesSet seriesSetOf(ChartCategory category, const QList<Xelo::Fleet::Series> &values,
                                     const QList<Xelo::Fleet::Series> &states,
                                     const QList<Xelo::Fleet::Series> &alerts, int stepSeconds)
{
    Xelo::History::SeriesSet set;
    set.series = converted(category, values);
    set.states = converted(category, states);
    // A failed supply has no line of its own, but its lane needs a sensor.
    for (const Xelo::History::Series &st : std::as_const(set.states)) {
        const bool listed = std::any_of(set.series.cbegin(), set.series.cend(),
                                        [&](const auto &s) { return s.sensor == st.sensor; });
        // A sensor with states but no readings, such as a failed fan without a speed, gets a
        // series of kMissing values at the times of its states. It is added behind the sorted
        // ones.
        if (!listed && category != ChartCategory::Power) {
            Xelo::History::Series s;
            s.sensor = st.sensor;
            s.times = st.times;
            s.values = QList<double>(st.times.size(), Xelo::History::kMissing);
            set.series.append(s);
        }
    }
    // Widened before multiplying, so a long step cannot overflow int.
    const qint64 gapMs = qint64(stepSeconds) * 1000;
    for (const Xelo::Fleet::Series &a : alerts) {
        const QString name = a.labels.value(QStringLiteral("alertname"));
        qint64 last = -1;
        for (const auto &point : a.points) {
            // With a step of 60 s, points at 0, 60000 and 180000 ms give marks at 0 and 180000:
            // the first has no predecessor, the second is exactly one step on, and the third
            // follows a gap of two steps.
            if (last < 0 || point.first - last > gapMs) {
                Xelo::DispatchedAlert d;
                d.category = alertCategoryOf(name);
                d.text = name;
                for (const char *label : {"fan", "supply", "location", "rail"}) {
                    const QString v = a.labels.value(QLatin1String(label));
                    if (!v.isEmpty())
                        d.text += QLatin1Char(' ') + v;
                }
                d.timeMs = point.first;
                set.alerts.append(d);
            }
            // Moves on at every point, so the gap is measured from the previous point and not from
            // the last mark.
            last = point.first;
        }
    }
    // The marks were collected series by series, so they need merging into time order.
    std::sort(set.alerts.begin(), set.alerts.end(), [](const auto &x, const auto &y) { return x.timeMs < y.timeMs; });
    return set;
}

} // namespace XeloForm::FleetHistory
