#pragma once

#include "monitor/rules.h"

#include <QString>
#include <QStringList>

// The console's process-wide alert state: the four pending alert messages
// and, in the settings store, the four sent latches; and the rule operations
// that act on them.
// Threads: the refresh variant runs on the UI thread, the monitor variant and
// the dispatch on the monitor thread; every read and replacement of a pending
// message or a latch is one atomic access, no lock spans a rule.
namespace Xelo {

// One alert that the dispatch sent, as the cycle reports it, the history
// stores it and the history window shows it.
struct DispatchedAlert
{
    Category category = Category::Power;
    QString text;
    bool mailSent = false; // the server accepted the mail
    bool trapSent = false; // the trap went out
    qint64 timeMs = 0;     // when its poll began, UTC milliseconds since the epoch
    // The enclosure the alert concerns when it is not the polled one (a text
    // the window's refresh judged for the enclosure it showed); empty: the
    // polled enclosure. enclosureUnknown: no enclosure can be named.
    QString enclosure;
    bool enclosureUnknown = false;
    // Why the channel's send failed; empty when it was sent or not tried.
    QString mailFailure;
    QString trapFailure;
};

// Pending alert messages: a null QString means nothing pending. Each keeps
// the address of the enclosure it concerns (empty when unknown), set and
// taken with the text in one step.
namespace PendingAlerts {
struct Pending
{
    QString text;
    QString concerns;
};
QString get(Category c);
void set(Category c, const QString &text, const QString &concerns = {});
QString take(Category c); // read and empty in one step
Pending takePending(Category c);
void resetAll();          // tests
} // namespace PendingAlerts

// The latches of the "alert once per enclosure" option, per enclosure
// (trimmed address) and category; all clear at start. Monitor thread.
namespace EnclosureLatches {
bool sent(const QString &enclosure, Category c);
void set(const QString &enclosure, Category c, bool sent);
void resetAll(); // tests
} // namespace EnclosureLatches

// The category's sent latch in the settings store.
QString sentLatch(Category c);
void setSentLatch(Category c, const QString &value);

// Set the pending message and write the parse-failure line of the variant.
void CheckTempRecord(const QStringList &record, const Variant &variant);
// Throws Failure when the value cannot be read (the caller's catch-all ends its pass).
void CheckFanRecord(const QStringList &record, const Variant &variant);
void CheckPwrRecord(const QStringList &record, const Variant &variant);
void CheckVoltageRecord(const QStringList &record, const Variant &variant);
// Sets the category's sent latch to "false" when nothing is pending.
void RearmFailSent(Category category);

// What the checks of each judged record do, in reply order, then the re-arm
// (voltage only when the record region was found). A pass failure is thrown
// after the records before it; the re-arm is then skipped.
// shown: in the refresh variant, the enclosure whose replies were judged (the
// window's), empty when unknown; the monitor variant's concern is its address.
void ApplyReplyVerdict(Category category, const ReplyVerdict &verdict, const Variant &variant,
                       const QString &shown = {});

// EvaluateReply then ApplyReplyVerdict. Returns whether the region was found.
bool JudgeReply(Category category, const QString &reply, const Variant &variant);

} // namespace Xelo
