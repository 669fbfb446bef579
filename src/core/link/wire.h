#pragma once

#include "link/replytable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// The one home of the enclosure CLI's wire conventions, shared by the reader
// loop, the all-nodes overview and the monitoring cycle.
namespace Xelo::Wire {

inline constexpr quint16 kCliPort = 23;

// The monitor's conversation, shared by the console's cycle and the exporter's probe.
inline constexpr int kMonitorCommandCount = int(kReplyTable.size());
inline constexpr qsizetype kReceiveChunkBytes = 2048;
inline const QString kLineEnd = QStringLiteral("\r\n");

// Text to UTF-16LE bytes, two per character, low byte first, no byte-order mark.
QByteArray encodeUtf16le(const QString &text);
// One received chunk decoded alone as 7-bit ASCII; a byte above 0x7F becomes '?'.
QString decodeAscii(const QByteArray &chunk);

// The nine lines of one selection's sequence, each with its CR LF: entry 0 is
// the current cliPassword, then "gui info" ... "gui voltage".
QStringList XeloCmds();
// Entry i of XeloCmds() (0..8), reading cliPassword at the moment of the call.
QString XeloCmd(int i);
// The eight status lines of the monitoring cycle, each with its CR LF.
const QStringList &XeloMonCmds();

// The forms in which an enclosure may echo the password line, worked out
// once per password. Received text is read as 7-bit ASCII, so each form is
// the password's bytes as that decoding shows them: the plain text, its
// Latin-1 and UTF-8 bytes (a character above 0x7F reads as "?" once or more),
// its UTF-16LE bytes with the NULs and without them. An echo may stop short
// of the whole password: a form's first kMinEchoChars characters or more
// count as an echo where one is expected (the text up to the prompt after
// the password line); the whole forms count wherever they stand.
class PasswordMask final
{
public:
    // Shorter parts of the password are too common in readings to mask.
    static constexpr qsizetype kMinEchoChars = 4;

    PasswordMask() = default;
    explicit PasswordMask(const QString &password);

    bool isEmpty() const { return m_forms.empty(); }
    // Every form, whole or cut short, wherever it stands: for what is logged.
    QString masked(const QString &text) const { return mask(text, text.size()); }
    // The whole forms wherever they stand, the cut-short ones only where they
    // begin before echoChars: for a reply that is stored and read.
    QString mask(const QString &text, qsizetype echoChars) const;
    // Whether text holds the whole password as an enclosure would repeat the
    // line it read (plain, Latin-1 or UTF-8; not the raw UTF-16LE bytes).
    bool repeatedIn(const QString &text) const;
    // The longest end of text that could begin a form, so that a form split
    // over two chunks is masked whole once the rest arrives.
    qsizetype openTail(const QString &text) const;
    // The whole forms, longest first.
    QStringList forms() const;
    // Each form cut to its shortest echo.
    QStringList shortestEchoes() const;

private:
    struct Form
    {
        QString text;
        qsizetype minChars = 0;   // the shortest cut-short echo
        qsizetype wholeChars = 0; // the shortest that counts as the whole
        bool repeated = false;    // a form repeatedIn looks for
    };
    std::vector<Form> m_forms;
};

// Every form of the current cliPassword masked, whole or cut short (see
// PasswordMask); an unset or empty password leaves the text untouched. Every
// line that writes enclosure text goes through it.
QString maskPassword(const QString &text);
// The same with the password given.
QString maskPassword(const QString &text, const QString &password);
// The whole forms of the password, longest first; none for an empty password.
QStringList passwordForms(const QString &password);

} // namespace Xelo::Wire
