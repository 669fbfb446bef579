#pragma once

#include <QLatin1StringView>
#include <array>

// The eight status replies of an enclosure and how each is laid out: the line
// that asks for it, the keyword its records follow, the characters skipped
// after the keyword and the fields of one record. Every parser of a reply
// takes its layout from here.
namespace Xelo {

enum class ReplyKind { Info, Dev, Phy, Link, Temp, Fan, Pwr, Voltage };

struct ReplyFormat
{
    ReplyKind kind;
    QLatin1StringView command; // without its CR LF
    QLatin1StringView keyword;
    int skip;
    int recordSize;
};

// In the order the status lines are sent ("gui info" ... "gui voltage").
inline constexpr std::array<ReplyFormat, 8> kReplyTable = {{
    {ReplyKind::Info, QLatin1StringView("gui info"), QLatin1StringView("info"), 5, 3},
    {ReplyKind::Dev, QLatin1StringView("gui dev"), QLatin1StringView("dev"), 4, 2},
    {ReplyKind::Phy, QLatin1StringView("gui counters"), QLatin1StringView("counters"), 9, 6},
    {ReplyKind::Temp, QLatin1StringView("gui temp"), QLatin1StringView("temp"), 5, 2},
    // One link state per field, paired with the PHY records by position.
    {ReplyKind::Link, QLatin1StringView("gui link"), QLatin1StringView("link"), 4, 1},
    {ReplyKind::Fan, QLatin1StringView("gui fan"), QLatin1StringView("fan"), 4, 2},
    {ReplyKind::Pwr, QLatin1StringView("gui power"), QLatin1StringView("power"), 6, 2},
    {ReplyKind::Voltage, QLatin1StringView("gui voltage"), QLatin1StringView("voltage"), 8, 2},
}};

const ReplyFormat &formatOf(ReplyKind kind);

} // namespace Xelo
