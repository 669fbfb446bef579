/*
 * Turns the result of one poll into the problems to show, each with its reading and the rule it
 * breaks, and into the kinds the poll could judge or found healed. ProblemsOf works in stages: the
 * connection, the sensor verdicts, the devices, the links, and last the healed kinds, which build
 * on what the earlier stages collected. A kind that was not judged says nothing either way, so its
 * absence from found does not mean that it is gone. MailOutcome and TrapOutcome separately
 * condense the poll's alert sends into one outcome per channel.
 */
#include "monitor/problems.h"

#include <algorithm>

namespace Xelo {
namespace {

const QString kFail = QStringLiteral("fail");

QString quoted(const QString &text) { return QStringLiteral("not \"%1\"").arg(text); }

// Called for records that alerted. Field 0 is the name and field 1 the reading; a fan that reads
// exactly "fail" breaks a different rule from one that turns too slowly.
QString ruleOf(Category c, const QStringList &record)
{
    switch (c) {
    case Category::Power: return quoted(kFail);
    case Category::Fan:
        return record.at(1) == kFail ? quoted(kFail) : QStringLiteral("at least %1 rpm").arg(kFanSlowRpm);
    case Category::Temperature: return QStringLiteral("below %1 degrees").arg(kTempFailDegrees);
    case Category::Voltage:
        // A band of 11.4 to 12.6 reads "11.40 to 12.60 V"; a rail without a known band gets the
        // general text.
        if (const auto band = VoltageBandOf(record.at(0)))
            return QStringLiteral("%1 to %2 V").arg(band->low, 0, 'f', 2).arg(band->high, 0, 'f', 2);
        return QStringLiteral("within its band");
    }
    return {};
}

// Must be kept in step with connectionKind: the endings with no text here are those that give no
// kind there, so ProblemsOf adds no problem with an empty reading for them.
QString connectionReading(const PollResult &poll)
{
    switch (poll.ending) {
    case PollEnding::Absent:
        return poll.echoNotPermitted ? QStringLiteral("the ICMP echo is not permitted")
                                     : QStringLiteral("no echo answer");
    case PollEnding::Refused: return QStringLiteral("connection refused");
    case PollEnding::Silent: return QStringLiteral("sent nothing in time");
    case PollEnding::OverBound: return QStringLiteral("did not finish its replies in time");
    case PollEnding::Closed: return QStringLiteral("closed the connection");
    case PollEnding::ReplyTooLong: return QStringLiteral("sent a reply too long");
    case PollEnding::Broken: return QStringLiteral("the connection broke");
    case PollEnding::LoginRefused: return QStringLiteral("asked for the password again");
    case PollEnding::Complete:
    case PollEnding::Failed: break;
    }
    return {};
}

// Five endings share the kind Silent; connectionReading keeps them apart in the text.
std::optional<ProblemKind> connectionKind(PollEnding e)
{
    switch (e) {
    case PollEnding::Absent: return ProblemKind::Absent;
    case PollEnding::Refused: return ProblemKind::Refused;
    case PollEnding::LoginRefused: return ProblemKind::LoginFailed;
    case PollEnding::Silent:
    case PollEnding::OverBound:
    case PollEnding::Closed:
    case PollEnding::ReplyTooLong:
    case PollEnding::Broken: return ProblemKind::Silent;
    case PollEnding::Complete:
    case PollEnding::Failed: break;
    }
    return std::nullopt;
}

QString connectionRule(ProblemKind k)
{
    switch (k) {
    case ProblemKind::Absent: return QStringLiteral("answers the ICMP echo");
    case ProblemKind::Refused: return QStringLiteral("accepts the CLI connection");
    case ProblemKind::Silent: return QStringLiteral("answers the status commands");
    case ProblemKind::LoginFailed: return QStringLiteral("accepts the CLI password");
    default: return {};
    }
}

// The last alert that says something about the channel wins; one that is neither sent nor has a
// failure text is skipped. Sent, then failed with "x", then neither gives failed with "x".
template<typename Pick>
std::optional<DeliveryOutcome> outcome(const PollResult &poll, Pick pick)
{
    std::optional<DeliveryOutcome> last;
    for (const DispatchedAlert &a : poll.alerts) {
        const auto [sent, failure] = pick(a);
        if (sent || !failure.isEmpty())
            last = DeliveryOutcome{sent, failure};
    }
    return last;
}

} // namespace

ProblemKind problemKindOf(Category c)
{
    switch (c) {
    case Category::Power: return ProblemKind::Power;
    case Category::Fan: return ProblemKind::Fan;
    case Category::Temperature: return ProblemKind::Temperature;
    case Category::Voltage: return ProblemKind::Voltage;
    }
    return ProblemKind::Power;
}

// ProblemsOf uses the nullopt to choose between its two rules for healing.
std::optional<Category> alertCategoryOf(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::Power: return Category::Power;
    case ProblemKind::Fan: return Category::Fan;
    case ProblemKind::Temperature: return Category::Temperature;
    case ProblemKind::Voltage: return Category::Voltage;
    default: return std::nullopt;
    }
}

QString problemKindText(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::Power: return QStringLiteral("power supply");
    case ProblemKind::Fan: return QStringLiteral("fan");
    case ProblemKind::Temperature: return QStringLiteral("temperature");
    case ProblemKind::Voltage: return QStringLiteral("voltage rail");
    case ProblemKind::Device: return QStringLiteral("device");
    case ProblemKind::Link: return QStringLiteral("link");
    case ProblemKind::Absent: return QStringLiteral("absent");
    case ProblemKind::Refused: return QStringLiteral("refused");
    case ProblemKind::Silent: return QStringLiteral("silent");
    case ProblemKind::LoginFailed: return QStringLiteral("login failed");
    case ProblemKind::AlertDelivery: return QStringLiteral("Alert delivery");
    case ProblemKind::FleetSource: return QStringLiteral("Fleet source");
    }
    return {};
}

// The range test relies on the kinds being numbered without gaps. It stops at AlertDelivery, so 10
// is accepted, while -1 and 11 (FleetSource) give nullopt.
std::optional<ProblemKind> problemKindFromInt(int value)
{
    if (value < int(ProblemKind::Power) || value > int(ProblemKind::AlertDelivery))
        return std::nullopt;
    return ProblemKind(value);
}

PollProblems ProblemsOf(const PollResult &poll)
{
    PollProblems out;
    out.enclosure = poll.address.trimmed();
    const auto add = [&](ProblemKind k, const QString &element, const QString &reading, const QString &rule) {
        out.found.append({out.enclosure, k, element, reading, rule});
    };
    // A Failed poll leaves the four connection kinds unjudged. Any other ending judges all four
    // though it finds one at most, so a refused connection also tells that an earlier Absent is
    // gone.
    if (poll.ending != PollEnding::Failed) {
        out.judged << ProblemKind::Absent << ProblemKind::Refused << ProblemKind::Silent << ProblemKind::LoginFailed;
        if (const auto k = connectionKind(poll.ending))
            add(*k, QString(), connectionReading(poll), connectionRule(*k));
    }
    for (const Category c : kCategoryOrder) {
        const auto it = poll.verdicts.constFind(c);
        if (it == poll.verdicts.constEnd())
            continue;
        // A pass that ended at an unreadable fan did not look at the rest.
        if (!it->passFailure)
            out.judged << problemKindOf(c);
        // Verdict i belongs to record i. Alerts are added even when the pass failed, so found can
        // hold a kind that judged lacks.
        for (qsizetype i = 0; i < it->verdicts.size() && i < it->records.size(); ++i) {
            if (!it->verdicts.at(i).alert)
                continue;
            const QStringList &r = it->records.at(i);
            add(problemKindOf(c), r.at(0).trimmed(), r.at(1).trimmed(), ruleOf(c, r));
        }
    }
    // The reply's presence is what counts: one that lists no devices still judges the kind, and
    // thereby heals it.
    if (poll.replies.contains(Receiver::Slot::Dev)) {
        out.judged << ProblemKind::Device;
        for (const StatusReply::Pair &d : poll.parsed.devices)
            if (isFailedDeviceStatus(d.value))
                add(ProblemKind::Device, d.name.trimmed(), d.value.trimmed(), quoted(kFail));
    }
    // Without PHYs a state has no name to show, so both are needed. They pair by index; with 4
    // PHYs and 3 states the fourth PHY is left out, though the kind counts as judged.
    if (poll.parsed.links && !poll.parsed.phys.isEmpty()) {
        out.judged << ProblemKind::Link;
        const QStringList &states = *poll.parsed.links;
        for (qsizetype i = 0; i < poll.parsed.phys.size() && i < states.size(); ++i) {
            const StatusReply::Phy &p = poll.parsed.phys.at(i);
            if (states.at(i).trimmed().compare(QLatin1String("down"), Qt::CaseInsensitive) == 0)
                add(ProblemKind::Link, p.group.trimmed() + QLatin1Char('/') + p.phy.trimmed(),
                    states.at(i).trimmed(), QStringLiteral("up"));
        }
    }
    // Finding nothing is enough for a kind that never alerts. An alert category is held to more: a
    // temperature with a readFailure and no alert adds nothing to found, yet its kind is not
    // healed.
    const QList<Category> healedCategories = HealedCategories(poll);
    for (const ProblemKind k : std::as_const(out.judged)) {
        const bool healed = alertCategoryOf(k)
            ? healedCategories.contains(*alertCategoryOf(k))
            : std::none_of(out.found.cbegin(), out.found.cend(), [k](const Problem &p) { return p.kind == k; });
        if (healed)
            out.healed << k;
    }
    return out;
}

// The whole trimmed text is compared: " FAIL " matches, "failed" does not.
bool isFailedDeviceStatus(const QString &status)
{
    return status.trimmed().compare(kFail, Qt::CaseInsensitive) == 0;
}

QList<Category> HealedCategories(const PollResult &poll)
{
    QList<Category> healed;
    for (const Category c : kCategoryOrder) {
        const auto it = poll.verdicts.constFind(c);
        if (it == poll.verdicts.constEnd() || it->fires() || it->passFailure)
            continue;
        if (c == Category::Voltage && !it->regionFound)
            continue;
        // A category with no records passes this test, since any_of over an empty list is false;
        // for Voltage, the regionFound check above keeps a reply without its region from passing
        // that way.
        const bool unread = std::any_of(it->verdicts.cbegin(), it->verdicts.cend(),
                                        [](const RecordVerdict &v) { return v.readFailure.has_value(); });
        if (!unread)
            healed << c;
    }
    return healed;
}

std::optional<DeliveryOutcome> MailOutcome(const PollResult &poll)
{
    return outcome(poll, [](const DispatchedAlert &a) { return std::pair(a.mailSent, a.mailFailure); });
}

std::optional<DeliveryOutcome> TrapOutcome(const PollResult &poll)
{
    return outcome(poll, [](const DispatchedAlert &a) { return std::pair(a.trapSent, a.trapFailure); });
}

} // namespace Xelo
