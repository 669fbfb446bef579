#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

// A raw HTTP/1.1 client over loopback for the exporter's tests: the bytes
// as they are, so a test can send a broken or slow request.
namespace HttpClient {

struct Answer
{
    int status = 0; // 0: no answer (closed, timed out)
    QByteArray headers, body;
    bool closed = false; // the server closed the connection
};

inline bool connectFrom(QTcpSocket &s, quint16 port, const QHostAddress &from = QHostAddress(), int waitMs = 5000)
{
    if (!from.isNull() && !s.bind(from, 0))
        return false;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(waitMs);
}

// Reads until an answer with its body is complete or the server closes,
// within waitMs.
inline Answer readAnswer(QTcpSocket &s, int waitMs = 5000)
{
    Answer a;
    QByteArray raw;
    QDeadlineTimer deadline(waitMs);
    for (;;) {
        raw += s.readAll();
        const qsizetype split = raw.indexOf("\r\n\r\n");
        if (split >= 0) {
            const QByteArray head = raw.left(split);
            qsizetype length = -1;
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (length >= 0 && raw.size() - split - 4 >= length) {
                a.headers = head;
                a.body = raw.mid(split + 4, length);
                a.status = head.mid(9, 3).toInt();
                break;
            }
        }
        if (s.state() != QAbstractSocket::ConnectedState) {
            a.closed = true;
            break;
        }
        if (deadline.hasExpired())
            break;
        s.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return a;
}

// One request on a fresh connection.
inline Answer get(quint16 port, const QByteArray &path, const QByteArray &extraHeaders = {}, int waitMs = 5000)
{
    QTcpSocket s;
    if (!connectFrom(s, port, QHostAddress(), waitMs))
        return {};
    s.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
    return readAnswer(s, waitMs);
}

// Whether the server closes s within waitMs (reading and dropping what comes).
inline bool closedWithin(QTcpSocket &s, int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    while (s.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        s.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        s.readAll();
    }
    return s.state() != QAbstractSocket::ConnectedState;
}

} // namespace HttpClient
