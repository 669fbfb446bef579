#include "link/wire.h"

#include "config/guiconf.h"

namespace Xelo::Wire {
namespace {

const QStringList kStatusLines = [] {
    QStringList lines;
    for (const ReplyFormat &f : kReplyTable)
        lines.append(QString(f.command));
    return lines;
}();

} // namespace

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

QString maskPassword(const QString &text)
{
    return maskPassword(text, GUIConf().cliPassword());
}

QStringList passwordForms(const QString &password)
{
    if (password.isEmpty())
        return {};
    // An enclosure that echoes the login line byte for byte sends back its
    // UTF-16LE bytes, which read as ASCII with a NUL (or the high byte) after
    // every character; a NUL may also have been lost on the way.
    QString echoed = decodeAscii(encodeUtf16le(password));
    echoed.chop(1); // the last character's high byte may be cut off with the line
    QString echoedNoNul = echoed;
    echoedNoNul.remove(QChar(u'\0'));
    // The longest form first, so that a shorter one cannot leave a remnant.
    return {echoed, echoedNoNul, password};
}

QString maskPassword(const QString &text, const QString &password)
{
    return maskForms(text, passwordForms(password));
}

QString maskForms(const QString &text, const QStringList &forms)
{
    // A fixed mask, so the line does not tell the password's length either.
    const QString mask = QStringLiteral("********");
    QString out = text;
    for (const QString &form : forms)
        out.replace(form, mask);
    return out;
}

} // namespace Xelo::Wire
