#pragma once

#include <QTcpServer>

// A loopback TCP port that nothing listens on any more: a connect to it is
// refused at once.
inline quint16 closedTcpPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}
