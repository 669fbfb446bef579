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

// A record is the two fields (name, value) exactly as cut.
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

// The category's sent latch in the settings store.
QString sentLatch(Category c);
void setSentLatch(Category c, const QString &value);

} // namespace Xelo
