#pragma once

// The session over TLS: its handshake and its close. servertls.cpp
// instantiates its reading, servertlswrite.cpp its writing, which compile in
// parallel.

#include "serversession.h"

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/ssl.hpp>

namespace Xelo::Exporter {

class TlsSession final : public Session<TlsSession>, public std::enable_shared_from_this<TlsSession>
{
public:
    TlsSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot)
        : Session(d, std::move(slot)), m_stream(std::move(socket), *d.tls)
    {
    }
    beast::ssl_stream<beast::tcp_stream> &stream() { return m_stream; }
    void run()
    {
        lowest().expires_after(ms(m_d.config.http.headTimeoutMs));
        m_stream.async_handshake(ssl::stream_base::server, [s = shared_from_this()](const error_code &ec) {
            if (ec) {
                s->m_d.metrics.countHttpError(ec == beast::error::timeout ? "head_timeout" : "tls");
                return s->close();
            }
            s->awaitRequest();
        });
    }
    void shutdown()
    {
        lowest().expires_after(kShutdownTimeout);
        m_stream.async_shutdown([s = shared_from_this()](const error_code &) { s->close(); });
    }
    using std::enable_shared_from_this<TlsSession>::shared_from_this;

private:
    beast::ssl_stream<beast::tcp_stream> m_stream;
};

} // namespace Xelo::Exporter
