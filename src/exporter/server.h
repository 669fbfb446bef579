#pragma once

#include "config.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

namespace Xelo::Exporter {

// At most `limit` holders at once; the others wait, each up to its own deadline.
class Slots final
{
public:
    explicit Slots(int limit) : m_free(limit) {}
    bool acquire(const Deadline &deadline);
    void release();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_free;
};

class ExporterMetrics;

// The HTTP side: /probe, /metrics, /, /alertmanager.
class ExporterServer final
{
public:
    explicit ExporterServer(const ExporterConfig &config);
    ~ExporterServer();
    ExporterServer(const ExporterServer &) = delete;
    ExporterServer &operator=(const ExporterServer &) = delete;

    // Binds the listen address; false and the message when it cannot.
    // Port 0 picks a free one (see port()).
    bool bind(QString *errorMessage);
    quint16 port() const { return m_port; }
    // Serves until stop(); returns false when serving failed.
    bool serve();
    void stop();

    // What a handler answers, for the tests without HTTP.
    struct Answer
    {
        int status = 200;
        std::string contentType = "text/plain; charset=utf-8";
        std::string body;
    };
    using Params = std::function<std::optional<std::string>(const std::string &name)>;
    Answer probe(const Params &params, const std::optional<std::string> &scrapeTimeout);
    Answer metrics() const;
    Answer index() const;
    Answer alertmanager(const std::string &body);

private:
    const ExporterConfig &m_config;
    std::unique_ptr<httplib::Server> m_http;
    std::unique_ptr<ExporterMetrics> m_metrics;
    Slots m_slots;
    quint16 m_port = 0;
};

} // namespace Xelo::Exporter
