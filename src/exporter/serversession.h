#pragma once

// The HTTP session template, instantiated once per stream. Its reading side
// is defined in serversessionread.h, its answer in serversessionanswer.h: the
// TLS session instantiates each in a translation unit of its own.

#include "serverprivate.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cerrno>
#include <sys/socket.h>

namespace Xelo::Exporter {

namespace beast = boost::beast;
namespace http = beast::http;

// One HTTP connection: request head within its deadline, the handler, the
// answer, then the next request or the close. Derived gives stream().
template <class Derived>
class Session
{
public:
    Session(Private &d, std::unique_ptr<Private::ConnSlot> slot)
        : m_d(d), m_slot(std::move(slot)), m_buffer(d.config.http.maxHeaderBytes + kBufferSlackBytes)
    {
    }

protected:
    Derived &self() { return static_cast<Derived &>(*this); }
    beast::tcp_stream &lowest() { return beast::get_lowest_layer(self().stream()); }

    void awaitRequest();
    void readHead();
    void onHead(const error_code &ec, size_t headBytes);
    void unauthorized();
    void route();
    void onBody(const error_code &ec);
    void probe(std::string_view target);
    // A client that closes while its probe request waits costs no probe:
    // readable with nothing to read means it has gone.
    void watchClient();
    void answer(const Answer &a, bool keepAlive);

    void close()
    {
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    Private &m_d;
    std::unique_ptr<Private::ConnSlot> m_slot;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_res;
    std::shared_ptr<std::atomic<bool>> m_gone;
    bool m_first = true;
    bool m_unauthorized = false;
};

} // namespace Xelo::Exporter
