/*
 * Keeps the alert state that judging and dispatch share: one pending message per category in
 * memory and one sent latch per category in the settings store. The verdicts of a reply pass
 * through apply(), which logs read failures and stores alerts; after them the latch is re-armed if
 * nothing is pending. The dispatch later takes the pending text and consults the latch.
 */
#include "monitor/alertstate.h"

#include "config/guiconf.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"
#include "platform/sharedtext.h"

namespace Xelo {
namespace {

struct Pending
{
    SharedText sendPwrFailMsg, sendFanFailMsg, sendTempFailMsg, sendVoltageFailMsg;
};

// Built on first use; C++ makes that initialisation thread-safe, so the UI and monitor threads
// reach the same four messages.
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

// The last alert wins: with two failing records in one reply, only the second one's text stays
// pending. A verdict without an alert leaves the pending text as it is, so a good record after a
// bad one does not cancel it.
void apply(Category c, const RecordVerdict &v, const Variant &variant)
{
    if (v.readFailure)
        Debug::line(failurePrefix(c, variant) + *v.readFailure);
    if (v.alert)
        PendingAlerts::set(c, *v.alert);
}

} // namespace

namespace PendingAlerts {

QString get(Category c) { return slot(c).get(); }

// Empty text is stored as a null QString, the one form that means nothing pending.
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

// The latch is text, and the dispatch sends only when it reads exactly "false"; any other value,
// an empty one included, holds the alert back.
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

void ApplyReplyVerdict(Category category, const ReplyVerdict &verdict, const Variant &variant)
{
    // Runs before the throw below, so alerts from the records ahead of an unreadable one stay
    // pending.
    for (const RecordVerdict &v : verdict.verdicts)
        apply(category, v, variant);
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
