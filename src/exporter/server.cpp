#include "server.h"

#include "admission.h"
#include "exportermetrics.h"
#include "logfmt.h"
#include "probemetrics.h"
#include "webhook.h"

#include "platform/version.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <QElapsedTimer>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <map>
#include <sys/socket.h>
#include <thread>

namespace Xelo::Exporter {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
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

std::chrono::milliseconds ms(int n) { return std::chrono::milliseconds(n); }
// bcrypt checks and notifications queued for the pool at most; past that 503.
constexpr int kMaxPendingAuthChecks = 64;
constexpr int kMaxPendingNotifications = 16;
// Pause before accepting again once out of descriptors.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// A loop thread wakes at most this often: see runCapped().
constexpr auto kMinWakeInterval = std::chrono::milliseconds(2);

// Runs the loop as run() does, but under load wakes at most once per
// kMinWakeInterval: at 10,000 enclosures a minute the loop would wake for
// nearly every event of every probe, and on loopback a wake-up costs more
// than the event. A thread that woke less than the interval ago naps for
// the rest of it, so the next wait finds the events of many probes ready;
// an event waits at most the interval. At a light load nothing waits.
void runCapped(asio::io_context &ioc)
{
    auto lastWake = Clock::now() - kMinWakeInterval;
    while (!ioc.stopped()) {
        const auto sinceLast = Clock::now() - lastWake;
        if (sinceLast < kMinWakeInterval)
            std::this_thread::sleep_for(kMinWakeInterval - sinceLast);
        if (ioc.run_one() == 0)
            return;
        lastWake = Clock::now();
        ioc.poll();
    }
}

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

std::string percentDecode(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < in.size() && std::isxdigit(static_cast<unsigned char>(in[i + 1]))
                   && std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            out += char(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::map<std::string, std::string> parseQuery(std::string_view target)
{
    std::map<std::string, std::string> out;
    const size_t q = target.find('?');
    if (q == std::string_view::npos)
        return out;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const size_t eq = pair.find('=');
        const std::string key = percentDecode(pair.substr(0, eq));
        const std::string value = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        out.emplace(key, value); // the first of a repeated name counts
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

struct ExporterServer::Private
{
    explicit Private(const ExporterConfig &c)
        : config(c), auth(c.web.users),
          admission(c.maxConcurrent, c.maxWaiting > 0 ? c.maxWaiting : c.maxConcurrent), acceptor(ioc),
          retryTimer(ioc), work(asio::make_work_guard(ioc))
    {
    }

    // Declared before the loop, so that they outlive every handler the
    // loop still holds when it is destroyed.
    const ExporterConfig &config;
    Authenticator auth;
    ExporterMetrics metrics;
    Admission admission;
    std::optional<ssl::context> tls;
    TrapBucket trapBucket;
    RateLimitedLog overloadLog, acceptLog;
    std::atomic<int> pendingAuth{0};
    std::atomic<int> pendingNotifications{0};
    ExporterServer *server = nullptr;

    std::mutex connMutex;
    int connections = 0;                         // guarded by connMutex
    std::map<asio::ip::address, int> perAddress; // guarded by connMutex

    std::mutex stopMutex;
    std::condition_variable stopped;
    bool stopping = false;      // guarded by stopMutex
    bool stopRequested = false; // guarded by stopMutex

    asio::io_context ioc{kLoopThreads};
    // bcrypt checks and traps: slow, so never on the loop.
    asio::thread_pool authPool{1};
    asio::thread_pool trapPool{1};
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;

    // A connection's place within the caps; released with the connection.
    class ConnSlot final
    {
    public:
        ConnSlot(Private &d, asio::ip::address a) : m_d(d), m_address(std::move(a)) {}
        ~ConnSlot() { m_d.releaseConnection(m_address); }
        ConnSlot(const ConnSlot &) = delete;
        ConnSlot &operator=(const ConnSlot &) = delete;

    private:
        Private &m_d;
        asio::ip::address m_address;
    };

    std::unique_ptr<ConnSlot> admitConnection(const asio::ip::address &a)
    {
        {
            std::lock_guard lock(connMutex);
            const auto it = perAddress.find(a);
            if (it != perAddress.end() && it->second >= config.maxConnectionsPerAddress) {
                metrics.countConnectionRefused("per_address");
                return nullptr;
            }
            if (connections >= config.maxConnections) {
                metrics.countConnectionRefused("limit");
                return nullptr;
            }
            ++perAddress[a];
            ++connections;
        }
        metrics.connections().Increment();
        return std::make_unique<ConnSlot>(*this, a);
    }

    void releaseConnection(const asio::ip::address &a)
    {
        {
            std::lock_guard lock(connMutex);
            --connections;
            auto it = perAddress.find(a);
            if (it != perAddress.end() && --it->second == 0)
                perAddress.erase(it);
        }
        metrics.connections().Decrement();
    }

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
};

namespace {

using Private = ExporterServer::Private;
using Answer = ExporterServer::Answer;

Answer text(int status, const std::string &body) { return Answer{status, kPlain, body + "\n", {}}; }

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

    void awaitRequest()
    {
        if (m_first || m_buffer.size() > 0)
            return readHead();
        // Idle until the first byte of the next request.
        lowest().expires_after(ms(m_d.config.http.idleTimeoutMs));
        self().stream().async_read_some(m_buffer.prepare(kReadChunkBytes),
                                        [s = self().shared_from_this()](const error_code &ec, size_t n) {
                                            s->m_buffer.commit(n);
                                            if (ec)
                                                return s->close();
                                            s->readHead();
                                        });
    }

    void readHead()
    {
        m_first = false;
        m_parser.emplace();
        m_parser->header_limit(m_d.config.http.maxHeaderBytes);
        m_parser->body_limit(m_d.config.http.maxBodyBytes);
        lowest().expires_after(ms(m_d.config.http.headTimeoutMs));
        http::async_read_header(self().stream(), m_buffer, *m_parser,
                                [s = self().shared_from_this()](const error_code &ec, size_t) { s->onHead(ec); });
    }

    void onHead(const error_code &ec)
    {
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
        const std::string authorization(req[http::field::authorization]);
        switch (m_d.auth.quick(authorization)) {
        case Authenticator::Verdict::Granted:
            return route();
        case Authenticator::Verdict::Denied:
            return unauthorized();
        case Authenticator::Verdict::NeedsCheck:
            break;
        }
        if (m_d.pendingAuth.fetch_add(1) >= kMaxPendingAuthChecks) {
            m_d.pendingAuth.fetch_sub(1);
            Answer busy = text(503, "too many logins being checked");
            busy.retryAfter = "1";
            return answer(busy, false);
        }
        asio::post(m_d.authPool, [s = self().shared_from_this(), authorization] {
            const bool ok = s->m_d.auth.check(authorization);
            s->m_d.pendingAuth.fetch_sub(1);
            asio::post(s->lowest().get_executor(), [s, ok] { ok ? s->route() : s->unauthorized(); });
        });
    }

    void unauthorized()
    {
        m_d.metrics.countHttpError("unauthorized");
        Answer a = text(401, "Unauthorized");
        m_unauthorized = true;
        answer(a, m_parser->is_done());
    }

    void route()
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

    void onBody(const error_code &ec)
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

    void probe(std::string_view target)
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

    // A client that closes while its probe request waits costs no probe:
    // readable with nothing to read means it has gone.
    void watchClient()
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

    void answer(const Answer &a, bool keepAlive)
    {
        const bool head = m_parser && m_parser->get().method() == http::verb::head;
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
        m_res.keep_alive(keepAlive && clientKeepsAlive);
        m_res.prepare_payload();
        m_unauthorized = false;
        lowest().expires_after(ms(m_d.config.http.writeTimeoutMs));
        http::async_write(self().stream(), m_res, [s = self().shared_from_this()](const error_code &ec, size_t) {
            if (ec)
                return s->close();
            if (!s->m_res.keep_alive())
                return s->self().shutdown();
            s->awaitRequest();
        });
    }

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

class PlainSession final : public Session<PlainSession>, public std::enable_shared_from_this<PlainSession>
{
public:
    PlainSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot)
        : Session(d, std::move(slot)), m_stream(std::move(socket))
    {
    }
    beast::tcp_stream &stream() { return m_stream; }
    void run() { awaitRequest(); }
    void shutdown()
    {
        error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.close();
    }
    using std::enable_shared_from_this<PlainSession>::shared_from_this;

private:
    beast::tcp_stream m_stream;
};

class TlsSession final : public Session<TlsSession>, public std::enable_shared_from_this<TlsSession>
{
public:
    TlsSession(Private &d, tcp::socket socket, std::unique_ptr<Private::ConnSlot> slot)
        : Session(d, std::move(slot)), m_stream(std::move(socket), *d.tls)
    {
    }
    beast::ssl_stream<beast::tcp_stream> &stream() { return m_stream; }
    void run()
    {
        lowest().expires_after(ms(m_d.config.http.headTimeoutMs));
        m_stream.async_handshake(ssl::stream_base::server, [s = shared_from_this()](const error_code &ec) {
            if (ec) {
                s->m_d.metrics.countHttpError(ec == beast::error::timeout ? "head_timeout" : "tls");
                return s->close();
            }
            s->awaitRequest();
        });
    }
    void shutdown()
    {
        lowest().expires_after(kShutdownTimeout);
        m_stream.async_shutdown([s = shared_from_this()](const error_code &) { s->close(); });
    }
    using std::enable_shared_from_this<TlsSession>::shared_from_this;

private:
    beast::ssl_stream<beast::tcp_stream> m_stream;
};

// A probe request from its arrival to its answer: waits for a slot if it
// must, then runs its probe. Its own strand; the admission calls it from any
// thread.
class PendingProbe final : public Waiter, public std::enable_shared_from_this<PendingProbe>
{
public:
    PendingProbe(Private &d, QString target, quint16 port, bool debug, int budgetMs,
                 std::function<void(Answer)> reply, std::shared_ptr<std::atomic<bool>> gone)
        : m_d(d), m_executor(d.executorOfOne()), m_timer(m_executor), m_target(std::move(target)), m_port(port),
          m_debug(debug), m_budgetMs(budgetMs), m_deadline(budgetMs), m_reply(std::move(reply)),
          m_gone(std::move(gone))
    {
        m_waited.start();
    }

    bool hasTime() const override
    {
        return m_deadline.remainingMs(1) > 0 && !(m_gone && m_gone->load());
    }

    void admitted(bool granted) override
    {
        asio::post(m_executor, [self = shared_from_this(), granted] {
            self->m_timer.cancel();
            self->m_d.metrics.waiting().Decrement();
            if (granted)
                self->run();
            else
                self->neverStarted();
        });
    }

    void wait()
    {
        m_d.metrics.waiting().Increment();
        asio::post(m_executor, [self = shared_from_this()] {
            self->m_timer.expires_after(std::chrono::milliseconds(self->m_deadline.remainingMs(INT32_MAX)));
            self->m_timer.async_wait([self](const error_code &ec) {
                if (ec || !self->m_d.admission.withdraw(*self))
                    return;
                self->m_d.metrics.waiting().Decrement();
                self->neverStarted();
            });
        });
    }

    void run()
    {
        if (m_gone && m_gone->load()) {
            m_d.admission.leave();
            return neverStarted();
        }
        m_d.metrics.observeWait(double(m_waited.nsecsElapsed()) / 1e9);
        startProbe(m_d.executorOfOne(), m_d.config.probe, m_target, m_port, m_deadline,
                   [self = shared_from_this()](ProbeResult result) {
                       self->m_d.admission.leave();
                       self->m_d.metrics.observeDuration(result.durationSeconds);
                       self->answer(std::move(result));
                   },
                   m_debug);
    }

    void refuse()
    {
        ProbeResult r = failed(Stage::Overload,
                               QStringLiteral("the exporter is at its limit: %1 probes running and %2 waiting "
                                              "(--probe.max-concurrent)")
                                   .arg(m_d.admission.running())
                                   .arg(m_d.admission.waiting()));
        m_d.metrics.countRefused("overload");
        m_d.overloadLog.write(QStringLiteral("warn"), QStringLiteral("probe refused: overload"),
                              {{QStringLiteral("target"), m_target}});
        answer(std::move(r), false);
    }

private:
    ProbeResult failed(Stage stage, const QString &why) const
    {
        ProbeResult r;
        r.target = m_target;
        r.failedStage = stage;
        r.error = why;
        r.durationSeconds = double(m_waited.nsecsElapsed()) / 1e9;
        r.log.append(why);
        return r;
    }

    void neverStarted()
    {
        const bool gone = m_gone && m_gone->load();
        m_d.metrics.countRefused(gone ? "client_gone" : "budget_spent");
        answer(failed(Stage::Timeout, QStringLiteral("no probe slot became free within %1 ms").arg(m_budgetMs)));
    }

    void answer(ProbeResult result, bool logFailure = true)
    {
        m_d.metrics.inFlight().Decrement();
        std::string body = renderProbe(result);
        const std::string outcome = result.failedStage ? stageName(*result.failedStage).toStdString() : "success";
        m_d.metrics.countProbe(outcome);
        if (result.failedStage && logFailure) {
            Log::write(QStringLiteral("warn"), QStringLiteral("probe failed"),
                       {{QStringLiteral("target"), m_target},
                        {QStringLiteral("port"), QString::number(m_port)},
                        {QStringLiteral("stage"), stageName(*result.failedStage)},
                        {QStringLiteral("duration_seconds"), QString::number(result.durationSeconds, 'f', 3)},
                        {QStringLiteral("error"), result.error}});
        }
        auto reply = std::move(m_reply);
        if (m_debug) {
            const QString log = QStringLiteral("Logs for the probe:\n") + result.log.join(QLatin1Char('\n'))
                + QStringLiteral("\n\nMetrics that would have been returned:\n");
            return reply(Answer{200, kPlain, log.toStdString() + body, {}});
        }
        reply(Answer{200, kExposition, std::move(body), {}});
    }

    Private &m_d;
    asio::any_io_executor m_executor;
    asio::steady_timer m_timer;
    const QString m_target;
    const quint16 m_port;
    const bool m_debug;
    const int m_budgetMs;
    const Deadline m_deadline;
    std::function<void(Answer)> m_reply;
    const std::shared_ptr<std::atomic<bool>> m_gone;
    QElapsedTimer m_waited;
};

} // namespace

void ExporterServer::Private::accept()
{
    acceptor.async_accept(executorOfOne(), [this](const error_code &ec, tcp::socket socket) {
        onAccept(ec, std::move(socket));
    });
}

void ExporterServer::Private::onAccept(const error_code &ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted || !acceptor.is_open())
        return;
    if (ec) {
        const bool outOfFiles = ec.value() == EMFILE || ec.value() == ENFILE;
        if (outOfFiles)
            metrics.countConnectionRefused("open_files");
        acceptLog.write(QStringLiteral("error"),
                        outOfFiles ? QStringLiteral("cannot accept a connection: too many open files")
                                   : QStringLiteral("cannot accept a connection"),
                        {{QStringLiteral("error"), QString::fromStdString(ec.message())}});
        retryTimer.expires_after(kAcceptRetry);
        retryTimer.async_wait([this](const error_code &e) {
            if (!e)
                accept();
        });
        return;
    }
    error_code peerError;
    const auto peer = socket.remote_endpoint(peerError);
    auto slot = peerError ? nullptr : admitConnection(peer.address());
    if (!slot) {
        error_code ignored;
        socket.close(ignored);
    } else if (tls) {
        std::make_shared<TlsSession>(*this, std::move(socket), std::move(slot))->run();
    } else {
        std::make_shared<PlainSession>(*this, std::move(socket), std::move(slot))->run();
    }
    accept();
}

ExporterServer::ExporterServer(const ExporterConfig &config) : d(std::make_unique<Private>(config))
{
    d->server = this;
    for (int i = 0; i < kLoopThreads; ++i)
        d->threads.emplace_back([this] { runCapped(d->ioc); });
}

ExporterServer::~ExporterServer()
{
    stop();
    d->work.reset();
    d->ioc.stop();
    for (std::thread &t : d->threads)
        t.join();
    d->authPool.join();
    d->trapPool.join();
}

namespace {

bool loadTls(ssl::context &ctx, const WebConfig::Tls &t, QString *errorMessage)
{
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                    | ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), t.minVersion);
    if (t.maxVersion)
        SSL_CTX_set_max_proto_version(ctx.native_handle(), t.maxVersion);
    error_code ec;
    ctx.use_certificate_chain_file(t.certFile, ec);
    if (ec) {
        *errorMessage = QStringLiteral("cannot load the certificate %1: %2")
                            .arg(QString::fromStdString(t.certFile), QString::fromStdString(ec.message()));
        return false;
    }
    ctx.use_private_key_file(t.keyFile, ssl::context::pem, ec);
    if (ec) {
        *errorMessage = QStringLiteral("cannot load the key %1: %2")
                            .arg(QString::fromStdString(t.keyFile), QString::fromStdString(ec.message()));
        return false;
    }
    using C = WebConfig::ClientAuth;
    if (!t.clientCaFile.empty()) {
        ctx.load_verify_file(t.clientCaFile, ec);
        if (ec) {
            *errorMessage = QStringLiteral("cannot load the client CA %1: %2")
                                .arg(QString::fromStdString(t.clientCaFile), QString::fromStdString(ec.message()));
            return false;
        }
        SSL_CTX_set_client_CA_list(ctx.native_handle(), SSL_load_client_CA_file(t.clientCaFile.c_str()));
    }
    const auto acceptAny = [](bool, ssl::verify_context &) { return true; };
    switch (t.clientAuth) {
    case C::NoClientCert:
        ctx.set_verify_mode(ssl::verify_none);
        break;
    case C::RequestClientCert:
        ctx.set_verify_mode(ssl::verify_peer);
        ctx.set_verify_callback(acceptAny);
        break;
    case C::RequireAnyClientCert:
        ctx.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        ctx.set_verify_callback(acceptAny);
        break;
    case C::VerifyClientCertIfGiven:
        ctx.set_verify_mode(ssl::verify_peer);
        break;
    case C::RequireAndVerifyClientCert:
        ctx.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        break;
    }
    return true;
}

} // namespace

bool ExporterServer::bind(QString *errorMessage)
{
    if (d->config.web.tls) {
        d->tls.emplace(ssl::context::tls_server);
        if (!loadTls(*d->tls, *d->config.web.tls, errorMessage))
            return false;
    }
    error_code ec;
    const auto address = asio::ip::make_address(d->config.listenHost.toStdString(), ec);
    tcp::endpoint endpoint;
    if (!ec) {
        endpoint = tcp::endpoint(address, d->config.listenPort);
    } else {
        tcp::resolver resolver(d->ioc);
        const auto results = resolver.resolve(d->config.listenHost.toStdString(), std::to_string(d->config.listenPort),
                                              ec);
        if (!ec && !results.empty())
            endpoint = *results.begin();
    }
    if (!ec)
        d->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(endpoint, ec);
    if (!ec)
        d->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (errorMessage)
            *errorMessage = QStringLiteral("cannot listen on %1:%2: %3")
                                .arg(d->config.listenHost)
                                .arg(d->config.listenPort)
                                .arg(QString::fromStdString(ec.message()));
        error_code ignored;
        d->acceptor.close(ignored);
        return false;
    }
    m_port = d->acceptor.local_endpoint().port();
    return true;
}

bool ExporterServer::serve()
{
    asio::post(d->acceptor.get_executor(), [this] { d->accept(); });
    std::unique_lock lock(d->stopMutex);
    d->stopped.wait(lock, [this] { return d->stopRequested; });
    return true;
}

void ExporterServer::stop()
{
    {
        std::lock_guard lock(d->stopMutex);
        if (d->stopping)
            return;
        d->stopping = true;
    }
    std::promise<void> closed;
    auto done = closed.get_future();
    asio::post(d->acceptor.get_executor(), [this, &closed] {
        error_code ignored;
        d->acceptor.close(ignored);
        d->retryTimer.cancel();
        closed.set_value();
    });
    done.wait();
    // Notified under the lock: serve() may return, and the server be
    // destroyed, only once this thread no longer touches it.
    std::lock_guard lock(d->stopMutex);
    d->stopRequested = true;
    d->stopped.notify_all();
}

void ExporterServer::probe(const Params &params, const std::optional<std::string> &scrapeTimeout,
                           std::function<void(Answer)> reply, const std::shared_ptr<std::atomic<bool>> &clientGone)
{
    const auto bad = [&](int status, const std::string &outcome, const std::string &body) {
        d->metrics.countProbe(outcome);
        reply(text(status, body));
    };
    const auto target = params("target");
    if (!target || target->empty())
        return bad(400, "bad_request", "target parameter is missing");
    const QString address = QString::fromStdString(*target);
    quint16 port = d->config.cliPort;
    if (const auto p = params("port")) {
        bool ok = false;
        const uint n = QString::fromStdString(*p).toUInt(&ok);
        if (!ok || n == 0 || n > 65535)
            return bad(400, "bad_request", "port parameter is not a port number");
        port = quint16(n);
    }
    switch (d->config.allowed.check(address, port, d->config.cliPort, d->config.allowedPorts)) {
    case AllowList::Verdict::Unparsable:
        return bad(400, "bad_request", "target is not an IPv4 address or a host name");
    case AllowList::Verdict::Forbidden:
        Log::write(QStringLiteral("warn"), QStringLiteral("target not allowed"),
                   {{QStringLiteral("target"), address}});
        return bad(403, "forbidden", "target is not in the allowed set");
    case AllowList::Verdict::PortForbidden:
        Log::write(QStringLiteral("warn"), QStringLiteral("port not allowed"),
                   {{QStringLiteral("target"), address}, {QStringLiteral("port"), QString::number(port)}});
        return bad(403, "forbidden", "port is not allowed for this target (see --targets.allow-port)");
    case AllowList::Verdict::Allowed:
        break;
    }
    const bool debug = params("debug").value_or("") == "true";
    const int budget = probeBudgetMs(scrapeTimeout ? std::optional(QString::fromStdString(*scrapeTimeout))
                                                   : std::nullopt,
                                     d->config.timeoutOffsetSeconds, d->config.maxTimeoutMs);
    auto pending = std::make_shared<PendingProbe>(*d, address, port, debug, budget, std::move(reply), clientGone);
    d->metrics.inFlight().Increment();
    switch (d->admission.enter(pending)) {
    case Admission::Entry::Started:
        asio::post(d->ioc, [pending] { pending->run(); });
        break;
    case Admission::Entry::Waiting:
        pending->wait();
        break;
    case Admission::Entry::Refused:
        pending->refuse();
        break;
    }
}

ExporterServer::Answer ExporterServer::probe(const Params &params, const std::optional<std::string> &scrapeTimeout)
{
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    probe(params, scrapeTimeout, [promise](Answer a) { promise->set_value(std::move(a)); });
    return future.get();
}

void ExporterServer::alertmanager(std::string body, std::function<void(Answer)> reply)
{
    if (!d->config.snmpReceiver)
        return reply(text(404, "no trap receiver configured"));
    if (d->pendingNotifications.fetch_add(1) >= kMaxPendingNotifications) {
        d->pendingNotifications.fetch_sub(1);
        Answer busy = text(503, "too many notifications waiting");
        busy.retryAfter = "5";
        return reply(busy);
    }
    asio::post(d->trapPool, [this, body = std::move(body), reply = std::move(reply)] {
        Answer a = handleNotification(d->config, d->trapBucket, d->metrics, body);
        d->pendingNotifications.fetch_sub(1);
        reply(std::move(a));
    });
}

ExporterServer::Answer ExporterServer::alertmanager(const std::string &body)
{
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    alertmanager(body, [promise](Answer a) { promise->set_value(std::move(a)); });
    return future.get();
}

ExporterServer::Answer ExporterServer::metrics() const
{
    return Answer{200, kExposition, d->metrics.render(), {}};
}

ExporterServer::Answer ExporterServer::index() const
{
    const std::string v = kVersion;
    return Answer{200, "text/html; charset=utf-8",
                  "<!DOCTYPE html>\n<html><head><title>Xelo exporter</title></head><body>\n"
                  "<h1>Xelo exporter</h1>\n<p>Version " + v + "</p>\n<ul>\n"
                  "<li><a href=\"/metrics\">Exporter metrics</a></li>\n"
                  "<li>Probe an enclosure: <code>/probe?target=ADDRESS</code> "
                  "(add <code>&amp;debug=true</code> for the probe's log)</li>\n"
                  "</ul>\n</body></html>\n", {}};
}

} // namespace Xelo::Exporter
