/*
 * Judges the name and value records of a health reply and returns the findings without acting on
 * them. EvaluateReply picks one rule by category, has Records cut the reply into records, and runs
 * that rule on them in order. A rule answers with an alert, with the text of a failed reading, or
 * with neither when there is nothing to report. The temperature and voltage rules catch an
 * unreadable value themselves, so judging goes on with the next record, while the fan rule lets
 * the Failure out and EvaluateReply stops there.
 */
#include "monitor/rules.h"

#include "link/records.h"
#include "monitor/readings.h"
#include "platform/failure.h"

#include <algorithm>
#include <cmath>

namespace Xelo {
namespace {

// The reference points into record, so it is valid only while that list lives unchanged. The size
// check comes first because QStringList::at() requires an index within the list.
const QString &nameField(const QStringList &record)
{
    if (record.size() < 2)
        throw Failure(QStringLiteral("A record has fewer than two fields."));
    return record.at(0);
}

const QString &valueField(const QStringList &record)
{
    if (record.size() < 2)
        throw Failure(QStringLiteral("A record has fewer than two fields."));
    return record.at(1);
}

// Dereferences the address, so callers must have checked isMonitor() first.
QString withAddress(const char *text, const Variant &variant)
{
    return QLatin1String(text) + QLatin1String(" IP:") + *variant.address;
}

// The nominal voltage written right before the "V" at vPos: digits with an
// optional decimal part and an optional sign ("+5V", "1.5V", "-12V").
double nominalBefore(const QString &name, qsizetype vPos)
{
    // b walks left from the "V" to the start of the number. For "+3.3V" vPos is 4: the digits take
    // b to 3, the point to 2, the digits before it to 1 and the sign to 0, so "+3.3" is converted.
    qsizetype b = vPos;
    auto digitsBack = [&] {
        const qsizetype end = b;
        while (b > 0 && name[b - 1].unicode() >= u'0' && name[b - 1].unicode() <= u'9')
            --b;
        return end - b;
    };
    digitsBack();
    if (b > 0 && name[b - 1] == u'.') {
        --b;
        digitsBack();
    }
    if (b > 0 && (name[b - 1] == u'+' || name[b - 1] == u'-'))
        --b;
    return name.mid(b, vPos - b).toDouble();
}

} // namespace

RecordVerdict EvaluateTempRecord(const QStringList &record, const Variant &variant)
{
    // Read outside the try block, so a record that is too short throws to the caller instead of
    // becoming a readFailure.
    const QString value = valueField(record).trimmed();
    if (value == QLatin1String("N/A"))
        return {};
    qint32 reading = 0;
    try {
        reading = Readings::integer(value);
    } catch (const std::exception &e) {
        return {std::nullopt, failureText(e)};
    }
    // The limit itself fires: 55 raises the alert, 54 does not. The text is the same for both
    // variants and carries no address.
    if (reading >= kTempFailDegrees)
        return {QStringLiteral("Detect the temperature reach 55 degress."), std::nullopt};
    return {};
}

RecordVerdict EvaluateFanRecord(const QStringList &record, const Variant &variant)
{
    const QString &value = valueField(record);
    // Compared exactly and before any parsing, since the word would otherwise be refused as a
    // number. Only the monitor variant words this case differently from a slow fan.
    if (value == QLatin1String("fail"))
        return {variant.isMonitor() ? withAddress("Detect FAN fail.", variant)
                                    : QStringLiteral("Detect FAN speed too slow."),
                std::nullopt};
    // Only the part before the first space is parsed, so "1200 RPM" is read as 1200.
    const qsizetype space = value.indexOf(QLatin1Char(' '));
    const qint32 speed = Readings::integer(space < 0 ? value : value.left(space));
    if (speed < kFanSlowRpm)
        return {variant.isMonitor() ? withAddress("Detect FAN speed too slow.", variant)
                                    : QStringLiteral("Detect FAN speed too slow."),
                std::nullopt};
    return {};
}

RecordVerdict EvaluatePwrRecord(const QStringList &record, const Variant &variant)
{
    // Only the exact text "fail" fires; any other value, an empty one included, passes.
    if (valueField(record) != QLatin1String("fail"))
        return {};
    return {variant.isMonitor() ? withAddress("Detect power fail.", variant)
                                : QStringLiteral("Detect power fail."),
            std::nullopt};
}

std::optional<VoltageBand> VoltageBandOf(const QString &railName)
{
    static const struct
    {
        QString substring;
        double tolerance;
    } classes[] = {{QStringLiteral("5V"), 0.05},
                   {QStringLiteral("3.3V"), 0.07},
                   {QStringLiteral("12V"), 0.1}};
    // The first matching class wins, so the order counts. "2.5V" contains "5V" and is judged with
    // 5 percent around its own nominal 2.5, giving 2.325 to 2.675.
    for (const auto &cls : classes) {
        const qsizetype at = railName.indexOf(cls.substring);
        if (at < 0)
            continue;
        const double c = nominalBefore(railName, at + cls.substring.size() - 1);
        // The share is taken from the absolute value so that low stays below high for negative
        // rails: "-12V" gives -13.25 to -10.75, and "+5V" gives 4.7 to 5.3.
        return VoltageBand{c, c - std::fabs(c) * cls.tolerance - 0.05,
                           c + std::fabs(c) * cls.tolerance + 0.05};
    }
    return std::nullopt;
}

RecordVerdict EvaluateVoltageRecord(const QStringList &record, const Variant &variant)
{
    const QString &value = valueField(record);
    if (value == QLatin1String("N/A") || value == QLatin1String(" "))
        return {};
    double r = 0;
    try {
        // The value is read before the rail name is looked at, so an unreadable value is reported
        // even for a rail without a band.
        r = Readings::number(value);
    } catch (const std::exception &e) {
        return {std::nullopt, failureText(e)};
    }
    const auto band = VoltageBandOf(nameField(record));
    if (!band)
        return {};
    // A reading is a single-precision number, so the edges are compared in
    // that precision: "5.3" parses to 5.3000002, above the double 5.3.
    // Comparisons with NaN are false, so NaN is never out of band.
    const float reading = float(r);
    if (reading > float(band->high) || reading < float(band->low))
        return {variant.isMonitor() ? withAddress("Detect voltage not normal.", variant)
                                    : QStringLiteral("Detect voltage not normal."),
                std::nullopt};
    return {};
}

ReplyKind replyKindOf(Category category)
{
    switch (category) {
    case Category::Temperature: return ReplyKind::Temp;
    case Category::Fan: return ReplyKind::Fan;
    case Category::Power: return ReplyKind::Pwr;
    case Category::Voltage: return ReplyKind::Voltage;
    }
    return ReplyKind::Temp;
}

bool ReplyVerdict::fires() const
{
    // False for a reply without records, and a readFailure alone does not count as firing.
    return std::any_of(verdicts.cbegin(), verdicts.cend(), [](const RecordVerdict &v) { return v.alert.has_value(); });
}

ReplyVerdict EvaluateReply(Category category, const QString &reply, const Variant &variant)
{
    RecordVerdict (*evaluate)(const QStringList &, const Variant &) = nullptr;
    switch (category) {
    case Category::Temperature: evaluate = &EvaluateTempRecord; break;
    case Category::Fan: evaluate = &EvaluateFanRecord; break;
    case Category::Power: evaluate = &EvaluatePwrRecord; break;
    case Category::Voltage: evaluate = &EvaluateVoltageRecord; break;
    }
    const ReplyFormat &format = formatOf(replyKindOf(category));
    const auto fields = Records::regionFields(reply, QString(format.keyword), format.skip);
    ReplyVerdict out;
    out.regionFound = fields.has_value();
    // A missing region becomes an empty list, so the loop does not run and regionFound alone tells
    // this case from a reply that was judged.
    for (const QStringList &record : Records::group(fields.value_or(QStringList()), format.recordSize)) {
        // Appended before judging, so the record that ends the pass is kept. If the third fan
        // value cannot be read, records holds three entries and verdicts two.
        out.records.append(record);
        try {
            out.verdicts.append(evaluate(record, variant));
        } catch (const Failure &e) {
            out.passFailure = e.message();
            break;
        }
    }
    return out;
}

std::optional<Category> judgedCategory(Receiver::Slot slot)
{
    switch (slot) {
    case Receiver::Slot::Temp: return Category::Temperature;
    case Receiver::Slot::Fan: return Category::Fan;
    case Receiver::Slot::Pwr: return Category::Power;
    case Receiver::Slot::Voltage: return Category::Voltage;
    default: return std::nullopt;
    }
}

} // namespace Xelo
