#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <string>

namespace Xelo::Exporter {

// The exporter's own metrics (GET /metrics). Every member may be used from
// any thread: prometheus-cpp's metrics are atomic, its families lock.
class ExporterMetrics final
{
public:
    ExporterMetrics();
    ExporterMetrics(const ExporterMetrics &) = delete;
    ExporterMetrics &operator=(const ExporterMetrics &) = delete;

    void countProbe(const std::string &outcome) { m_probes.Add({{"outcome", outcome}}).Increment(); }
    void observeDuration(double seconds) { m_duration.Observe(seconds); }
    void observeWait(double seconds) { m_wait.Observe(seconds); }
    // reason: overload, budget_spent, client_gone
    void countRefused(const std::string &reason) { m_refused.Add({{"reason", reason}}).Increment(); }
    prometheus::Gauge &inFlight() { return m_inFlight; }
    prometheus::Gauge &waiting() { return m_waiting; }
    prometheus::Gauge &connections() { return m_connections; }
    // reason: limit, per_address, open_files, tls_handshakes, tls_sessions
    void countConnectionRefused(const std::string &reason) { m_connRefused.Add({{"reason", reason}}).Increment(); }
    // reason: head_timeout, header_too_large, too_many_headers, body_too_large, bad_request, unauthorized,
    // auth_limited (429), auth_busy (503), pipelined, tls
    void countHttpError(const std::string &reason) { m_httpErrors.Add({{"reason", reason}}).Increment(); }
    // result: sent, failed, refused
    void countTraps(const std::string &result, double n = 1) { m_traps.Add({{"result", result}}).Increment(n); }

    // The registry's text followed by the process_ metrics.
    std::string render() const;

private:
    prometheus::Registry m_registry;
    prometheus::Family<prometheus::Counter> &m_probes;
    prometheus::Histogram &m_duration;
    prometheus::Histogram &m_wait;
    prometheus::Family<prometheus::Counter> &m_refused;
    prometheus::Gauge &m_inFlight;
    prometheus::Gauge &m_waiting;
    prometheus::Gauge &m_connections;
    prometheus::Family<prometheus::Counter> &m_connRefused;
    prometheus::Family<prometheus::Counter> &m_httpErrors;
    prometheus::Family<prometheus::Counter> &m_traps;
};

// The standard process_ metrics of this process, read from /proc: CPU
// seconds, resident and virtual memory, open and maximum files, start time.
std::string processMetrics();

} // namespace Xelo::Exporter
