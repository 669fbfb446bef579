#pragma once

// The server's state, shared by its translation units: accepting and the
// connection caps (serveraccept.cpp), the handlers (serverhandlers.cpp), the
// sessions (serversession.h, over the plain stream in serverplain.cpp, over
// TLS in servertls.cpp), the server's life (server.cpp).

#include "server.h"

#include "admission.h"
#include "serverauth.h"
#include "exportermetrics.h"
#include "logfmt.h"
#include "webhook.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Xelo::Exporter {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr const char *kExposition = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char *kPlain = "text/plain; charset=utf-8";

// Threads running the event loop: probes and connections are timers and
// waits, so one thread serves thousands of each, and saves the hand-offs
// between threads that a second one costs (bench/RESULTS.md).
constexpr int kLoopThreads = 1;
// The TLS close, which waits for the client's close_notify.
constexpr auto kShutdownTimeout = std::chrono::seconds(2);
constexpr size_t kReadChunkBytes = 4096;
// Room in a connection's buffer beyond the longest head, for the body's chunks.
constexpr size_t kBufferSlackBytes = 64 * 1024;

inline std::chrono::milliseconds ms(int n) { return std::chrono::milliseconds(n); }
// Notifications queued for the trap pool at most; past that 503.
constexpr int kMaxPendingNotifications = 16;
// Connections holding TLS state at most, and of them in their handshake:
// the state costs about 80 KiB a connection (bench/RESULTS.md), so these
// keep every TLS connection within the unit's MemoryMax=512M beside the
// probes. Past either, the connection is closed at its first byte.
constexpr int kMaxTlsSessions = 4096;
constexpr int kMaxTlsHandshakes = 512;
// After this many closes the allocator gives its free memory back to the
// system, at most once a kTrimDelay: a burst of connections otherwise
// leaves the memory it used resident for good.
constexpr int kTrimAfterCloses = 1024;
constexpr auto kTrimDelay = std::chrono::seconds(1);
// Connections taken at once when several wait to be accepted.
constexpr int kAcceptBatch = 64;
// Reactor states made ahead of need at a time (see reserveDescriptors()).
constexpr int kDescriptorChunk = 1024;
// Pause before accepting again once out of descriptors.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// At most one log line per this for a burst of the same refusal.
constexpr qint64 kLogEveryMs = 5000;

// One log line per kLogEveryMs for a repeated event, with the count since the last.
class RateLimitedLog final
{
public:
    void write(const QString &level, const QString &message, const Log::Fields &fields)
    {
        ++m_count;
        const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        qint64 last = m_last.load();
        if (now - last < kLogEveryMs || !m_last.compare_exchange_strong(last, now))
            return;
        Log::Fields f = fields;
        f.append({QStringLiteral("count"), QString::number(m_count.exchange(0))});
        Log::write(level, message, f);
    }

private:
    std::atomic<qint64> m_last{-kLogEveryMs};
    std::atomic<qint64> m_count{0};
};

struct ExporterServer::Private
{
    explicit Private(const ExporterConfig &c)
        : config(c), authChecks(c.web.users),
          admission(c.maxConcurrent, c.maxWaiting > 0 ? c.maxWaiting : c.maxConcurrent), acceptor(ioc),
          retryTimer(ioc), trimTimer(ioc), work(asio::make_work_guard(ioc))
    {
    }

    // Declared before the loop, so that they outlive every handler the
    // loop still holds when it is destroyed.
    const ExporterConfig &config;
    AuthChecks authChecks;
    ExporterMetrics metrics;
    Admission admission;
    std::optional<ssl::context> tls;
    TrapBucket trapBucket;
    RateLimitedLog overloadLog, acceptLog;
    std::atomic<int> pendingNotifications{0};
    ExporterServer *server = nullptr;

    std::mutex connMutex;
    int connections = 0;                         // guarded by connMutex
    std::map<asio::ip::address, int> perAddress; // guarded by connMutex
    int tlsSessions = 0;                         // guarded by connMutex
    int tlsHandshakes = 0;                       // guarded by connMutex
    int closesSinceTrim = 0;                     // guarded by connMutex
    bool trimScheduled = false;                  // guarded by connMutex

    std::mutex stopMutex;
    std::condition_variable stopped;
    bool stopping = false;      // guarded by stopMutex
    bool stopRequested = false; // guarded by stopMutex

    asio::io_context ioc{kLoopThreads};
    // Traps: slow, so never on the loop.
    asio::thread_pool trapPool{1};
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    asio::steady_timer trimTimer;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;

    // A connection's place within the caps; released with the connection.
    class ConnSlot final
    {
    public:
        ConnSlot(Private &d, asio::ip::address a) : m_d(d), m_address(std::move(a)) {}
        ~ConnSlot() { m_d.releaseConnection(m_address); }
        const asio::ip::address &address() const { return m_address; }
        ConnSlot(const ConnSlot &) = delete;
        ConnSlot &operator=(const ConnSlot &) = delete;

    private:
        Private &m_d;
        asio::ip::address m_address;
    };

    // A connection's TLS state within the TLS caps; released with it.
    class TlsSlot final
    {
    public:
        explicit TlsSlot(Private &d) : m_d(d) {}
        ~TlsSlot();
        TlsSlot(const TlsSlot &) = delete;
        TlsSlot &operator=(const TlsSlot &) = delete;
        // The handshake ended, either way.
        void handshakeDone();

    private:
        Private &m_d;
        bool m_handshaking = true;
    };

    // Null when a cap is reached (counted); in serveraccept.cpp.
    std::unique_ptr<ConnSlot> admitConnection(const asio::ip::address &a);
    void releaseConnection(const asio::ip::address &a);
    std::unique_ptr<TlsSlot> admitTls();
    void trimSoon();

    // Where one connection or one probe runs: a strand of its own once more
    // than one thread runs the loop. One thread needs none, and a strand's
    // hand-offs would double the cost of every event.
    asio::any_io_executor executorOfOne()
    {
        if (kLoopThreads == 1)
            return ioc.get_executor();
        return asio::make_strand(ioc);
    }

    void accept();
    void onAccept(const error_code &ec, tcp::socket socket);
    void admit(tcp::socket socket);
    void reserveDescriptors();
    int reservedDescriptors = 0; // the loop's thread only
};

using Private = ExporterServer::Private;
using Answer = ExporterServer::Answer;

inline Answer text(int status, const std::string &body) { return Answer{status, kPlain, body + "\n", {}}; }

// Each starts a session on an admitted connection; in serverplain.cpp and
// servertls.cpp.
void startPlainSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot);
void startTlsSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot);

} // namespace Xelo::Exporter
