#pragma once

#include "link/replytable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// Every occurrence of the current cliPassword masked, plain and as its
// UTF-16LE bytes read as ASCII (with or without the NULs); an unset or empty
// password leaves the text untouched. Every line that writes enclosure text
// goes through it.
QString maskPassword(const QString &text);
// The same with the password given.
QString maskPassword(const QString &text, const QString &password);
// The forms maskPassword masks, longest first; none for an empty password.
QStringList passwordForms(const QString &password);
// maskPassword with the forms worked out once (passwordForms).
QString maskForms(const QString &text, const QStringList &forms);

} // namespace Xelo::Wire
