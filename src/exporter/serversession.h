#pragma once

// A session: one HTTP connection's requests read within their limits, and
// routed. The template is instantiated once per stream; writing its answer
// is in serversessionwrite.h, so that the TLS session compiles its reading
// and its writing in two translation units, in parallel.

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

// Requests in a row that a client sends before the answer to the one before
// is written (HTTP pipelining); the answer to the last is its connection's
// last. A client that sent thousands and never read made the loop build one
// answer after another into the socket's buffers.
constexpr int kMaxPipelinedRequests = 8;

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
    beast::tcp_stream &lowest() { return self().lowestLayer(); }

    void awaitRequest();
    void readHead();
    void onHead(const error_code &ec, size_t headBytes);
    void authenticated(AuthChecks::Outcome o);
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
    int m_pipelined = 0; // requests in a row sent before their predecessor's answer
    bool m_first = true;
    bool m_unauthorized = false;
};


template <class Derived>
void Session<Derived>::awaitRequest()
{
    if (m_first || m_buffer.size() > 0)
        return readHead();
    // Idle until the first byte of the next request, in a buffer of
    // kReadChunkBytes whatever the last request took.
    m_buffer.shrink_to_fit();
    lowest().expires_after(ms(m_d.config.http.idleTimeoutMs));
    self().stream().async_read_some(m_buffer.prepare(kReadChunkBytes),
                                    [s = self().shared_from_this()](const error_code &ec, size_t n) {
                                        s->m_buffer.commit(n);
                                        if (ec)
                                            return s->close();
                                        s->readHead();
                                    });
}

template <class Derived>
void Session<Derived>::readHead()
{
    m_first = false;
    m_parser.emplace();
    m_parser->header_limit(m_d.config.http.maxHeaderBytes);
    m_parser->body_limit(m_d.config.http.maxBodyBytes);
    lowest().expires_after(ms(m_d.config.http.headTimeoutMs));
    http::async_read_header(self().stream(), m_buffer, *m_parser,
                            [s = self().shared_from_this()](const error_code &ec, size_t n) { s->onHead(ec, n); });
}

template <class Derived>
void Session<Derived>::onHead(const error_code &ec, size_t headBytes)
{
    // The parser's own limit counts a head that arrived in one piece by its
    // lines, not as a whole: the whole head is held to the bound here.
    if (!ec && headBytes > m_d.config.http.maxHeaderBytes) {
        m_d.metrics.countHttpError("header_too_large");
        return answer(text(431, "request header too large"), false);
    }
    if (ec) {
        if (ec == beast::error::timeout) {
            m_d.metrics.countHttpError("head_timeout");
            return close();
        }
        if (ec == http::error::header_limit) {
            m_d.metrics.countHttpError("header_too_large");
            return answer(text(431, "request header too large"), false);
        }
        if (ec == http::error::body_limit) {
            m_d.metrics.countHttpError("body_too_large");
            return answer(text(413, "body larger than " + std::to_string(m_d.config.http.maxBodyBytes) + " bytes"),
                          false);
        }
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset
            || ec == asio::error::operation_aborted || ec == ssl::error::stream_truncated)
            return close();
        m_d.metrics.countHttpError("bad_request");
        return answer(text(400, "malformed request"), false);
    }
    const auto &req = m_parser->get();
    if (std::distance(req.begin(), req.end()) > m_d.config.http.maxHeaderFields) {
        m_d.metrics.countHttpError("too_many_headers");
        return answer(text(431, "too many header fields"), false);
    }
    using Outcome = AuthChecks::Outcome;
    const auto now = m_d.authChecks.check(m_slot->address(), std::string(req[http::field::authorization]),
                                          [s = self().shared_from_this()](Outcome o) {
                                              asio::post(s->lowest().get_executor(), [s, o] { s->authenticated(o); });
                                          });
    if (now)
        authenticated(*now);
}

template <class Derived>
void Session<Derived>::authenticated(AuthChecks::Outcome o)
{
    using O = AuthChecks::Outcome;
    switch (o) {
    case O::Granted:
        return route();
    case O::Denied:
        return unauthorized();
    case O::TooManyFailures:
    case O::TooManyPending: {
        m_d.metrics.countHttpError("auth_limited");
        const bool failures = o == O::TooManyFailures;
        Answer limited = text(429, failures ? "too many failed logins from this address"
                                            : "too many logins being checked from this address");
        limited.retryAfter = failures ? std::to_string(AuthChecks::retryAfterFailuresSeconds()) : "1";
        return answer(limited, m_parser->is_done());
    }
    case O::Busy:
        break;
    }
    m_d.metrics.countHttpError("auth_busy");
    Answer busy = text(503, "too many logins being checked");
    busy.retryAfter = "1";
    answer(busy, false);
}

template <class Derived>
void Session<Derived>::unauthorized()
{
    m_d.metrics.countHttpError("unauthorized");
    Answer a = text(401, "Unauthorized");
    m_unauthorized = true;
    answer(a, m_parser->is_done());
}

template <class Derived>
void Session<Derived>::route()
{
    const auto &req = m_parser->get();
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    const bool webhook = path == "/alertmanager";
    const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
    if (!webhook && !m_parser->is_done()) {
        m_d.metrics.countHttpError("bad_request");
        return answer(text(400, "this request takes no body"), false);
    }
    if (path == "/") {
        if (!get)
            return answer(text(405, "method not allowed"), m_parser->is_done());
        return answer(m_d.server->index(), true);
    }
    if (path == "/metrics") {
        if (!get)
            return answer(text(405, "method not allowed"), true);
        return answer(m_d.server->metrics(), true);
    }
    if (path == "/probe") {
        if (!get)
            return answer(text(405, "method not allowed"), true);
        return probe(target);
    }
    if (webhook) {
        if (req.method() != http::verb::post)
            return answer(text(405, "method not allowed"), m_parser->is_done());
        if (!m_d.config.snmpReceiver)
            return answer(text(404, "no trap receiver configured"), m_parser->is_done());
        lowest().expires_after(ms(m_d.config.http.bodyTimeoutMs));
        return http::async_read(self().stream(), m_buffer, *m_parser,
                                [s = self().shared_from_this()](const error_code &ec, size_t) {
                                    s->onBody(ec);
                                });
    }
    answer(text(404, "not found"), m_parser->is_done());
}

template <class Derived>
void Session<Derived>::onBody(const error_code &ec)
{
    if (ec == http::error::body_limit) {
        m_d.metrics.countHttpError("body_too_large");
        return answer(text(413, "body larger than " + std::to_string(m_d.config.http.maxBodyBytes) + " bytes"), false);
    }
    if (ec) {
        if (ec == beast::error::timeout)
            m_d.metrics.countHttpError("head_timeout");
        return close();
    }
    m_d.server->alertmanager(std::move(m_parser->get().body()), [s = self().shared_from_this()](Answer a) {
        asio::post(s->lowest().get_executor(), [s, a = std::move(a)] { s->answer(a, true); });
    });
}

template <class Derived>
void Session<Derived>::probe(std::string_view target)
{
    const auto query = parseQuery(target);
    const auto params = [query](const std::string &name) -> std::optional<std::string> {
        const auto it = query.find(name);
        return it == query.end() ? std::nullopt : std::optional(it->second);
    };
    const auto &req = m_parser->get();
    std::optional<std::string> timeout;
    if (const auto it = req.find("X-Prometheus-Scrape-Timeout-Seconds"); it != req.end())
        timeout = std::string(it->value());
    m_gone = std::make_shared<std::atomic<bool>>(false);
    watchClient();
    m_d.server->probe(params, timeout, [s = self().shared_from_this()](Answer a) {
        asio::post(s->lowest().get_executor(), [s, a = std::move(a)] {
            error_code ignored;
            // Ends the watch for the client's close.
            s->lowest().socket().cancel(ignored);
            s->answer(a, true);
        });
    }, m_gone);
}

template <class Derived>
void Session<Derived>::watchClient()
{
    lowest().socket().async_wait(tcp::socket::wait_read, [s = self().shared_from_this(), gone = m_gone](
                                                             const error_code &ec) {
        if (ec)
            return;
        char c = 0;
        const ssize_t n = ::recv(s->lowest().socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            gone->store(true);
    });
}

} // namespace Xelo::Exporter
