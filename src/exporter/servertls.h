#pragma once

// The session over TLS: its handshake and its close. servertls.cpp
// instantiates its reading, servertlswrite.cpp its writing, which compile in
// parallel.

#include "serversession.h"

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/ssl.hpp>

namespace Xelo::Exporter {

// The TLS state (OpenSSL's and the stream's buffers, some 80 KiB) is made
// only once the client sends its first byte and within the TLS caps, so an
// idle connection holds its socket alone.
class TlsSession final : public Session<TlsSession>, public std::enable_shared_from_this<TlsSession>
{
public:
    TlsSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot)
        : Session(d, std::move(slot)), m_tcp(std::move(socket)), m_firstByte(m_tcp.get_executor())
    {
    }
    beast::ssl_stream<beast::tcp_stream> &stream() { return *m_stream; }
    beast::tcp_stream &lowestLayer() { return m_stream ? beast::get_lowest_layer(*m_stream) : m_tcp; }
    // In servertls.cpp.
    void run();
    void shutdown();
    using std::enable_shared_from_this<TlsSession>::shared_from_this;

private:
    void handshake();

    beast::tcp_stream m_tcp; // until the TLS state takes it over
    asio::steady_timer m_firstByte;
    Clock::time_point m_headDeadline;
    std::unique_ptr<Private::TlsSlot> m_tlsSlot;
    std::optional<beast::ssl_stream<beast::tcp_stream>> m_stream;
};

} // namespace Xelo::Exporter
