/*
 * Writes time-stamped log lines to a file, or to stderr as long as open() has not succeeded. Both
 * functions share one file object, and escaped() makes raw bytes readable for such a line.
 */
#include "simlog.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>

namespace XeloSim::Log {
namespace {

QFile &logFile()
{
    // Created at first use and closed by its destructor when the program ends.
    static QFile f;
    return f;
}

} // namespace

bool open(const QString &path, QString *error)
{
    QFile &f = logFile();
    f.setFileName(path);
    // An earlier log at this path is emptied, not continued.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = f.errorString();
        return false;
    }
    return true;
}

void line(const QString &text)
{
    const QByteArray out =
        (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + text + QLatin1Char('\n'))
            .toUtf8();
    QFile &f = logFile();
    if (f.isOpen()) {
        f.write(out);
        // Flushed per line, so the log can be followed live and is complete up to a sudden end.
        f.flush();
    } else {
        std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
        std::fflush(stderr);
    }
}

QString escaped(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Where char is signed, byte FF would be -1 and print wrongly. The bytes FF 41 0D come out
        // as \xFFA\r.
        const auto u = static_cast<unsigned char>(c);
        if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u >= 0x20 && u < 0x7F)
            out += QLatin1Char(char(u));
        else
            out += QStringLiteral("\\x")
                   + QString::number(u, 16).rightJustified(2, QLatin1Char('0')).toUpper();
    }
    return out;
}

} // namespace XeloSim::Log
