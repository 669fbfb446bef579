#pragma once

#include "config.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Xelo::Exporter {

// The parameters of a request target's query ("/probe?target=a&debug=true"),
// percent-decoded; the first of a repeated name counts.
std::map<std::string, std::string> parseQuery(std::string_view target);

// The HTTP side: /probe, /metrics, /, /alertmanager, over Boost.Beast on one
// event loop; TLS and basic auth from the web configuration.
//
// Threads: the loop's thread runs every connection and every probe, each
// on a strand of its own once the loop has more than one thread (so more
// loop threads would need no other change), and a connection's or a
// probe's state is touched by one thread at a time. Slow
// work (a bcrypt check, a trap) runs on a small pool beside the loop, never
// on it. State shared across connections: the
// admission (its own lock), the connection counts (m_connMutex), the
// metrics (atomic), the credential cache (its own lock); the configuration
// is read only.
class ExporterServer final
{
public:
    explicit ExporterServer(const ExporterConfig &config);
    ~ExporterServer();
    ExporterServer(const ExporterServer &) = delete;
    ExporterServer &operator=(const ExporterServer &) = delete;

    // Binds the listen address and loads the TLS files; false and the
    // message when it cannot. Port 0 picks a free one (see port()).
    bool bind(QString *errorMessage);
    quint16 port() const { return m_port; }
    // Serves until stop(); returns false when serving failed.
    bool serve();
    void stop();

    // What a handler answers.
    struct Answer
    {
        int status = 200;
        std::string contentType = "text/plain; charset=utf-8";
        std::string body;
        std::string retryAfter; // seconds, for a 503
    };
    using Params = std::function<std::optional<std::string>(const std::string &name)>;

    // The handlers, asynchronous: reply is called once, on any thread.
    // cancelled tells a waiting probe request that its client has gone.
    void probe(const Params &params, const std::optional<std::string> &scrapeTimeout,
               std::function<void(Answer)> reply, const std::shared_ptr<std::atomic<bool>> &clientGone = nullptr);
    void alertmanager(std::string body, std::function<void(Answer)> reply);

    // The same, waiting for the answer: for the tests without HTTP (never
    // from a thread of the loop).
    Answer probe(const Params &params, const std::optional<std::string> &scrapeTimeout);
    Answer alertmanager(const std::string &body);
    Answer metrics() const;
    Answer index() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
    quint16 m_port = 0;
};

} // namespace Xelo::Exporter
