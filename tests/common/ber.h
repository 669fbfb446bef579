/*
 * Splits BER bytes into tag and value pairs and turns integer and object identifier values into
 * numbers and text. children() walks a value with readTlv(), and a caller goes one level deeper by
 * passing a child's value back in.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Just enough BER to take an SNMP message apart.
struct Tlv
{
    quint8 tag = 0;
    QByteArray value;
};

inline bool readTlv(const QByteArray &data, qsizetype &pos, Tlv &out)
{
    if (pos + 2 > data.size())
        return false;
    out.tag = quint8(data[pos++]);
    qsizetype len = quint8(data[pos++]);
    if (len & 0x80) {
        // Long form: the low seven bits count the length bytes that follow, so 82 01 00 means 256.
        const int n = len & 0x7F;
        if (n < 1 || n > 3 || pos + n > data.size())
            return false;
        len = 0;
        for (int i = 0; i < n; ++i)
            len = (len << 8) | quint8(data[pos++]);
    }
    if (pos + len > data.size())
        return false;
    out.value = data.mid(pos, len);
    pos += len;
    return true;
}

inline QList<Tlv> children(const QByteArray &data)
{
    QList<Tlv> list;
    qsizetype pos = 0;
    Tlv t;
    // A malformed element ends the walk; those read before it are kept.
    while (pos < data.size() && readTlv(data, pos, t))
        list << t;
    return list;
}

inline qint64 integerOf(const QByteArray &v)
{
    // Starting from -1 extends the sign: FF gives -1, while 00 80 gives 128.
    qint64 n = v.isEmpty() || quint8(v[0]) < 0x80 ? 0 : -1;
    for (char c : v)
        n = (n << 8) | quint8(c);
    return n;
}

inline QString oidOf(const QByteArray &v)
{
    if (v.isEmpty())
        return {};
    QStringList parts{QString::number(quint8(v[0]) / 40), QString::number(quint8(v[0]) % 40)};
    quint64 sub = 0;
    for (qsizetype i = 1; i < v.size(); ++i) {
        // Seven bits per byte, the high bit meaning more follow: 82 37 gives 2 * 128 + 55 = 311.
        sub = (sub << 7) | (quint8(v[i]) & 0x7F);
        if (!(quint8(v[i]) & 0x80)) {
            parts << QString::number(sub);
            sub = 0;
        }
    }
    return parts.join('.');
}

