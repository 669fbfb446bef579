/*
 * Turns address texts into the form SMTP can carry and writes addresses and other texts as mail
 * headers. MailAddress::parse strips the outer blanks, separates an optional display name from the
 * address and has each part checked by its own helper, so a MailAddress it returns has a checked
 * ASCII addrSpec. On the way out, headerForm and encodeHeaderText share encodedWords for text that
 * plain ASCII headers cannot hold. Nothing here throws or keeps state: a text that does not parse
 * gives nullopt.
 */
#include "monitor/mailaddress.h"

#include <QList>
#include <QUrl>

#include <algorithm>

namespace Xelo {
namespace {

bool isControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

bool isFws(QChar c) { return c == u' ' || c == u'\t'; }

bool isAtext(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    // Without the u < 0x80 test the cast to char would drop the high byte, and U+0121 would pass
    // as '!' (0x21).
    return u < 0x80 && QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(char(u));
}

// Dots may only stand between allowed characters: "a.b" passes, "a..b" and ".a" do not. As the
// first character is known not to be a dot, s[i - 1] never reaches before the start.
bool isDotAtom(QStringView s, bool (*allowed)(QChar))
{
    if (s.isEmpty() || s.front() == u'.' || s.back() == u'.')
        return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'.') {
            if (s[i - 1] == u'.')
                return false;
        } else if (!allowed(s[i])) {
            return false;
        }
    }
    return true;
}

bool isHostChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
        || u == u'-';
}

// Checks the shape alone: brackets around at least one printable ASCII character, with no bracket,
// backslash or space inside. What stands between them is not examined as an IP address.
bool isDomainLiteral(QStringView s)
{
    if (s.size() < 3 || s.front() != u'[' || s.back() != u']')
        return false;
    for (QChar c : s.mid(1, s.size() - 2)) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7F || u == u'[' || u == u']' || u == u'\\')
            return false;
    }
    return true;
}

bool isAscii(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// A quoted local part as SMTP carries it: printable ASCII and space between
// the quotes, a backslash quoting the next one of them.
bool isQuotedString(QStringView s)
{
    // The size test is needed because a lone quote is both the first and the last character.
    if (s.size() < 2 || s.front() != u'"' || s.back() != u'"')
        return false;
    const auto printable = [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E; };
    const QStringView inner = s.mid(1, s.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (!printable(inner[i]) || inner[i] == u'"')
            return false;
        // Steps over the character that the backslash quotes, so a quote after a backslash does
        // not count as a bare one. A backslash at the very end is refused, since it would quote
        // the closing quote.
        if (inner[i] == u'\\' && (++i == inner.size() || !printable(inner[i])))
            return false;
    }
    return true;
}

// Worded to follow "cannot be used: " in the message that the mail code builds.
const QString kNonAsciiLocalPart = QStringLiteral(
    "its local part holds characters outside ASCII, which plain SMTP cannot carry "
    "(only the domain may be international).");

// The addr-spec in the form it is sent: an international domain in its ASCII
// (ACE) form, the rest as written.
std::optional<QString> sendableAddrSpec(QStringView s, QString *whyNot)
{
    // The last '@' separates the parts because a quoted local part may hold one, as in "a@b"@host.
    // A result of 0 means an empty local part, -1 no '@' at all.
    const qsizetype at = s.lastIndexOf(u'@');
    if (at <= 0)
        return std::nullopt;
    const QStringView local = s.left(at);
    const QStringView domain = s.mid(at + 1);
    QString sentDomain = domain.toString();
    if (!isDomainLiteral(domain)) {
        // "bücher.example" becomes "xn--bcher-kva.example". toAce returns an empty array for a
        // domain it cannot convert, and isDotAtom then refuses that.
        if (!isAscii(domain))
            sentDomain = QString::fromLatin1(QUrl::toAce(sentDomain));
        if (!isDotAtom(sentDomain, isHostChar))
            return std::nullopt;
    }
    if (!isAscii(local)) {
        // The reason is given only if the address would be valid apart from its non-ASCII letters;
        // the domain has already passed by now. Other texts give nullopt with whyNot untouched.
        const bool wellFormed = local.front() == u'"'
            ? local.size() >= 2 && local.back() == u'"'
            : isDotAtom(local, [](QChar c) { return c.unicode() >= 0x80 || isAtext(c); });
        if (wellFormed && whyNot)
            *whyNot = kNonAsciiLocalPart;
        return std::nullopt;
    }
    if (!isDotAtom(local, isAtext) && !isQuotedString(local))
        return std::nullopt;
    return local.toString() + QLatin1Char('@') + sentDomain;
}

// A display name: a quoted string, or plain text without the address specials.
std::optional<QString> parseDisplayName(QStringView s)
{
    if (s.isEmpty())
        return QString();
    if (s.front() == u'"') {
        if (s.size() < 2 || s.back() != u'"')
            return std::nullopt;
        QString name;
        const QStringView inner = s.mid(1, s.size() - 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            // A backslash is dropped and the character after it is taken literally, so the stored
            // name is the bare text; headerForm escapes it again.
            if (inner[i] == u'\\') {
                if (++i == inner.size())
                    return std::nullopt;
            } else if (inner[i] == u'"') {
                return std::nullopt;
            }
            name += inner[i];
        }
        return name;
    }
    for (QChar c : s) {
        if (c.unicode() < 0x80 && QByteArrayView("<>\"@,;:\\[]()").contains(char(c.unicode())))
            return std::nullopt;
    }
    return s.toString();
}

// Words are filled up to 45 bytes, which is 60 base64 characters, and 10 + 60 + 2 makes 72. With
// 48 bytes it would be 76, over the 75 that RFC 2047 allows.
QByteArray encodedWords(const QString &text)
{
    // 75 characters per word: "=?utf-8?B?" + 60 base64 characters + "?=".
    constexpr qsizetype kBytesPerWord = 45;
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?utf-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // Goes by whole code points because each word must decode on its own. With 44 bytes in the
    // chunk, a two-byte 'é' would make 46, so the chunk is flushed first and 'é' opens the next
    // word.
    for (const char32_t cp : text.toUcs4()) {
        const QByteArray bytes = QString::fromUcs4(&cp, 1).toUtf8();
        if (chunk.size() + bytes.size() > kBytesPerWord)
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

} // namespace

std::optional<MailAddress> MailAddress::parse(const QString &text, QString *whyNot)
{
    // Runs over the whole text before any splitting, so names and quoted parts are covered too.
    for (QChar c : text) {
        if (isControl(c) && c != u'\t')
            return std::nullopt;
    }
    QStringView s(text);
    while (!s.isEmpty() && isFws(s.front()))
        s = s.mid(1);
    while (!s.isEmpty() && isFws(s.back()))
        s.chop(1);
    if (s.isEmpty())
        return std::nullopt;

    if (s.back() != u'>') {
        const auto addr = sendableAddrSpec(s, whyNot);
        if (!addr)
            return std::nullopt;
        return MailAddress{QString(), *addr};
    }
    // The last '<' opens the address, so a quoted name may contain one itself.
    const qsizetype open = s.lastIndexOf(u'<');
    if (open < 0)
        return std::nullopt;
    // The 2 stands for both brackets: "N <a@b>" has 7 characters with '<' at 2, which leaves the 3
    // of "a@b".
    const auto addr = sendableAddrSpec(s.mid(open + 1, s.size() - open - 2), whyNot);
    if (!addr)
        return std::nullopt;
    QStringView name = s.left(open);
    while (!name.isEmpty() && isFws(name.back()))
        name.chop(1);
    const auto shown = parseDisplayName(name);
    if (!shown)
        return std::nullopt;
    return MailAddress{*shown, *addr};
}

QByteArray MailAddress::headerForm() const
{
    const QByteArray addr = addrSpec.toLatin1();
    if (displayName.isEmpty())
        return addr;
    // A tab inside a name passes parse but counts as not plain here, so such a name goes out
    // encoded.
    bool ascii = true;
    for (QChar c : displayName)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (!ascii)
        return encodedWords(displayName) + " <" + addr + '>';
    QByteArray quoted = displayName.toLatin1();
    // Backslashes are doubled first; in the other order the ones added before quotes would be
    // doubled as well.
    quoted.replace("\\", "\\\\").replace("\"", "\\\"");
    return '"' + quoted + "\" <" + addr + '>';
}

QByteArray encodeHeaderText(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F)
            return encodedWords(text);
    }
    // Plain text containing "=?" could be taken for an encoded word by the recipient's mail
    // program, so it is encoded to arrive as written.
    if (text.contains(QLatin1String("=?")))
        return encodedWords(text);
    return text.toLatin1();
}

} // namespace Xelo
