#include "monitor/alertstate.h"

#include "config/guiconf.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"

#include <QSet>

#include <mutex>
#include <utility>

namespace Xelo {
namespace {

// One pending message and the enclosure it concerns, under one lock.
class PendingSlot
{
public:
    PendingAlerts::Pending get() const
    {
        const std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(PendingAlerts::Pending value)
    {
        const std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    PendingAlerts::Pending take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_value, {});
    }

private:
    mutable std::mutex m_mutex;
    PendingAlerts::Pending m_value;
};

struct Pending
{
    PendingSlot sendPwrFailMsg, sendFanFailMsg, sendTempFailMsg, sendVoltageFailMsg;
};

Pending &pending()
{
    static Pending p;
    return p;
}

PendingSlot &slot(Category c)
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

// The parse-failure line of the variant; the fan and power rules have none.
QLatin1String failurePrefix(Category c, const Variant &variant)
{
    const bool monitor = variant.isMonitor();
    switch (c) {
    case Category::Temperature:
        return QLatin1String(monitor ? "Monitor temp error message:" : "write temp grid error message:");
    case Category::Voltage:
        return QLatin1String(monitor ? "Monitor voltage error message:" : "Update voltage grid Error MSG:");
    default: return QLatin1String("");
    }
}

void apply(Category c, const RecordVerdict &v, const Variant &variant, const QString &shown = {})
{
    if (v.readFailure)
        Debug::line(failurePrefix(c, variant) + *v.readFailure);
    if (v.alert)
        PendingAlerts::set(c, *v.alert, variant.address.value_or(shown));
}

} // namespace

namespace PendingAlerts {

QString get(Category c) { return slot(c).get().text; }

void set(Category c, const QString &text, const QString &concerns)
{
    if (text.isEmpty())
        slot(c).set({});
    else
        slot(c).set({text, concerns});
}

QString take(Category c) { return slot(c).take().text; }

Pending takePending(Category c) { return slot(c).take(); }

void resetAll()
{
    for (Category c : kCategoryOrder)
        slot(c).set({});
}

} // namespace PendingAlerts

namespace EnclosureLatches {
namespace {

struct Latches
{
    std::mutex mutex;
    QSet<QString> sent; // "address\ncategory"
};

Latches &latches()
{
    static Latches l;
    return l;
}

QString keyOf(const QString &enclosure, Category c)
{
    return enclosure.trimmed() + QLatin1Char('\n') + QString::number(int(c));
}

} // namespace

bool sent(const QString &enclosure, Category c)
{
    Latches &l = latches();
    const std::lock_guard lock(l.mutex);
    return l.sent.contains(keyOf(enclosure, c));
}

void set(const QString &enclosure, Category c, bool sent)
{
    Latches &l = latches();
    const std::lock_guard lock(l.mutex);
    if (sent)
        l.sent.insert(keyOf(enclosure, c));
    else
        l.sent.remove(keyOf(enclosure, c));
}

void resetAll()
{
    Latches &l = latches();
    const std::lock_guard lock(l.mutex);
    l.sent.clear();
}

} // namespace EnclosureLatches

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
    apply(Category::Temperature, EvaluateTempRecord(record, variant), variant);
}

void CheckFanRecord(const QStringList &record, const Variant &variant)
{
    apply(Category::Fan, EvaluateFanRecord(record, variant), variant);
}

void CheckPwrRecord(const QStringList &record, const Variant &variant)
{
    apply(Category::Power, EvaluatePwrRecord(record, variant), variant);
}

void CheckVoltageRecord(const QStringList &record, const Variant &variant)
{
    apply(Category::Voltage, EvaluateVoltageRecord(record, variant), variant);
}

void RearmFailSent(Category category)
{
    if (PendingAlerts::get(category).isEmpty())
        setSentLatch(category, QStringLiteral("false"));
}

void ApplyReplyVerdict(Category category, const ReplyVerdict &verdict, const Variant &variant,
                       const QString &shown)
{
    for (const RecordVerdict &v : verdict.verdicts)
        apply(category, v, variant, shown);
    if (verdict.passFailure)
        throw Failure(*verdict.passFailure);
    if (category != Category::Voltage || verdict.regionFound)
        RearmFailSent(category);
}

bool JudgeReply(Category category, const QString &reply, const Variant &variant)
{
    const ReplyVerdict verdict = EvaluateReply(category, reply, variant);
    ApplyReplyVerdict(category, verdict, variant);
    return verdict.regionFound;
}

} // namespace Xelo
