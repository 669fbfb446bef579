/*
 * Turns an Answer into an HTTP response and writes it, then either goes back to awaitRequest() for
 * the next request or ends the connection through the derived class's shutdown(). The response
 * lives in m_res because the asynchronous write reads it until its handler runs; the handler's
 * shared pointer keeps the session alive until then.
 */
#pragma once

// Writing a session's answer: the response, then the next request or the
// close.

#include "serversession.h"

namespace Xelo::Exporter {

template <class Derived>
void Session<Derived>::answer(const Answer &a, bool keepAlive)
{
    const bool head = m_parser && m_parser->get().method() == http::verb::head;
    // A head that did not parse to its end gives false here, so its connection closes after the
    // answer.
    const bool clientKeepsAlive = m_parser && m_parser->is_header_done() && m_parser->get().keep_alive();
    m_res = {};
    m_res.version(m_parser && m_parser->get().version() == 10 ? 10 : 11);
    m_res.result(http::status(a.status));
    m_res.set(http::field::content_type, a.contentType);
    if (m_unauthorized)
        m_res.set(http::field::www_authenticate, "Basic");
    if (!a.retryAfter.empty())
        m_res.set(http::field::retry_after, a.retryAfter);
    if (!head)
        m_res.body() = a.body;
    error_code ignored;
    const bool nextWaiting = m_buffer.size() > 0 || lowest().socket().available(ignored) > 0;
    // With the limit at 8, the eighth answer in a row with more input waiting closes the
    // connection; one with none waiting sets the count back to 0.
    m_pipelined = nextWaiting ? m_pipelined + 1 : 0;
    if (keepAlive && m_pipelined >= kMaxPipelinedRequests) {
        m_d.metrics.countHttpError("pipelined");
        keepAlive = false;
    }
    m_res.keep_alive(keepAlive && clientKeepsAlive);
    m_res.prepare_payload();
    m_unauthorized = false;
    lowest().expires_after(ms(m_d.config.http.writeTimeoutMs));
    http::async_write(self().stream(), m_res, [s = self().shared_from_this()](const error_code &ec, size_t) {
        if (ec)
            return s->close();
        if (!s->m_res.keep_alive())
            return s->self().shutdown();
        // Not held while the connection waits for its next request.
        s->m_res = {};
        s->m_parser.reset();
        s->awaitRequest();
    });
}

} // namespace Xelo::Exporter
