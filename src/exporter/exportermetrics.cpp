/*
 * Collects the exporter's counters, gauges and histograms in one registry and renders them as
 * Prometheus text. The constructor registers the metric families and creates series for the known
 * probe outcomes, refusal reasons and trap results, so that these read 0 before their first event.
 * Rendering serializes the registry and appends process metrics, which are read afresh from /proc
 * on each call and bypass the registry. They share no state with it, so their names must not be
 * registered there as well.
 */
#include "exportermetrics.h"

#include "exporterrevision.h"
#include "probemetrics.h"

#include "platform/version.h"

#include <QtGlobal>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Xelo::Exporter {
namespace {

// Label values given a series at startup. The lists do not restrict countProbe or countRefused: a
// string absent here gets a series of its own when first counted, so spellings must match those of
// the callers.
const char *const kOutcomes[] = {"success", "echo",      "connect",     "login",   "reply",
                                 "timeout", "forbidden", "bad_request", "overload"};
const char *const kRefusals[] = {"overload", "budget_spent", "client_gone"};

std::string number(double v)
{
    std::ostringstream s;
    // A new stream takes the global C++ locale, which could write a decimal comma or digit
    // grouping that Prometheus cannot parse.
    s.imbue(std::locale::classic());
    // 17 significant digits let any finite double be read back exactly; the default 6 would turn
    // 1048576 into 1.04858e+06.
    s.precision(17);
    s << v;
    return s.str();
}

// Appends one metric with a single unlabelled sample. The help text goes out unescaped, so it must
// hold no line feed or backslash.
void family(std::string &out, const char *name, const char *type, const char *help, double value)
{
    out += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' + name + ' '
        + number(value) + '\n';
}

// The boot time from /proc/stat, read once: the file is long (a line of
// every interrupt's count) and the time never changes.
double bootTimeSeconds()
{
    // Returns 0 when no btime line is found, which leaves the start time counted from boot instead
    // of the epoch.
    std::ifstream procStat("/proc/stat");
    std::string key;
    while (procStat >> key) {
        if (key == "btime") {
            double t = 0;
            procStat >> t;
            return t;
        }
        // Drops the rest of the line, so that the next read yields a line's first word and not one
        // of its numbers.
        procStat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// Open descriptors: the size Linux (6.2 on) gives /proc/self/fd, else its
// entries counted. Counting walked every open connection on each /metrics
// (3.6 ms at 6,600 of them).
int openFiles()
{
    struct stat st{};
    // A size of 0 means the kernel does not report the count here. This path opens no descriptor,
    // so nothing is subtracted.
    if (::stat("/proc/self/fd", &st) == 0 && st.st_size > 0)
        return int(st.st_size);
    int open = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                ++open;
        closedir(d);
        --open; // the directory's own descriptor
    }
    return open;
}

} // namespace

// m_registry is declared first and thus built before the references initialized from it. It owns
// the metrics they point to.
ExporterMetrics::ExporterMetrics()
    : m_probes(prometheus::BuildCounter()
                   .Name("xelo_exporter_probes_total")
                   .Help("Probes answered, by outcome.")
                   .Register(m_registry)),
      m_duration(prometheus::BuildHistogram()
                     .Name("xelo_exporter_probe_duration_seconds")
                     .Help("Duration of the probes that ran.")
                     .Register(m_registry)
                     .Add({}, prometheus::Histogram::BucketBoundaries{0.25, 0.5, 1, 1.5, 1.8, 1.9, 2, 2.5, 3, 4, 5,
                                                                      7.5, 10, 15, 20, 30})),
      m_wait(prometheus::BuildHistogram()
                 .Name("xelo_exporter_probe_wait_seconds")
                 .Help("Time from a probe request's arrival to the start of its probe.")
                 .Register(m_registry)
                 .Add({}, prometheus::Histogram::BucketBoundaries{0.001, 0.005, 0.01, 0.05, 0.1, 0.25, 0.5, 1, 2,
                                                                  5, 10})),
      m_refused(prometheus::BuildCounter()
                    .Name("xelo_exporter_probes_refused_total")
                    .Help("Probe requests that never started a probe, by reason.")
                    .Register(m_registry)),
      m_inFlight(prometheus::BuildGauge()
                     .Name("xelo_exporter_probes_in_flight")
                     .Help("Probes running or waiting for a slot.")
                     .Register(m_registry)
                     .Add({})),
      m_waiting(prometheus::BuildGauge()
                    .Name("xelo_exporter_probes_waiting")
                    .Help("Probe requests waiting for a slot.")
                    .Register(m_registry)
                    .Add({})),
      m_connections(prometheus::BuildGauge()
                        .Name("xelo_exporter_http_connections")
                        .Help("Open HTTP connections.")
                        .Register(m_registry)
                        .Add({})),
      m_connRefused(prometheus::BuildCounter()
                        .Name("xelo_exporter_http_connections_refused_total")
                        .Help("HTTP connections closed at once, by reason.")
                        .Register(m_registry)),
      m_httpErrors(prometheus::BuildCounter()
                       .Name("xelo_exporter_http_errors_total")
                       .Help("HTTP requests refused or cut off, by reason.")
                       .Register(m_registry)),
      m_traps(prometheus::BuildCounter()
                  .Name("xelo_exporter_traps_total")
                  .Help("Alerts of webhook notifications by what became of their trap.")
                  .Register(m_registry))
{
    // Adding labels that already exist returns the existing counter, so countProbe later
    // increments these same series.
    for (const char *o : kOutcomes)
        m_probes.Add({{"outcome", o}});
    for (const char *r : kRefusals)
        m_refused.Add({{"reason", r}});
    for (const char *r : {"sent", "failed", "refused"})
        m_traps.Add({{"result", r}});
    // The value stays 1 and the information is in the labels. qVersion() gives the Qt loaded at
    // run time, not the one compiled against.
    prometheus::BuildGauge()
        .Name("xelo_exporter_build_info")
        .Help("Version and revision of the exporter and the Qt it runs on.")
        .Register(m_registry)
        .Add({{"version", kVersion}, {"revision", kRevision}, {"qt_version", qVersion()}})
        .Set(1);
}

std::string ExporterMetrics::render() const { return serialize(m_registry) + processMetrics(); }

std::string processMetrics()
{
    std::string out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const double page = double(sysconf(_SC_PAGESIZE));
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold blanks.
    const size_t close = stat.rfind(')');
    // The search runs from the end because the name may itself contain ')'. If the file could not
    // be read, the metrics taken from it are left out.
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        // f[0] is field 3 (state): utime is field 14, starttime 22, vsize 23, rss 24.
        if (f.size() > 21) {
            // Field n is f[n - 3]. User and system time are in clock ticks: 250 + 50 at 100 per
            // second gives 3 seconds.
            family(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
                   (std::stod(f[11]) + std::stod(f[12])) / tick);
            family(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", std::stod(f[20]));
            // Resident size is counted in pages, unlike the virtual size: 2500 pages of 4096 bytes
            // give 10240000.
            family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
                   std::stod(f[21]) * page);
            // Initialized once, even with concurrent callers. The process start is in ticks since
            // boot: boot time 1000000 and 12345 ticks at 100 per second give 1000123.45.
            static const double bootTime = bootTimeSeconds();
            family(out, "process_start_time_seconds", "gauge",
                   "Start time of the process since unix epoch in seconds.", bootTime + std::stod(f[19]) / tick);
        }
    }
    // statFile is still open here, so its descriptor is part of the count.
    const int open = openFiles();
    family(out, "process_open_fds", "gauge", "Number of open file descriptors.", open);
    rlimit lim{};
    // This is the soft limit, the one at which opening files fails. An unlimited one is shown as
    // 1e+18.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0)
        family(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
               lim.rlim_cur == RLIM_INFINITY ? 1e18 : double(lim.rlim_cur));
    return out;
}

} // namespace Xelo::Exporter
