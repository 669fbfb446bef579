/*
 * Takes a TLS connection from its first byte to its closing alert. run() waits for input without
 * any TLS state, handshake() takes a TLS slot and builds the stream, and awaitRequest() then
 * starts the HTTP exchange. One deadline, set in run(), covers both the wait and the handshake.
 */
#include "servertls.h"

#include "serversession.h"

namespace Xelo::Exporter {

// Its writing is instantiated in servertlswrite.cpp.
template void Session<TlsSession>::awaitRequest();

void TlsSession::run()
{
    // The handshake must end within the head's time from the connection.
    m_headDeadline = Clock::now() + ms(m_d.config.http.headTimeoutMs);
    m_firstByte.expires_at(m_headDeadline);
    m_firstByte.async_wait([s = shared_from_this()](const error_code &ec) {
        if (ec)
            return;
        s->m_d.metrics.countHttpError("head_timeout");
        s->close();
    });
    m_tcp.socket().async_wait(tcp::socket::wait_read, [s = shared_from_this()](const error_code &ec) {
        // Cancelling gives the timer's handler an error, so it returns early. If the timer fired
        // first, the socket is already closed, which is_open() catches.
        s->m_firstByte.cancel();
        if (ec || !s->m_tcp.socket().is_open())
            return s->close();
        s->handshake();
    });
}

void TlsSession::handshake()
{
    m_tlsSlot = m_d.admitTls();
    if (!m_tlsSlot)
        return close();
    // From here lowestLayer() gives the stream's own socket, as m_tcp has been moved from.
    m_stream.emplace(std::move(m_tcp), *m_d.tls);
    lowest().expires_at(m_headDeadline);
    m_stream->async_handshake(ssl::stream_base::server, [s = shared_from_this()](const error_code &ec) {
        s->m_tlsSlot->handshakeDone();
        if (ec) {
            s->m_d.metrics.countHttpError(ec == beast::error::timeout ? "head_timeout" : "tls");
            return s->close();
        }
        s->awaitRequest();
    });
}

void TlsSession::shutdown()
{
    lowest().expires_after(kShutdownTimeout);
    m_stream->async_shutdown([s = shared_from_this()](const error_code &) { s->close(); });
}

void startTlsSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot)
{
    std::make_shared<TlsSession>(d, std::move(socket), std::move(slot))->run();
}

} // namespace Xelo::Exporter
