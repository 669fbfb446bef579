// What each path answers: /probe (its admission and its probe),
// /alertmanager, /metrics and /.

#include "serverprivate.h"

#include "probemetrics.h"

#include "platform/version.h"

#include <boost/asio/post.hpp>

#include <QElapsedTimer>

#include <future>

namespace Xelo::Exporter {
namespace {

// A probe request from its arrival to its answer: waits for a slot if it
// must, then runs its probe. Its own strand; the admission calls it from any
// thread.
class PendingProbe final : public Waiter, public std::enable_shared_from_this<PendingProbe>
{
public:
    // The deadline starts here, on arrival, so time spent waiting for a slot is taken from the
    // probe's own budget.
    PendingProbe(Private &d, QString target, quint16 port, bool debug, int budgetMs,
                 std::function<void(Answer)> reply, std::shared_ptr<std::atomic<bool>> gone)
        : m_d(d), m_executor(d.executorOfOne()), m_timer(m_executor), m_target(std::move(target)), m_port(port),
          m_debug(debug), m_budgetMs(budgetMs), m_deadline(budgetMs), m_reply(std::move(reply)),
          m_gone(std::move(gone))
    {
        m_waited.start();
    }

    // False once the budget is spent or the client has left; a null m_gone counts as a client
    // still there. It touches only the constant deadline and an atomic, so it needs no hop to the
    // executor.
    bool hasTime() const override
    {
        return m_deadline.remainingMs(1) > 0 && !(m_gone && m_gone->load());
    }

    // The work is posted because the caller may be on another thread, while the timer belongs to
    // this probe's executor. The posted handler holds self, which keeps the probe alive until it
    // runs.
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

    // Starts the wait for a slot, which ends in one of two ways: admitted() is called, or the
    // timer runs out after what is left of the budget. Whichever ends it lowers the waiting gauge,
    // once.
    void wait()
    {
        m_d.metrics.waiting().Increment();
        asio::post(m_executor, [self = shared_from_this()] {
            self->m_timer.expires_after(std::chrono::milliseconds(self->m_deadline.remainingMs(INT32_MAX)));
            self->m_timer.async_wait([self](const error_code &ec) {
                // An error here means admitted() cancelled the timer. If withdraw() fails, the
                // admission has already dealt with this probe, so the answer and the gauge are
                // left to admitted(); going on would reply twice.
                if (ec || !self->m_d.admission.withdraw(*self))
                    return;
                self->m_d.metrics.waiting().Decrement();
                self->neverStarted();
            });
        });
    }

    // Runs with a slot held, so each way out must give it back with leave(): at once if the client
    // left in the meantime, else when the probe reports its result.
    void run()
    {
        if (m_gone && m_gone->load()) {
            m_d.admission.leave();
            return neverStarted();
        }
        m_d.metrics.observeWait(double(m_waited.nsecsElapsed()) / 1e9);
        startProbe(m_d.executorOfOne(), m_d.config.probe, m_target, m_port, m_deadline,
                   [self = shared_from_this()](ProbeResult result) {
                       // The slot is freed before the result is rendered and sent, so the next
                       // waiter need not wait for that. The captured self keeps the target and the
                       // deadline alive while the probe runs.
                       self->m_d.admission.leave();
                       self->m_d.metrics.observeDuration(result.durationSeconds);
                       self->answer(std::move(result));
                   },
                   m_debug, &m_d.config.allowed);
    }

    // Replies at once, without a slot and without touching the waiting gauge, since the probe
    // never queued. The client gets a 200 with a failed probe's metrics, not an HTTP error.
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
        // False because the rate-limited line above stands for this refusal; answer() would
        // otherwise log every one during a burst.
        answer(std::move(r), false);
    }

private:
    // Builds the result of a probe that never ran. Its duration is the time since the request
    // arrived, so a probe that waited out a 5 s budget reports about 5 s.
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

    // Ends a probe that got no slot or whose client left before it began. It still goes through
    // answer() when the client is gone, so that the in-flight gauge comes down.
    void neverStarted()
    {
        const bool gone = m_gone && m_gone->load();
        m_d.metrics.countRefused(gone ? "client_gone" : "budget_spent");
        answer(failed(Stage::Timeout, QStringLiteral("no probe slot became free within %1 ms").arg(m_budgetMs)));
    }

    // Every path of a pending probe ends here, once, which balances the in-flight increment made
    // in ExporterServer::probe(). A failed probe is still a 200: the failure is told by the
    // metrics in the body.
    void answer(ProbeResult result, bool logFailure = true)
    {
        m_d.metrics.inFlight().Decrement();
        // Comes before rendering, since a forbidden address is answered with a 403 and counted as
        // "forbidden" rather than under a probe stage.
        if (result.forbiddenAddress)
            return refuseAddress(*result.forbiddenAddress);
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
        // The callback is called once and is taken out of the member, so what it captured need not
        // live as long as this object.
        auto reply = std::move(m_reply);
        if (m_debug) {
            const QString log = QStringLiteral("Logs for the probe:\n") + result.log.join(QLatin1Char('\n'))
                + QStringLiteral("\n\nMetrics that would have been returned:\n");
            return reply(Answer{200, kPlain, log.toStdString() + body, {}});
        }
        reply(Answer{200, kExposition, std::move(body), {}});
    }

    void refuseAddress(const QString &address)
    {
        m_d.metrics.countProbe("forbidden");
        Log::write(QStringLiteral("warn"), QStringLiteral("target resolves outside the allowed ranges"),
                   {{QStringLiteral("target"), m_target}, {QStringLiteral("address"), address}});
        auto reply = std::move(m_reply);
        reply(text(403, "target resolves to an address outside the allowed ranges"));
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

// Checks the parameters, then hands the request to the admission. Bad requests are answered on the
// caller's thread before a PendingProbe exists, so they reach neither the in-flight gauge nor the
// limits.
void ExporterServer::probe(const Params &params, const std::optional<std::string> &scrapeTimeout,
                           std::function<void(Answer)> reply, const std::shared_ptr<std::atomic<bool>> &clientGone)
{
    // Holds reply by reference, so it must not be used after reply is moved into the PendingProbe
    // below.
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
        // The range is checked before narrowing: 70000 parses as a uint, and cast to quint16 it
        // would become port 4464.
        if (!ok || n == 0 || n > 65535)
            return bad(400, "bad_request", "port parameter is not a port number");
        port = quint16(n);
    }
    // This judges the target as written. The address a host name resolves to is known only during
    // the probe, which gets the same allow list and reports a miss as forbiddenAddress.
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
    // Raised before entering, as refuse() answers within this call and another thread might finish
    // a started probe; the gauge could otherwise dip below zero.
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

// Blocks until the answer comes. It must not be called on the loop's thread, which runs the probe:
// the wait would never end.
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
    // fetch_add returns the count before this request, so the 16th sees 15 and passes while the
    // 17th sees 16 and is undone. Adding first keeps two threads from both taking the last place.
    if (d->pendingNotifications.fetch_add(1) >= kMaxPendingNotifications) {
        d->pendingNotifications.fetch_sub(1);
        Answer busy = text(503, "too many notifications waiting");
        busy.retryAfter = "5";
        return reply(busy);
    }
    asio::post(d->trapPool, [this, body = std::move(body), reply = std::move(reply)] {
        Answer a = handleNotification(d->config, d->trapBucket, d->metrics, body);
        // The place is given back before the reply, so a client that sends its next notification
        // on receiving the answer finds it free.
        d->pendingNotifications.fetch_sub(1);
        reply(std::move(a));
    });
}

// Blocks until the answer comes, so it must not be called on the trap pool, whose single thread
// handles the notification.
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
