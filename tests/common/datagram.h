#pragma once

#include <QByteArray>
#include <QTest>
#include <QUdpSocket>

// Waits up to 5 s for one datagram on the socket; empty when none came.
inline QByteArray nextDatagram(QUdpSocket &socket)
{
    if (!QTest::qWaitFor([&] { return socket.hasPendingDatagrams(); }, 5000))
        return {};
    QByteArray d(int(socket.pendingDatagramSize()), '\0');
    socket.readDatagram(d.data(), d.size());
    return d;
}
