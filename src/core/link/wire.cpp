/*
 * Converts text to and from the bytes on the line, builds the command lines from the reply table,
 * and hides the password in text. PasswordMask works out once, in its constructor, how the
 * password can look after decodeAscii, and its other methods search a text for those forms.
 */
#include "link/wire.h"

#include "config/guiconf.h"

#include <algorithm>

namespace Xelo::Wire {
namespace {

const QStringList kStatusLines = [] {
    QStringList lines;
    for (const ReplyFormat &f : kReplyTable)
        lines.append(QString(f.command));
    return lines;
}();

} // namespace

// Writes the low byte first whatever the host's byte order, without a byte order mark: "A" becomes
// 0x41 0x00. A character outside the basic plane goes out as its two surrogates.
QByteArray encodeUtf16le(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        out.append(char(u & 0xFF));
        out.append(char(u >> 8));
    }
    return out;
}

// Gives one character per byte, so positions and lengths carry over. NUL bytes are kept, and bytes
// above 0x7F become '?'.
QString decodeAscii(const QByteArray &chunk)
{
    QString out;
    out.reserve(chunk.size());
    for (char b : chunk) {
        const auto u = static_cast<unsigned char>(b);
        out.append(u > 0x7F ? QLatin1Char('?') : QLatin1Char(char(u)));
    }
    return out;
}

QStringList XeloCmds()
{
    QStringList cmds;
    cmds.reserve(9);
    cmds.append(GUIConf().cliPassword() + kLineEnd);
    for (const QString &s : kStatusLines)
        cmds.append(s + kLineEnd);
    return cmds;
}

// i must be 0 to 8, as at() has no fallback: 0 is the login line, 1 "gui info" and 8 "gui
// voltage".
QString XeloCmd(int i)
{
    if (i == 0)
        return GUIConf().cliPassword() + kLineEnd;
    return kStatusLines.at(i - 1) + kLineEnd;
}

const QStringList &XeloMonCmds()
{
    static const QStringList cmds = [] {
        QStringList l;
        for (const QString &s : kStatusLines)
            l.append(s + kLineEnd);
        return l;
    }();
    return cmds;
}

namespace {

QString latin1Bytes(const QString &s) { return decodeAscii(s.toLatin1()); }
QString utf8Bytes(const QString &s) { return decodeAscii(s.toUtf8()); }
QString utf16Bytes(const QString &s) { return decodeAscii(encodeUtf16le(s)); }
QString utf16BytesNoNul(const QString &s) { return utf16Bytes(s).remove(QChar(u'\0')); }

} // namespace

PasswordMask::PasswordMask(const QString &password)
{
    if (password.isEmpty())
        return;
    // The shortest echo reaches into the password's kMinEchoChars-th
    // character (or its last, for a shorter password).
    const QString lead = password.left(std::min(kMinEchoChars, password.size()) - 1);
    // If kMinEchoChars were 3, "abcdef" in UTF-16LE would have 12 characters, wholeChars 11 and
    // minChars 5: four for the lead "ab" and the first byte of "c".
    const auto add = [&](QString (*bytes)(const QString &), qsizetype wholeChars, bool repeated) {
        Form f;
        f.text = bytes(password);
        f.wholeChars = std::clamp<qsizetype>(wholeChars, 1, f.text.size());
        f.minChars = std::clamp<qsizetype>(bytes(lead).size() + 1, 1, f.wholeChars);
        f.repeated = repeated;
        // Equal forms are merged with the lower limits. An ASCII password reads the same in all
        // but the UTF-16LE form with NULs, so two entries remain.
        for (Form &known : m_forms) {
            if (known.text == f.text) {
                known.minChars = std::min(known.minChars, f.minChars);
                known.wholeChars = std::min(known.wholeChars, f.wholeChars);
                known.repeated = known.repeated || f.repeated;
                return;
            }
        }
        m_forms.push_back(std::move(f));
    };
    const auto same = [](const QString &s) { return s; };
    add(same, password.size(), true);
    add(latin1Bytes, latin1Bytes(password).size(), true);
    add(utf8Bytes, utf8Bytes(password).size(), true);
    // An enclosure that echoes the login line byte for byte sends back its
    // UTF-16LE bytes; the last character's high byte may be cut off with the
    // line, and the NULs may have been lost on the way.
    add(utf16Bytes, utf16Bytes(password).size() - 1, false);
    add(utf16BytesNoNul, utf16Bytes(password).chopped(1).remove(QChar(u'\0')).size(), false);
    std::stable_sort(m_forms.begin(), m_forms.end(),
                     [](const Form &a, const Form &b) { return a.text.size() > b.text.size(); });
}

// Finds the first minChars of a form and extends the match as far as it agrees. A match shorter
// than wholeChars counts only if it starts before echoChars: with "abcdef" and minChars 3, "abcdx"
// becomes "********x" for echoChars 1 and stays as it is for 0.
QString PasswordMask::mask(const QString &text, qsizetype echoChars) const
{
    struct Span
    {
        qsizetype from, to;
    };
    std::vector<Span> spans;
    const QStringView all(text);
    for (const Form &f : m_forms) {
        const QStringView start = QStringView(f.text).left(f.minChars);
        qsizetype from = 0;
        for (qsizetype at; (at = all.indexOf(start, from)) >= 0;) {
            qsizetype length = f.minChars;
            const qsizetype longest = std::min(f.text.size(), text.size() - at);
            while (length < longest && all[at + length] == f.text[length])
                ++length;
            if (length >= f.wholeChars || at < echoChars) {
                spans.push_back({at, at + length});
                from = at + length;
            } else {
                // Moves on by one character only, so a match that overlaps the rejected one is
                // still found.
                from = at + 1;
            }
        }
    }
    if (spans.empty())
        return text;
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.from < b.from; });
    // A fixed mask, so the line does not tell the password's length either.
    const QLatin1StringView maskText("********");
    QString out;
    out.reserve(text.size());
    qsizetype done = 0;
    for (size_t i = 0; i < spans.size();) {
        const qsizetype from = spans[i].from;
        qsizetype to = spans[i].to;
        // Overlapping spans of different forms share one mask: 0 to 6 and 4 to 8 become 0 to 8.
        // Spans that merely touch get one each.
        for (++i; i < spans.size() && spans[i].from < to; ++i)
            to = std::max(to, spans[i].to);
        out += all.sliced(done, from - done);
        out += maskText;
        done = to;
    }
    out += all.sliced(done);
    return out;
}

bool PasswordMask::repeatedIn(const QString &text) const
{
    return std::any_of(m_forms.begin(), m_forms.end(),
                       [&](const Form &f) { return f.repeated && text.contains(f.text); });
}

// Returns the length of the longest end of text that begins a form without completing it, which
// further text could complete: "xyzabc" gives 3 for the form "abcdef". Trying only k above keep
// leaves the longest over all forms.
qsizetype PasswordMask::openTail(const QString &text) const
{
    qsizetype keep = 0;
    for (const Form &f : m_forms) {
        for (qsizetype k = std::min(f.text.size() - 1, text.size()); k > keep; --k) {
            if (QStringView(text).endsWith(QStringView(f.text).left(k))) {
                keep = k;
                break;
            }
        }
    }
    return keep;
}

QStringList PasswordMask::forms() const
{
    QStringList out;
    for (const Form &f : m_forms)
        out.append(f.text.left(f.wholeChars));
    return out;
}

QStringList PasswordMask::shortestEchoes() const
{
    QStringList out;
    for (const Form &f : m_forms)
        out.append(f.text.left(f.minChars));
    return out;
}

QString maskPassword(const QString &text)
{
    return maskPassword(text, GUIConf().cliPassword());
}

QString maskPassword(const QString &text, const QString &password)
{
    return PasswordMask(password).masked(text);
}

QStringList passwordForms(const QString &password)
{
    return PasswordMask(password).forms();
}

} // namespace Xelo::Wire
