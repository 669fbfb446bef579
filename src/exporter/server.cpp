#include "server.h"

#include "logfmt.h"
#include "probemetrics.h"

#include "monitor/snmptrap.h"
#include "platform/version.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace Xelo::Exporter {
namespace {

constexpr const char *kExposition = "text/plain; version=0.0.4; charset=utf-8";
constexpr size_t kMaxWebhookBytes = 1 << 20;
// A scrape connection is closed after its request, so an idle keep-alive
// connection never holds a worker thread.
constexpr size_t kRequestsPerConnection = 1;

const char *const kOutcomes[] = {"success", "echo",    "connect",   "login",
                                 "reply",   "timeout", "forbidden", "bad_request"};

} // namespace

bool Slots::acquire(const Deadline &deadline)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_free > 0) {
            --m_free;
            return true;
        }
        const int left = deadline.remainingMs(INT32_MAX);
        if (left == 0)
            return false;
        m_cv.wait_for(lock, std::chrono::milliseconds(left));
    }
}

void Slots::release()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_free;
    }
    m_cv.notify_one();
}

// The exporter's own metrics; every member is safe to use from any thread.
class ExporterMetrics final
{
public:
    ExporterMetrics()
        : m_probes(prometheus::BuildCounter()
                       .Name("xelo_exporter_probes_total")
                       .Help("Probes answered, by outcome.")
                       .Register(m_registry)),
          m_duration(prometheus::BuildHistogram()
                         .Name("xelo_exporter_probe_duration_seconds")
                         .Help("Duration of the probes that ran.")
                         .Register(m_registry)
                         .Add({}, prometheus::Histogram::BucketBoundaries{0.25, 0.5, 1, 1.5, 2, 2.5, 3, 4, 5,
                                                                          7.5, 10, 15, 20, 30})),
          m_inFlight(prometheus::BuildGauge()
                         .Name("xelo_exporter_probes_in_flight")
                         .Help("Probes running or waiting for a slot.")
                         .Register(m_registry)
                         .Add({}))
    {
        for (const char *o : kOutcomes)
            m_probes.Add({{"outcome", o}});
        prometheus::BuildGauge()
            .Name("xelo_exporter_build_info")
            .Help("Version of the exporter and of the Qt it runs on.")
            .Register(m_registry)
            .Add({{"version", kVersion}, {"qt_version", qVersion()}})
            .Set(1);
    }

    void count(const std::string &outcome) { m_probes.Add({{"outcome", outcome}}).Increment(); }
    void observe(double seconds) { m_duration.Observe(seconds); }
    prometheus::Gauge &inFlight() { return m_inFlight; }
    std::string render() const { return serialize(m_registry); }

private:
    prometheus::Registry m_registry;
    prometheus::Family<prometheus::Counter> &m_probes;
    prometheus::Histogram &m_duration;
    prometheus::Gauge &m_inFlight;
};

ExporterServer::ExporterServer(const ExporterConfig &config)
    : m_config(config), m_http(std::make_unique<httplib::Server>()),
      m_metrics(std::make_unique<ExporterMetrics>()), m_slots(config.maxConcurrent)
{
    // Waiting probes hold a worker too, so there are more workers than slots.
    const size_t workers = size_t(config.maxConcurrent) * 2 + 16;
    m_http->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    m_http->set_keep_alive_max_count(kRequestsPerConnection);
    m_http->set_payload_max_length(kMaxWebhookBytes);

    const auto reply = [](httplib::Response &res, const Answer &a) {
        res.status = a.status;
        res.set_content(a.body, a.contentType.c_str());
    };
    m_http->Get("/probe", [this, reply](const httplib::Request &req, httplib::Response &res) {
        const Params params = [&req](const std::string &name) -> std::optional<std::string> {
            if (!req.has_param(name.c_str()))
                return std::nullopt;
            return req.get_param_value(name.c_str());
        };
        std::optional<std::string> timeout;
        if (req.has_header("X-Prometheus-Scrape-Timeout-Seconds"))
            timeout = req.get_header_value("X-Prometheus-Scrape-Timeout-Seconds");
        reply(res, probe(params, timeout));
    });
    m_http->Get("/metrics", [this, reply](const httplib::Request &, httplib::Response &res) {
        reply(res, metrics());
    });
    m_http->Get("/", [this, reply](const httplib::Request &, httplib::Response &res) { reply(res, index()); });
    m_http->Post("/alertmanager", [this, reply](const httplib::Request &req, httplib::Response &res) {
        reply(res, alertmanager(req.body));
    });
}

ExporterServer::~ExporterServer() = default;

bool ExporterServer::bind(QString *errorMessage)
{
    const std::string host = m_config.listenHost.toStdString();
    int port = m_config.listenPort;
    if (port == 0)
        port = m_http->bind_to_any_port(host);
    else if (!m_http->bind_to_port(host, port))
        port = -1;
    if (port <= 0) {
        if (errorMessage)
            *errorMessage = QStringLiteral("cannot listen on %1:%2").arg(m_config.listenHost).arg(m_config.listenPort);
        return false;
    }
    m_port = quint16(port);
    return true;
}

bool ExporterServer::serve() { return m_http->listen_after_bind(); }

void ExporterServer::stop() { m_http->stop(); }

ExporterServer::Answer ExporterServer::probe(const Params &params,
                                              const std::optional<std::string> &scrapeTimeout)
{
    const auto bad = [this](int status, const std::string &outcome, const std::string &text) {
        m_metrics->count(outcome);
        return Answer{status, "text/plain; charset=utf-8", text + "\n"};
    };
    const auto target = params("target");
    if (!target || target->empty())
        return bad(400, "bad_request", "target parameter is missing");
    const QString address = QString::fromStdString(*target);
    quint16 port = m_config.cliPort;
    if (const auto p = params("port")) {
        bool ok = false;
        const uint n = QString::fromStdString(*p).toUInt(&ok);
        if (!ok || n == 0 || n > 65535)
            return bad(400, "bad_request", "port parameter is not a port number");
        port = quint16(n);
    }
    switch (m_config.allowed.check(address)) {
    case AllowList::Verdict::Unparsable:
        return bad(400, "bad_request", "target is not an IPv4 address or a host name");
    case AllowList::Verdict::Forbidden:
        Log::write(QStringLiteral("warn"), QStringLiteral("target not allowed"),
                   {{QStringLiteral("target"), address}});
        return bad(403, "forbidden", "target is not in the allowed set");
    case AllowList::Verdict::Allowed:
        break;
    }
    const bool debug = params("debug").value_or("") == "true";
    const int budget = probeBudgetMs(scrapeTimeout ? std::optional(QString::fromStdString(*scrapeTimeout))
                                                   : std::nullopt,
                                     m_config.timeoutOffsetSeconds, m_config.maxTimeoutMs);
    const Deadline deadline(budget);

    m_metrics->inFlight().Increment();
    QElapsedTimer waited;
    waited.start();
    ProbeResult result;
    if (m_slots.acquire(deadline)) {
        result = Probe(m_config.probe, address, port, deadline).run();
        m_slots.release();
    } else {
        result.target = address;
        result.failedStage = Stage::Timeout;
        result.error = QStringLiteral("no probe slot became free within %1 ms").arg(budget);
        result.durationSeconds = double(waited.nsecsElapsed()) / 1e9;
        result.log.append(result.error);
    }
    m_metrics->inFlight().Decrement();

    std::string body = renderProbe(result);
    const std::string outcome = result.failedStage ? stageName(*result.failedStage).toStdString() : "success";
    m_metrics->count(outcome);
    m_metrics->observe(result.durationSeconds);
    if (result.failedStage) {
        Log::write(QStringLiteral("warn"), QStringLiteral("probe failed"),
                   {{QStringLiteral("target"), address},
                    {QStringLiteral("port"), QString::number(port)},
                    {QStringLiteral("stage"), stageName(*result.failedStage)},
                    {QStringLiteral("duration_seconds"), QString::number(result.durationSeconds, 'f', 3)},
                    {QStringLiteral("error"), result.error}});
    }
    if (debug) {
        QString log = QStringLiteral("Logs for the probe:\n") + result.log.join(QLatin1Char('\n'))
            + QStringLiteral("\n\nMetrics that would have been returned:\n");
        return Answer{200, "text/plain; charset=utf-8", log.toStdString() + body};
    }
    return Answer{200, kExposition, body};
}

ExporterServer::Answer ExporterServer::metrics() const { return Answer{200, kExposition, m_metrics->render()}; }

ExporterServer::Answer ExporterServer::index() const
{
    const std::string v = kVersion;
    return Answer{200, "text/html; charset=utf-8",
                  "<!DOCTYPE html>\n<html><head><title>Xelo exporter</title></head><body>\n"
                  "<h1>Xelo exporter</h1>\n<p>Version " + v + "</p>\n<ul>\n"
                  "<li><a href=\"/metrics\">Exporter metrics</a></li>\n"
                  "<li>Probe an enclosure: <code>/probe?target=ADDRESS</code> "
                  "(add <code>&amp;debug=true</code> for the probe's log)</li>\n"
                  "</ul>\n</body></html>\n"};
}

ExporterServer::Answer ExporterServer::alertmanager(const std::string &body)
{
    if (!m_config.snmpReceiver)
        return Answer{404, "text/plain; charset=utf-8", "no trap receiver configured\n"};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Answer{400, "text/plain; charset=utf-8", "the body is not an Alertmanager notification\n"};
    int sent = 0;
    for (const QJsonValue &v : doc.object().value(QLatin1String("alerts")).toArray()) {
        const QJsonObject alert = v.toObject();
        if (alert.value(QLatin1String("status")).toString() != QLatin1String("firing"))
            continue;
        const QJsonObject annotations = alert.value(QLatin1String("annotations")).toObject();
        QString text = annotations.value(QLatin1String("console_text")).toString();
        if (text.isEmpty())
            text = annotations.value(QLatin1String("summary")).toString();
        if (text.isEmpty())
            continue;
        SendSnmp(*m_config.snmpReceiver, text, TrapSecurity{m_config.snmpCommunity, m_config.snmpV3}, m_config.snmpPort);
        Log::write(QStringLiteral("info"), QStringLiteral("alert handed to the trap layer"),
                   {{QStringLiteral("receiver"), *m_config.snmpReceiver}, {QStringLiteral("text"), text}});
        ++sent;
    }
    return Answer{200, "text/plain; charset=utf-8", "traps sent: " + std::to_string(sent) + "\n"};
}

} // namespace Xelo::Exporter
