/*
 * Turns one probe's outcome into metrics text, and gives a registry's metrics a fixed order.
 * Replies go through Reader in command order: each is checked for its keyword, cut into records
 * and put into Families as samples, which become text at the end. Reader also writes back: a reply
 * it cannot read marks the ProbeResult as failed, so the success value is settled only after
 * reading. Counter and link replies meet in Reader's own members, since one metric needs both.
 */
#include "probemetrics.h"

#include "link/statusreply.h"
#include "monitor/readings.h"
#include "monitor/rules.h"
#include "platform/failure.h"

#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

namespace Xelo::Exporter {
namespace {

std::string s(const QString &text) { return text.toStdString(); }

// The value a single-precision reading stands for, without the widening's
// tail of digits (5.02, not 5.019999980926514).
double shortest(double reading)
{
    // Without a precision, to_chars writes the fewest digits that give back the same float, so
    // 5.019999980926514 becomes the text "5.02" and then the double nearest to that. If parsing
    // fails, out still holds the reading it started with.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, float(reading));
    double out = reading;
    std::from_chars(buf, r.ptr, out);
    return out;
}

using Labels = std::map<std::string, std::string>;

// A probe's samples in the text exposition format, without a registry: a
// registry per probe cost more than the probe's conversation. Families come
// in the order of their first sample, counters before gauges, and samples
// in the order of their labels, as a registry's text would have them.
// A family appears with its first sample, so a reading that nobody could
// read leaves no empty family behind.
class Families final
{
public:
    void gauge(const char *name, const char *help, Labels labels, double value)
    {
        // A repeated label set replaces the earlier value; renderProbe relies on this to fill in
        // its two placeholders. The help text of the family's first sample stays, a later one is
        // dropped.
        family(m_gauges, name, help).samples.insert_or_assign(std::move(labels), value);
    }

    void counter(const char *name, const char *help, Labels labels, double value)
    {
        // A repeated label set adds up instead: 3 and then 4 give 7. A negative value counts as 0,
        // so the sum cannot go down, yet its sample still appears.
        family(m_counters, name, help).samples.try_emplace(std::move(labels), 0).first->second += std::max(value, 0.0);
    }

    // The probe_ families first.
    std::string text() const
    {
        std::string out;
        out.reserve(4096);
        // Two passes over both lists give the order probe_ counters, probe_ gauges, other
        // counters, other gauges. A family matches probeFamilies in just one pass, so none is
        // written twice.
        for (const bool probeFamilies : {true, false}) {
            for (const auto *kind : {&m_counters, &m_gauges}) {
                for (const Family &f : *kind) {
                    if (std::string_view(f.name).starts_with("probe_") == probeFamilies)
                        write(out, f, kind == &m_counters ? "counter" : "gauge");
                }
            }
        }
        return out;
    }

private:
    struct Family
    {
        // Both pointers are kept without copying the text, so it must outlive the Families object;
        // the callers here pass string literals.
        const char *name;
        const char *help;
        std::map<Labels, double> samples;
    };

    // Finds the family by the characters of its name, or appends it. The reference holds only
    // until the next family is appended, which can move the vector's elements, so callers use it
    // at once.
    static Family &family(std::vector<Family> &kind, const char *name, const char *help)
    {
        for (Family &f : kind) {
            if (std::strcmp(f.name, name) == 0)
                return f;
        }
        return kind.emplace_back(Family{name, help, {}});
    }

    static void write(std::string &out, const Family &f, const char *type)
    {
        if (*f.help)
            out.append("# HELP ").append(f.name).append(" ").append(f.help).append("\n");
        out.append("# TYPE ").append(f.name).append(" ").append(type).append("\n");
        for (const auto &[labels, value] : f.samples) {
            out.append(f.name);
            if (!labels.empty()) {
                out += '{';
                const char *sep = "";
                for (const auto &[label, text] : labels) {
                    out.append(sep).append(label).append("=\"");
                    appendEscaped(out, text);
                    out += '"';
                    sep = ",";
                }
                out += '}';
            }
            out += ' ';
            appendValue(out, value);
            out += '\n';
        }
    }

    // Escapes what would end the label value or the line early: a"b is written as a\"b, and a line
    // break as a backslash and an n.
    static void appendEscaped(std::string &out, const std::string &text)
    {
        for (const char c : text) {
            switch (c) {
            case '\n': out.append("\\n"); break;
            case '\\': out.append("\\\\"); break;
            case '"': out.append("\\\""); break;
            default: out += c;
            }
        }
    }

    // As "%.16g" (17 significant digits less one), the registry's text.
    static void appendValue(std::string &out, double value)
    {
        if (std::isnan(value)) {
            out.append("Nan");
        } else if (std::isinf(value)) {
            out.append(value < 0 ? "-Inf" : "+Inf");
        } else {
            char buf[64];
            // With 16 digits the sum of 0.1 and 0.2 is written as 0.3, where 17 would give
            // 0.30000000000000004. Such text is far shorter than 64 characters, so the error code
            // is not looked at.
            const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                                         std::numeric_limits<double>::max_digits10 - 1);
            out.append(buf, r.ptr);
        }
    }

    std::vector<Family> m_counters;
    std::vector<Family> m_gauges;
};

// Makes an unreadable number an empty result, so that a bad reading costs its own sample and not
// the whole reply. Exceptions other than Failure pass through to read().
std::optional<qint32> integerOf(const QString &text)
{
    try {
        return Readings::integer(text);
    } catch (const Failure &) {
        return std::nullopt;
    }
}

using StatusReply::Pair;

// The verdict of the console's rule on one reply: whether any record fires.
template <typename Evaluate>
bool fires(const QList<Pair> &records, const Variant &variant, Evaluate evaluate)
{
    // The rule runs on each record even once one has fired, because evaluate stands left of the
    // ||. A record the rule throws on therefore fails the reply wherever it stands in the list. No
    // records give false.
    bool fired = false;
    for (const Pair &record : records)
        fired = evaluate(record.record(), variant).alert.has_value() || fired;
    return fired;
}

class Reader final
{
public:
    Reader(ProbeResult &result, Families &f) : m_result(result), m_f(f) {}

    void read()
    {
        for (int i = 0; i < kMonitorCommandCount; ++i) {
            // The index i links three tables: the replies, kReplyTable and XeloMonCmds must keep
            // the same order. An unset reply is passed over without marking a failure here.
            const auto &reply = m_result.replies[size_t(i)];
            if (!reply)
                continue;
            const ReplyFormat &format = kReplyTable.at(size_t(i));
            if (!reply->contains(format.keyword)) {
                garbled(i, QStringLiteral("it has no \"%1\"").arg(format.keyword));
                continue;
            }
            // An exception ends this reply alone: samples that readOne added before it stay, and
            // the loop goes on with the next command.
            try {
                readOne(format.kind, *reply);
            } catch (const std::exception &e) {
                garbled(i, failureText(e));
            }
        }
    }

private:
    void garbled(int i, const QString &why)
    {
        const QString text = QStringLiteral("the reply to \"%1\" cannot be read: %2")
                                 .arg(Wire::XeloMonCmds().at(i).trimmed(), why);
        m_result.log.append(text);
        // The first failure wins. A probe that had already failed, say at Timeout, keeps that
        // stage and error, and the unreadable reply shows only in the log.
        if (!m_result.failedStage) {
            m_result.failedStage = Stage::Reply;
            m_result.error = text;
        }
    }

    // The rule's result is worked out before this is entered, so a rule that throws leaves no
    // sample for its check, while one that does not fire gives 0.
    void verdict(const char *check, bool failed)
    {
        m_f.gauge("xelo_health_check_failed",
                  "1 when the console's health rule of this check fires on this poll.",
                  {{"check", check}}, failed ? 1 : 0);
    }

    void readOne(ReplyKind kind, const QString &reply)
    {
        const Variant variant = Variant::monitor(m_result.target);
        switch (kind) {
        case ReplyKind::Info: {
            const auto records = StatusReply::identities(reply);
            if (!records.isEmpty()) {
                const StatusReply::Identity &r = records.first();
                m_f.gauge("xelo_enclosure_info", "Model, serial number and firmware version of the enclosure.",
                          {{"model", s(r.model.trimmed())}, {"serial", s(r.serial.trimmed())},
                           {"firmware", s(r.firmware.trimmed())}},
                          1);
            }
            break;
        }
        case ReplyKind::Dev:
            // The device is fixed metadata; its status changes, so it has a gauge of its own.
            for (const Pair &r : StatusReply::pairs(kind, reply)) {
                m_f.gauge("xelo_device_info", "A device the enclosure reports.", {{"device", s(r.name.trimmed())}}, 1);
                m_f.gauge("xelo_device_status", "Status of a device as the enclosure reports it (1 for the status shown).",
                          {{"device", s(r.name.trimmed())}, {"status", s(r.value.trimmed())}}, 1);
            }
            break;
        case ReplyKind::Phy:
            m_counters = StatusReply::phys(reply);
            for (const StatusReply::Phy &r : m_counters) {
                for (int k = 0; k < 4; ++k) {
                    const auto n = integerOf(r.errors.at(size_t(k)));
                    // Tested here because counter() would turn a negative number into a sample of
                    // 0; this way an unreadable or negative count gives no sample. The counter
                    // labels run from error1 to error4.
                    if (n && *n >= 0)
                        m_f.counter("xelo_phy_errors_total", "Error counters of a PHY.",
                                    {{"group", s(r.group.trimmed())}, {"phy", s(r.phy.trimmed())},
                                     {"counter", "error" + std::to_string(k + 1)}},
                                    *n);
                }
            }
            pairLinks();
            break;
        case ReplyKind::Link:
            m_links = StatusReply::links(reply);
            pairLinks();
            break;
        case ReplyKind::Temp: {
            const auto records = StatusReply::pairs(kind, reply);
            for (const Pair &r : records) {
                const QString v = r.value.trimmed();
                if (v == QLatin1String("N/A"))
                    continue;
                if (const auto n = integerOf(v))
                    m_f.gauge("xelo_temperature_celsius", "Temperature at a location.",
                              {{"location", s(r.name.trimmed())}}, *n);
            }
            verdict("temperature", fires(records, variant, &EvaluateTempRecord));
            break;
        }
        case ReplyKind::Fan: {
            const auto records = StatusReply::pairs(kind, reply);
            // The rule goes first: a value it cannot read fails the whole reply.
            const bool fired = fires(records, variant, &EvaluateFanRecord);
            for (const Pair &r : records) {
                const Labels fan{{"fan", s(r.name.trimmed())}};
                const bool failed = r.value == QLatin1String("fail");
                m_f.gauge("xelo_fan_failed", "1 when the fan reports \"fail\".", fan, failed ? 1 : 0);
                if (failed)
                    continue;
                // Takes the part before the first space: "4500 rpm" gives 4500, and a value
                // without a space is read whole.
                const qsizetype space = r.value.indexOf(QLatin1Char(' '));
                if (const auto n = integerOf(space < 0 ? r.value : r.value.left(space)))
                    m_f.gauge("xelo_fan_speed_rpm", "Fan speed in revolutions per minute.", fan, *n);
            }
            verdict("fan", fired);
            break;
        }
        case ReplyKind::Pwr: {
            const auto records = StatusReply::pairs(kind, reply);
            for (const Pair &r : records) {
                const Labels supply{{"supply", s(r.name.trimmed())}};
                m_f.gauge("xelo_power_supply_failed", "1 when the supply reports \"fail\".", supply,
                          r.value == QLatin1String("fail") ? 1 : 0);
                m_f.gauge("xelo_power_supply_status", "Status of a power supply as the enclosure reports it (1 for the status shown).",
                          {{"supply", s(r.name.trimmed())}, {"status", s(r.value.trimmed())}}, 1);
            }
            verdict("power", fires(records, variant, &EvaluatePwrRecord));
            break;
        }
        case ReplyKind::Voltage: {
            const auto records = StatusReply::pairs(kind, reply);
            for (const Pair &r : records) {
                const Labels rail{{"rail", s(r.name.trimmed())}};
                if (r.value != QLatin1String("N/A") && r.value != QLatin1String(" ")) {
                    try {
                        // The number is read before gauge() is entered, so a value that throws
                        // leaves no voltage sample; the limits below are still reported.
                        m_f.gauge("xelo_voltage_volts", "Voltage of a rail.", rail,
                                  shortest(Readings::number(r.value)));
                    } catch (const Failure &) {
                    }
                }
                // The band comes from the rail's name, not its reading, so nominal, low and high
                // appear even for a rail that reads N/A. A name without a band gives none of the
                // three.
                if (const auto band = VoltageBandOf(r.name)) {
                    m_f.gauge("xelo_voltage_nominal_volts",
                              "Nominal voltage of a rail, as the voltage rule reads it from the rail's name.",
                              rail, band->nominal);
                    m_f.gauge("xelo_voltage_low_volts", "Lowest voltage the voltage rule accepts on the rail.",
                              rail, band->low);
                    m_f.gauge("xelo_voltage_high_volts", "Highest voltage the voltage rule accepts on the rail.",
                              rail, band->high);
                }
            }
            verdict("voltage", fires(records, variant, &EvaluateVoltageRecord));
            break;
        }
        }
    }

    // Link states pair with counter records by position, as the PHY tab shows them.
    void pairLinks()
    {
        // Both the Phy and the Link branch call this, so the order of the two replies does not
        // matter: the first call finds one side missing and returns. If one reply does not arrive,
        // no link sample is made.
        if (!m_links || m_counters.isEmpty() || m_paired)
            return;
        m_paired = true;
        // The shorter list sets the end: 8 counter records and 6 states give at most 6 samples. A
        // state other than up or down is skipped, but its place still counts, so later pairs do
        // not shift.
        for (qsizetype i = 0; i < m_counters.size() && i < m_links->size(); ++i) {
            const QString state = m_links->at(i).trimmed().toLower();
            if (state != QLatin1String("up") && state != QLatin1String("down"))
                continue;
            m_f.gauge("xelo_phy_link_up", "1 when the PHY's link is up.",
                      {{"group", s(m_counters[i].group.trimmed())}, {"phy", s(m_counters[i].phy.trimmed())}},
                      state == QLatin1String("up") ? 1 : 0);
        }
    }

    ProbeResult &m_result;
    Families &m_f;
    QList<StatusReply::Phy> m_counters;
    std::optional<QStringList> m_links;
    bool m_paired = false;
};

} // namespace

std::string serialize(const prometheus::Registry &registry)
{
    std::vector<prometheus::MetricFamily> families = registry.Collect();
    std::stable_partition(families.begin(), families.end(),
                          [](const prometheus::MetricFamily &f) { return f.name.rfind("probe_", 0) == 0; });
    for (prometheus::MetricFamily &f : families) {
        std::sort(f.metric.begin(), f.metric.end(), [](const auto &a, const auto &b) {
            return std::lexicographical_compare(
                a.label.begin(), a.label.end(), b.label.begin(), b.label.end(),
                [](const prometheus::ClientMetric::Label &x, const prometheus::ClientMetric::Label &y) {
                    return std::tie(x.name, x.value) < std::tie(y.name, y.value);
                });
        });
    }
    return prometheus::TextSerializer().Serialize(families);
}

// Changes result as well as reading it: callers must take failedStage, error and log only after
// this call, since a garbled reply sets them here.
std::string renderProbe(ProbeResult &result)
{
    Families families;
    // Their places first; their values once the replies are read.
    families.gauge("probe_success", "1 when all eight replies arrived and were read.", {}, 0);
    families.gauge("probe_duration_seconds", "How long the probe took.", {}, 0);
    Reader(result, families).read();
    // Must follow read(), since garbled() may have set failedStage. The help is empty because the
    // family already has one from its placeholder.
    families.gauge("probe_success", "", {}, result.failedStage ? 0 : 1);
    families.gauge("probe_duration_seconds", "", {}, result.durationSeconds);
    if (result.failedStage)
        families.gauge("xelo_probe_failed_stage_info", "The stage at which the probe failed.",
                       {{"stage", s(stageName(*result.failedStage))}}, 1);
    return families.text();
}

} // namespace Xelo::Exporter
