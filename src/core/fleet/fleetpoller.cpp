/*
 * Polls Prometheus and Alertmanager in rounds and delivers one Snapshot per completed round.
 * Poller's public methods wrap the caller's callback with backTo() and post the work to Worker,
 * which runs on m_thread and owns the clients, the timer and the current round. A round sends its
 * queries together, collects their parsed answers in a shared Round, and on the last one
 * finishRound() derives the enclosures and delivers. Silences, range queries and the connection
 * test run beside the rounds and answer through their own callbacks.
 */
#include "fleet/fleetpoller.h"

#include "platform/posting.h"

#include <QTimer>

#include <algorithm>

namespace Xelo::Fleet {

namespace {

QUrlQuery promQuery(const QString &promql)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("query"), promql);
    return q;
}

} // namespace

// Owns the two HTTP clients and the round; runs only on the poller's thread.
class Poller::Worker final : public QObject
{
public:
    // The clients and the timer are members, yet also get this as parent: moveToThread() takes
    // along child objects only, and a timer left on the creating thread could not be started from
    // the worker's.
    Worker()
        : m_prometheus(QStringLiteral("Prometheus"), this)
        , m_alertmanager(QStringLiteral("Alertmanager"), this)
        , m_timer(this)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { round(); });
    }

    void start(const Settings &settings, std::function<void(const Snapshot &)> deliver, int intervalMs)
    {
        configure(settings);
        // Must be set before round(), which does nothing while there is no receiver for the
        // result.
        m_deliver = std::move(deliver);
        if (!settings.prometheus.isSet()) {
            m_timer.stop();
            return;
        }
        m_timer.start(intervalMs);
        round();
    }

    // abortAll() drops the callbacks of the round, and also those of a silence or range request
    // using the same clients. Clearing m_deliver makes a later round() a no-op until the next
    // start().
    void stop()
    {
        m_timer.stop();
        m_prometheus.abortAll();
        m_alertmanager.abortAll();
        m_deliver = nullptr;
        m_round.reset();
    }

    void round()
    {
        if (m_round || !m_deliver)
            return; // the last round is still out: its bound ends it
        m_round = std::make_shared<Round>();
        // A local reference keeps the round alive to the end of this function. A setting error
        // answers inside request(), so the last failing query can call finishRound() and clear
        // m_round while requests are still being set up here.
        auto r = m_round;
        const QString job = Fleet::quoted(m_settings.job);
        // The full count is fixed before the first request: the targets and four vectors make 5,
        // alerts and silences make 7. Counting up while sending would let a query that fails at
        // once bring the count to 0 and end the round early.
        r->outstanding = 5 + (m_settings.alertmanager.isSet() ? 2 : 0);
        r->snapshot.alertmanagerSet = m_settings.alertmanager.isSet();
        QUrlQuery targets;
        targets.addQueryItem(QStringLiteral("state"), QStringLiteral("active"));
        // The parser is given the plain job name, while the selectors and the filter below need it
        // as a quoted literal.
        promGet(r, QStringLiteral("/api/v1/targets"), targets, [r, job = m_settings.job](const QByteArray &b) {
            return take(parseTargets(b, job), r->inputs.targets);
        });
        promVector(r, QStringLiteral("probe_success{job=%1}").arg(job), &Inputs::probeSuccess);
        promVector(r, QStringLiteral("xelo_probe_failed_stage_info{job=%1} == 1").arg(job), &Inputs::failedStages);
        promVector(r, QStringLiteral("xelo_health_check_failed{job=%1} == 1").arg(job), &Inputs::failedChecks);
        promVector(r, QStringLiteral("xelo_enclosure_info{job=%1}").arg(job), &Inputs::info);
        if (m_settings.alertmanager.isSet()) {
            QUrlQuery filter;
            filter.addQueryItem(QStringLiteral("filter"), QStringLiteral("job=%1").arg(job));
            amGet(r, QStringLiteral("/api/v2/alerts"), filter, [r](const QByteArray &b) {
                return take(parseAlerts(b), r->inputs.alerts);
            });
            amGet(r, QStringLiteral("/api/v2/silences"), {}, [r](const QByteArray &b) {
                // Parsed into a local list first, so that active and pending silences are kept and
                // expired ones dropped. On a parse error the list stays empty and the error is
                // passed on.
                QList<Silence> all;
                const QString error = take(parseSilences(b), all);
                for (const Silence &s : all) {
                    if (s.state != QLatin1String("expired"))
                        r->snapshot.silences.append(s);
                }
                return error;
            });
        }
    }

    // Uses a client of its own, so settings can be tried before they are saved without aborting
    // the running poll or changing its endpoint. The callback holds the client, which keeps it
    // alive until the answer is in.
    void testPrometheus(const Settings &settings, std::function<void(QString, bool)> done)
    {
        auto client = std::make_shared<HttpClient>(QStringLiteral("Prometheus"));
        client->setEndpoint(settings.prometheus);
        QUrlQuery targets;
        targets.addQueryItem(QStringLiteral("state"), QStringLiteral("active"));
        client->request("GET", QStringLiteral("/api/v1/targets"), targets, {},
                        [client, job = settings.job, done = std::move(done)](const Answer &a) mutable {
                            if (!a.ok()) {
                                done(a.error, false);
                            } else {
                                const Parsed<QList<Target>> t = parseTargets(a.body, job);
                                if (!t.value)
                                    done(QStringLiteral("Prometheus: %1").arg(t.error), false);
                                else
                                    done(QStringLiteral("Prometheus answered: %1 enclosures").arg(t.value->size()), true);
                            }
                            // The client is released after its callback has returned.
                            QTimer::singleShot(0, [client] {});
                        });
    }

    // Exactly one of the two strings passed to done is meaningful: the new silence's id, or the
    // error. The client is shared with polling, so a stop() while the request is out ends it
    // without calling done.
    void createSilence(const QByteArray &body, std::function<void(QString, QString)> done)
    {
        if (!m_settings.alertmanager.isSet()) {
            done({}, QStringLiteral("Alertmanager: no URL set"));
            return;
        }
        m_alertmanager.request("POST", QStringLiteral("/api/v2/silences"), {}, body,
                               [done = std::move(done)](const Answer &a) {
                                   if (!a.ok()) {
                                       done({}, a.error);
                                       return;
                                   }
                                   const Parsed<QString> id = parseSilenceId(a.body);
                                   done(id.value.value_or(QString()), id.error);
                               });
    }

    // An empty string passed to done means the silence was expired.
    void expireSilence(const QString &id, std::function<void(QString)> done)
    {
        if (!m_settings.alertmanager.isSet()) {
            done(QStringLiteral("Alertmanager: no URL set"));
            return;
        }
        m_alertmanager.request("DELETE", QStringLiteral("/api/v2/silence/%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(id))),
                               {}, {}, [done = std::move(done)](const Answer &a) { done(a.ok() ? QString() : a.error); });
    }

    // Asks the server configured by start(), not one passed in. A failed request and an unreadable
    // answer reach done in the same form, a Parsed without a value.
    void queryRange(const QUrlQuery &query, std::function<void(Parsed<QList<Series>>)> done)
    {
        m_prometheus.request("GET", QStringLiteral("/api/v1/query_range"), query, {},
                             [done = std::move(done)](const Answer &a) {
                                 if (!a.ok())
                                     done(Parsed<QList<Series>>{std::nullopt, a.error});
                                 else
                                     done(parseMatrix(a.body));
                             });
    }

private:
    // Shared by the callbacks of one round. Its address also serves as the round's identity: get()
    // compares it with m_round to recognise late answers.
    struct Round
    {
        Inputs inputs;
        Snapshot snapshot;
        int outstanding = 0;
    };

    // Moves a parsed value into place and returns an empty string, or returns the error and leaves
    // into as it was. This is the result get() expects of its parse functions.
    template<typename T>
    static QString take(Parsed<T> parsed, T &into)
    {
        if (!parsed.value)
            return parsed.error;
        into = std::move(*parsed.value);
        return {};
    }

    void configure(const Settings &settings)
    {
        m_settings = settings;
        // An empty job would make the selectors read job="", which in PromQL matches series
        // without a job label.
        if (m_settings.job.isEmpty())
            m_settings.job = kDefaultJob;
        m_prometheus.setEndpoint(settings.prometheus);
        m_alertmanager.setEndpoint(settings.alertmanager);
    }

    // into points to the member of Inputs that receives the samples, so the four metric queries
    // share one path.
    void promVector(const std::shared_ptr<Round> &r, const QString &promql, QList<Sample> Inputs::*into)
    {
        promGet(r, QStringLiteral("/api/v1/query"), promQuery(promql),
                [r, into](const QByteArray &b) { return take(parseVector(b), r->inputs.*into); });
    }

    void promGet(const std::shared_ptr<Round> &r, const QString &path, const QUrlQuery &query,
                 std::function<QString(const QByteArray &)> parse)
    {
        get(m_prometheus, r, path, query, std::move(parse), &Snapshot::prometheusError);
    }

    void amGet(const std::shared_ptr<Round> &r, const QString &path, const QUrlQuery &query,
               std::function<QString(const QByteArray &)> parse)
    {
        get(m_alertmanager, r, path, query, std::move(parse), &Snapshot::alertmanagerError);
    }

    // Common path of the round's queries; error selects which service's error field a failure goes
    // to. An answer is parsed only if the transfer succeeded, and a failure counts down like a
    // success, so one broken query cannot keep the round open.
    void get(HttpClient &client, const std::shared_ptr<Round> &r, const QString &path, const QUrlQuery &query,
             std::function<QString(const QByteArray &)> parse, QString Snapshot::*error)
    {
        client.request("GET", path, query, {}, [this, r, parse = std::move(parse), error](const Answer &a) {
            if (r != m_round)
                return; // a round ended by stop()
            const QString why = a.ok() ? parse(a.body) : a.error;
            // The first failure per service is kept. If two Prometheus queries fail, the sentence
            // of the one answered first is shown.
            if (!why.isEmpty() && (r->snapshot.*error).isEmpty())
                r->snapshot.*error = why;
            if (--r->outstanding == 0)
                finishRound();
        });
    }

    void finishRound()
    {
        // m_round is cleared before delivery, so the next round can begin. The snapshot goes out
        // even when Prometheus failed: its enclosures are then empty, and prometheusError is what
        // tells this from a job with no targets.
        std::shared_ptr<Round> r = std::exchange(m_round, nullptr);
        // Without Prometheus nothing is known of the fleet: the last good
        // picture is not replaced by an empty one.
        if (r->snapshot.prometheusError.isEmpty())
            r->snapshot.enclosures = deriveFleet(r->inputs);
        r->snapshot.alerts = r->inputs.alerts;
        r->snapshot.at = QDateTime::currentDateTimeUtc();
        if (m_deliver)
            m_deliver(r->snapshot);
    }

    Settings m_settings;
    HttpClient m_prometheus;
    HttpClient m_alertmanager;
    QTimer m_timer;
    std::shared_ptr<Round> m_round;
    std::function<void(const Snapshot &)> m_deliver;
};

// The worker is made without a parent because moveToThread() refuses an object that has one. It is
// therefore deleted through the thread's finished signal, on the thread it lives on.
Poller::Poller(QObject *receiver)
    : m_receiver(receiver)
    , m_worker(new Worker)
{
    m_thread.setObjectName(QStringLiteral("fleet poller"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

Poller::~Poller()
{
    // Blocks until the worker has stopped, so no request is in flight when the event loop is told
    // to quit. Calling this from the worker's own thread would deadlock. The wait() is needed
    // because a QThread must not be destroyed while running.
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->stop(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

namespace {

// Wraps a result callback so it runs on receiver's thread. The receiver
// outlives the poller, whose destructor joins the worker: no callback is made
// after it, and a call already queued is dropped with its receiver.
template<typename... Args>
std::function<void(Args...)> backTo(QObject *receiver, std::function<void(Args...)> fn)
{
    // The arguments are copied into the posted call, since the worker's own values may be gone by
    // the time the receiver's thread runs it.
    return [receiver, fn = std::move(fn)](Args... args) { postTo(receiver, [fn, args...] { fn(args...); }); };
}

} // namespace

void Poller::start(const Settings &settings, std::function<void(const Snapshot &)> onSnapshot, int intervalMs)
{
    // The snapshot travels by value: onSnapshot takes a reference, and one into the worker's Round
    // would not survive the change of thread.
    auto deliver = backTo<Snapshot>(m_receiver, std::function<void(Snapshot)>([fn = std::move(onSnapshot)](Snapshot s) { fn(s); }));
    postTo(m_worker, [w = m_worker, settings, deliver, intervalMs] {
        w->start(settings, [deliver](const Snapshot &s) { deliver(s); }, intervalMs);
    });
}

void Poller::stop()
{
    postTo(m_worker, [w = m_worker] { w->stop(); });
}

// Has no effect while a round is out or before start(); the timer's schedule is not shifted.
void Poller::pollNow()
{
    postTo(m_worker, [w = m_worker] { w->round(); });
}

void Poller::testPrometheus(const Settings &settings, std::function<void(QString, bool)> done)
{
    auto back = backTo<QString, bool>(m_receiver, std::move(done));
    postTo(m_worker, [w = m_worker, settings, back] { w->testPrometheus(settings, back); });
}

void Poller::createSilence(const QList<Matcher> &matchers, const QDateTime &endsAt, const QString &createdBy,
                           const QString &comment, std::function<void(QString, QString)> done)
{
    // The silence begins at the moment of the call, in UTC, not when the worker gets to send it.
    const QByteArray body = silenceBody(matchers, QDateTime::currentDateTimeUtc(), endsAt, createdBy, comment);
    auto back = backTo<QString, QString>(m_receiver, std::move(done));
    postTo(m_worker, [w = m_worker, body, back] { w->createSilence(body, back); });
}

void Poller::expireSilence(const QString &id, std::function<void(QString)> done)
{
    auto back = backTo<QString>(m_receiver, std::move(done));
    postTo(m_worker, [w = m_worker, id, back] { w->expireSilence(id, back); });
}

void Poller::queryRange(const QString &promql, const QDateTime &start, const QDateTime &end, int stepSeconds,
                        std::function<void(Parsed<QList<Series>>)> done)
{
    // Times are sent as whole Unix seconds. A step of 0 or less is raised to 1, as Prometheus
    // rejects a step that is not positive.
    QUrlQuery q = promQuery(promql);
    q.addQueryItem(QStringLiteral("start"), QString::number(start.toSecsSinceEpoch()));
    q.addQueryItem(QStringLiteral("end"), QString::number(end.toSecsSinceEpoch()));
    q.addQueryItem(QStringLiteral("step"), QString::number(std::max(1, stepSeconds)));
    auto back = backTo<Parsed<QList<Series>>>(m_receiver, std::move(done));
    postTo(m_worker, [w = m_worker, q, back] { w->queryRange(q, back); });
}

// One hour gives 3600 / 300 = 12, raised to 15; a day gives 86400 / 300 = 288. The floor applies
// to ranges up to 4500 s.
int stepFor(qint64 rangeSeconds)
{
    return int(std::max<qint64>(15, rangeSeconds / 300));
}

} // namespace Xelo::Fleet
