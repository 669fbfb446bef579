#pragma once

#include "link/receiver.h"

#include <QString>
#include <QStringList>
#include <optional>

// The health rules as pure evaluations: what a record or a reply says, with
// no effect of its own (the console's alert state is alertstate.h). Safe on
// any thread.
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

// A whole reply of a judged category, judged without effect: its records
// cut (temperature "temp" 5, fan "fan" 4, power "power" 6, voltage "voltage"
// 8, two fields each) and each judged in reply order. A fan value that cannot
// be read ends the judging at that record: passFailure holds its text, and
// records ends with it. Throws Failure when the reply cannot be cut.
struct ReplyVerdict
{
    bool regionFound = false;
    QList<QStringList> records;     // the judged records, in reply order
    QList<RecordVerdict> verdicts;  // one per judged record
    std::optional<QString> passFailure;
    bool fires() const;
};
ReplyVerdict EvaluateReply(Category category, const QString &reply, const Variant &variant);

// The category whose rules judge a slot's replies (temperature, fan, power,
// voltage); nullopt for the slots that are only stored.
std::optional<Category> judgedCategory(Receiver::Slot slot);

// The limits of the rules, for code that shows or stores them beside readings.
inline constexpr int kTempFailDegrees = 55; // this reading and above fails
inline constexpr int kFanSlowRpm = 1000;    // below this fails

} // namespace Xelo
