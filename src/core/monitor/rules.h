#pragma once

#include "link/receiver.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Health rules and the four process-wide pending alert messages.
// Threads: the refresh variant runs on the UI thread, the monitor variant on
// the monitor thread; every read and replacement of a pending message or a
// latch is one atomic access, no lock spans a rule.
namespace Xelo {

enum class Category { Power, Fan, Temperature, Voltage };
// The order in which categories are walked.
inline constexpr Category kCategoryOrder[] = {Category::Power, Category::Fan,
                                              Category::Temperature, Category::Voltage};

// Refresh variant: no address. Monitor variant: the entry's address as stored.
struct Variant
{
    std::optional<QString> address;
    static Variant refresh() { return {}; }
    static Variant monitor(const QString &a) { return {a}; }
    bool isMonitor() const { return address.has_value(); }
};

// What one rule says about one record, with no effect of its own: the alert
// text when the record fires, the parse failure's text when its value could
// not be read (the record is then skipped).
struct RecordVerdict
{
    std::optional<QString> alert;
    std::optional<QString> readFailure;
};

// A record is the two fields (name, value) exactly as cut.
RecordVerdict EvaluateTempRecord(const QStringList &record, const Variant &variant);
// Throws Failure when the value cannot be read.
RecordVerdict EvaluateFanRecord(const QStringList &record, const Variant &variant);
RecordVerdict EvaluatePwrRecord(const QStringList &record, const Variant &variant);
RecordVerdict EvaluateVoltageRecord(const QStringList &record, const Variant &variant);

// The band the voltage rule judges a rail by, chosen from its name; nullopt
// for a name the rule does not judge.
struct VoltageBand
{
    double nominal;
    double low;
    double high;
};
std::optional<VoltageBand> VoltageBandOf(const QString &railName);

// The category's reply layout: keyword and characters skipped.
struct ReplyLayout
{
    QString keyword;
    int skip;
};
ReplyLayout ReplyLayoutOf(Category category);

// Set the pending message and write the parse-failure line of the variant.
void CheckTempRecord(const QStringList &record, const Variant &variant);
// Throws Failure when the value cannot be read (the caller's catch-all ends its pass).
void CheckFanRecord(const QStringList &record, const Variant &variant);
void CheckPwrRecord(const QStringList &record, const Variant &variant);
void CheckVoltageRecord(const QStringList &record, const Variant &variant);
// Sets the category's sent latch to "false" when nothing is pending.
void RearmFailSent(Category category);

// Judges one whole reply of a judged category: cuts its records (temperature
// "temp" 5, fan "fan" 4, power "power" 6, voltage "voltage" 8, two fields
// each), calls beforeCheck then the category's check on each record in reply
// order, then re-arms the category (voltage only when the record region was
// found). Returns whether the region was found. Throws what the extraction or
// the fan check throws; the re-arm is then skipped.
bool JudgeReply(Category category, const QString &reply, const Variant &variant,
                const std::function<void(const QStringList &record)> &beforeCheck = {});

// The category whose rules judge a slot's replies (temperature, fan, power,
// voltage); nullopt for the slots that are only stored.
std::optional<Category> judgedCategory(Receiver::Slot slot);

// Pending alert messages: a null QString means nothing pending.
namespace PendingAlerts {
QString get(Category c);
void set(Category c, const QString &text);
QString take(Category c); // read and empty in one step
void resetAll();          // tests
} // namespace PendingAlerts

// The limits of the rules, for code that shows or stores them beside readings.
inline constexpr int kTempFailDegrees = 55; // this reading and above fails
inline constexpr int kFanSlowRpm = 1000;    // below this fails

// The category's sent latch in the settings store.
QString sentLatch(Category c);
void setSentLatch(Category c, const QString &value);

} // namespace Xelo
