/*
 * Reads numbers from setting texts by fixed rules that do not depend on the locale, and quotes
 * texts for messages. integer and number both strip outer blanks with core and accept the rest
 * only if all of it fits the grammar. On anything else they throw a Failure that shows the
 * original text through quoted.
 */
#include "monitor/readings.h"

#include "platform/failure.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace Xelo::Readings {
namespace {

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= 0x09 && u <= 0x0D);
}

// ASCII digits only; QChar::isDigit would also accept digits of other scripts, which the
// arithmetic in integer cannot convert.
bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// The text between the leading and trailing blanks.
QStringView core(const QString &text)
{
    // The result is a view into text, so text must outlive it. A text of blanks alone gives an
    // empty view.
    qsizetype b = 0, e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return QStringView(text).mid(b, e - b);
}

[[noreturn]] void notA(const char *what, const QString &text)
{
    throw Failure(QStringLiteral("%1 is not %2.").arg(quoted(text), QLatin1String(what)));
}

// strtof in the "C" locale whatever the process locale is.
locale_t cLocale()
{
    // Created once and kept for the life of the process. In a locale with a decimal comma, plain
    // strtof would stop at the point and read "1.5" as 1.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

} // namespace

QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r')
            out += QLatin1String("\\r");
        else if (u == u'\n')
            out += QLatin1String("\\n");
        else if (u == u'\t')
            out += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

qint32 integer(const QString &text)
{
    const QStringView s = core(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    if (i == s.size())
        notA("an integer", text);
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i]))
            notA("an integer", text);
        value = value * 10 + (s[i].unicode() - u'0');
        // Checked at each digit so that a long text cannot overflow the 64-bit value. The bound is
        // 2^31 because "-2147483648" is valid; the same digits without the minus are caught after
        // the loop.
        if (value > qint64(1) << 31)
            throw Failure(QStringLiteral("%1 is out of the 32-bit integer range.").arg(quoted(text)));
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max())
        throw Failure(QStringLiteral("%1 is out of the 32-bit integer range.").arg(quoted(text)));
    return qint32(value);
}

double number(const QString &text)
{
    const QStringView s = core(text);
    qsizetype i = 0;
    auto digits = [&] {
        const qsizetype from = i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    // Digits before and after the point are counted together, so "5." and ".5" pass but "." does
    // not. This grammar also keeps out "inf", "nan" and hex forms, which strtof would accept.
    qsizetype mantissa = digits();
    if (i < s.size() && s[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        notA("a number", text);
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        if (digits() == 0)
            notA("a number", text);
    }
    if (i != s.size())
        notA("a number", text);

    // Only ASCII is left, so the Latin-1 copy is exact.
    const QByteArray ascii = s.toLatin1();
    // strtof sets errno only on failure, so an old value must be cleared first.
    errno = 0;
    const float f = strtof_l(ascii.constData(), nullptr, cLocale());
    // ERANGE is also reported for values too small, hence the second test: "1e39" is refused,
    // while "1e-50" passes as 0.
    if (errno == ERANGE && std::isinf(f))
        throw Failure(QStringLiteral("%1 is out of the single-precision range.").arg(quoted(text)));
    // The value keeps single precision, so "0.1" comes back as about 0.100000001.
    return double(f);
}

} // namespace Xelo::Readings
