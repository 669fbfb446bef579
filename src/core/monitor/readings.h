#pragma once

#include <QString>

// The two number readings shared by the health rules and the mail port.
namespace Xelo::Readings {

// Signed 32-bit decimal integer; blanks (tab, line feed, vertical tab, form
// feed, carriage return, space) before and after and one leading sign are
// allowed. Throws Failure on anything else or a value out of range.
qint32 integer(const QString &text);

// Single-precision decimal number widened to double: blanks around, a sign,
// a decimal point and an exponent are allowed. Throws Failure on anything
// else, including a value too large for single precision.
double number(const QString &text);

// The text in double quotes for a failure message, with control characters
// written as escapes so that a message stays one debug line.
QString quoted(const QString &text);

} // namespace Xelo::Readings
