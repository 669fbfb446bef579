/*
 * Builds logfmt records and writes them to standard error. write calls format for the line, and
 * format passes the message and each field's value through value, which quotes and escapes
 * whatever could break the record.
 */
#include "logfmt.h"

#include <QDateTime>

#include <unistd.h>

namespace Xelo::Exporter::Log {

QString value(const QString &text)
{
    // An empty text is quoted too, so it appears as "" and not as a key with nothing after it.
    bool bare = !text.isEmpty();
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            quoted += QLatin1Char('\\');
            quoted += c;
            bare = false;
        } else if (u == u'\n') {
            quoted += QLatin1String("\\n");
            bare = false;
        } else if (u == u'\r') {
            quoted += QLatin1String("\\r");
            bare = false;
        } else if (u == u'\t') {
            quoted += QLatin1String("\\t");
            bare = false;
        } else if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029) {
            quoted += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
            bare = false;
        } else {
            // Blanks and equals signs need quotes but no escape: a=b becomes "a=b".
            if (u == u' ' || u == u'=')
                bare = false;
            quoted += c;
        }
    }
    return bare ? text : quoted + QLatin1Char('"');
}

// Keys and the level are written as given, so callers must pass plain words.
QString format(const QString &level, const QString &message, const Fields &fields)
{
    QString line = QStringLiteral("ts=")
        + QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)
        + QStringLiteral(" level=") + level + QStringLiteral(" msg=") + value(message);
    for (const auto &[k, v] : fields)
        line += QLatin1Char(' ') + k + QLatin1Char('=') + value(v);
    return line;
}

void write(const QString &level, const QString &message, const Fields &fields)
{
    const QByteArray bytes = (format(level, message, fields) + QLatin1Char('\n')).toUtf8();
    qsizetype done = 0;
    // A partial write goes on with the remaining bytes; a failed one drops them.
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace Xelo::Exporter::Log
