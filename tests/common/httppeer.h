/*
 * Runs a plain or TLS server on a port the system picks and leaves the answer to a callback. Bytes
 * gather per connection until the blank line that ends a request head; then the head is stored and
 * the callback gets the socket. The work happens in signal handlers, so the owning thread has to
 * process events while a client waits.
 */
#pragma once

#include "securesmtp.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>

// A loopback HTTP server whose answer the test writes: each connection's request
// head is kept, then serve(socket) decides what it gets (or nothing at all).
class HttpPeer final : public QObject
{
public:
    using Serve = std::function<void(QTcpSocket *)>;

    explicit HttpPeer(Serve serve, const TestAuthority *tls = nullptr, const QHostAddress &at = QHostAddress::LocalHost)
        : m_serve(std::move(serve))
    {
        if (tls) {
            auto *s = new QSslServer(this);
            QSslConfiguration c = QSslConfiguration::defaultConfiguration();
            QFile cert(tls->cert()), key(tls->key());
            if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
                qFatal("test certificate missing");
            c.setLocalCertificate(QSslCertificate(&cert));
            // The key file is read as an elliptic curve key, so the authority has to supply that
            // kind.
            c.setPrivateKey(QSslKey(&key, QSsl::Ec));
            s->setSslConfiguration(c);
            m_server = s;
        } else {
            m_server = new QTcpServer(this);
        }
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *s = m_server->nextPendingConnection())
                accept(s);
        });
        if (!m_server->listen(at, 0))
            qFatal("no loopback port");
    }

    // The scheme does not follow the constructor's choice: a peer made with TLS needs "https"
    // passed here.
    QUrl url(const QString &scheme = QStringLiteral("http"), const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QUrl(QStringLiteral("%1://%2:%3").arg(scheme, host).arg(m_server->serverPort()));
    }
    // Each connection's head replaces the one before; empty until a first head is complete.
    QByteArray lastHead() const { return m_head; }

private:
    void accept(QTcpSocket *s)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            *buffer += s->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            // Later bytes, such as a request body, raise readyRead again; the mark keeps the
            // callback to one call per connection.
            if (end < 0 || s->property("served").toBool())
                return;
            s->setProperty("served", true);
            m_head = buffer->left(end);
            m_serve(s);
        });
    }

    Serve m_serve;
    QTcpServer *m_server;
    QByteArray m_head;
};

inline void httpAnswer(QTcpSocket *s, int status, const QByteArray &body, const QByteArray &reason = "OK")
{
    s->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: application/json\r\n"
             "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Closes only after the queued answer has been written out.
    s->disconnectFromHost();
}

