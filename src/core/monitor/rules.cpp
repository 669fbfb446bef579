#include "monitor/rules.h"

#include "config/guiconf.h"
#include "link/records.h"
#include "monitor/readings.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"
#include "platform/sharedtext.h"

#include <cmath>

namespace Xelo {
namespace {

struct Pending
{
    SharedText sendPwrFailMsg, sendFanFailMsg, sendTempFailMsg, sendVoltageFailMsg;
};

Pending &pending()
{
    static Pending p;
    return p;
}

SharedText &slot(Category c)
{
    Pending &p = pending();
    switch (c) {
    case Category::Power: return p.sendPwrFailMsg;
    case Category::Fan: return p.sendFanFailMsg;
    case Category::Temperature: return p.sendTempFailMsg;
    case Category::Voltage: return p.sendVoltageFailMsg;
    }
    return p.sendPwrFailMsg;
}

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

QString withAddress(const char *text, const Variant &variant)
{
    return QLatin1String(text) + QLatin1String(" IP:") + *variant.address;
}

struct Rail
{
    double tolerance;
    double centre;
};

// The nominal voltage written right before the "V" at vPos: digits with an
// optional decimal part and an optional sign ("+5V", "1.5V", "-12V").
double nominalBefore(const QString &name, qsizetype vPos)
{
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

std::optional<Rail> railOf(const QString &name)
{
    static const struct
    {
        QString substring;
        double tolerance;
    } classes[] = {{QStringLiteral("5V"), 0.05},
                   {QStringLiteral("3.3V"), 0.07},
                   {QStringLiteral("12V"), 0.1}};
    for (const auto &cls : classes) {
        const qsizetype at = name.indexOf(cls.substring);
        if (at >= 0)
            return Rail{cls.tolerance, nominalBefore(name, at + cls.substring.size() - 1)};
    }
    return std::nullopt;
}

} // namespace

namespace PendingAlerts {

QString get(Category c) { return slot(c).get(); }

void set(Category c, const QString &text)
{
    slot(c).set(text.isEmpty() ? QString() : text);
}

QString take(Category c) { return slot(c).take(); }

void resetAll()
{
    for (Category c : kCategoryOrder)
        slot(c).set(QString());
}

} // namespace PendingAlerts

QString sentLatch(Category c)
{
    GUIConf conf;
    switch (c) {
    case Category::Power: return conf.pwrFailSent();
    case Category::Fan: return conf.fanFailSent();
    case Category::Temperature: return conf.tempFailSent();
    case Category::Voltage: return conf.voltageFailSent();
    }
    return {};
}

void setSentLatch(Category c, const QString &value)
{
    GUIConf conf;
    switch (c) {
    case Category::Power: conf.setPwrFailSent(value); break;
    case Category::Fan: conf.setFanFailSent(value); break;
    case Category::Temperature: conf.setTempFailSent(value); break;
    case Category::Voltage: conf.setVoltageFailSent(value); break;
    }
}

void CheckTempRecord(const QStringList &record, const Variant &variant)
{
    const QString value = valueField(record).trimmed();
    if (value == QLatin1String("N/A"))
        return;
    qint32 reading = 0;
    try {
        reading = Readings::integer(value);
    } catch (const std::exception &e) {
        Debug::line((variant.isMonitor() ? QLatin1String("Monitor temp error message:")
                                         : QLatin1String("write temp grid error message:"))
                    + failureText(e));
        return;
    }
    if (reading >= 55)
        PendingAlerts::set(Category::Temperature,
                           QStringLiteral("Detect the temperature reach 55 degress."));
}

void CheckFanRecord(const QStringList &record, const Variant &variant)
{
    const QString &value = valueField(record);
    if (value == QLatin1String("fail")) {
        PendingAlerts::set(Category::Fan, variant.isMonitor()
                                              ? withAddress("Detect FAN fail.", variant)
                                              : QStringLiteral("Detect FAN speed too slow."));
        return;
    }
    const qsizetype space = value.indexOf(QLatin1Char(' '));
    const qint32 speed = Readings::integer(space < 0 ? value : value.left(space));
    if (speed < 1000)
        PendingAlerts::set(Category::Fan, variant.isMonitor()
                                              ? withAddress("Detect FAN speed too slow.", variant)
                                              : QStringLiteral("Detect FAN speed too slow."));
}

void CheckPwrRecord(const QStringList &record, const Variant &variant)
{
    if (valueField(record) != QLatin1String("fail"))
        return;
    PendingAlerts::set(Category::Power, variant.isMonitor()
                                            ? withAddress("Detect power fail.", variant)
                                            : QStringLiteral("Detect power fail."));
}

void CheckVoltageRecord(const QStringList &record, const Variant &variant)
{
    const QString &value = valueField(record);
    if (value == QLatin1String("N/A") || value == QLatin1String(" "))
        return;
    double r = 0;
    try {
        r = Readings::number(value);
    } catch (const std::exception &e) {
        Debug::line((variant.isMonitor() ? QLatin1String("Monitor voltage error message:")
                                         : QLatin1String("Update voltage grid Error MSG:"))
                    + failureText(e));
        return;
    }
    const auto rail = railOf(nameField(record));
    if (!rail)
        return;
    const double c = rail->centre;
    const double high = c + std::fabs(c) * rail->tolerance + 0.05;
    const double low = c - std::fabs(c) * rail->tolerance - 0.05;
    // Comparisons with NaN are false, so NaN is never out of band.
    if (r > high || r < low)
        PendingAlerts::set(Category::Voltage, variant.isMonitor()
                                                  ? withAddress("Detect voltage not normal.", variant)
                                                  : QStringLiteral("Detect voltage not normal."));
}

void RearmFailSent(Category category)
{
    if (PendingAlerts::get(category).isEmpty())
        setSentLatch(category, QStringLiteral("false"));
}

bool JudgeReply(Category category, const QString &reply, const Variant &variant,
                const std::function<void(const QStringList &)> &beforeCheck)
{
    struct Layout
    {
        const char *keyword;
        int skip;
        void (*check)(const QStringList &, const Variant &);
    };
    const Layout layout = [category]() -> Layout {
        switch (category) {
        case Category::Temperature: return {"temp", 5, &CheckTempRecord};
        case Category::Fan: return {"fan", 4, &CheckFanRecord};
        case Category::Power: return {"power", 6, &CheckPwrRecord};
        case Category::Voltage: return {"voltage", 8, &CheckVoltageRecord};
        }
        return {"", 0, nullptr};
    }();
    const QString keyword = QString::fromLatin1(layout.keyword);
    const auto fields = Records::regionFields(reply, keyword, layout.skip);
    for (const QStringList &record : Records::group(fields.value_or(QStringList()), 2)) {
        if (beforeCheck)
            beforeCheck(record);
        layout.check(record, variant);
    }
    if (category != Category::Voltage || fields)
        RearmFailSent(category);
    return fields.has_value();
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
