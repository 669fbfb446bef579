#pragma once

#include "fleet/fleetapi.h"
#include "fleet/fleethttp.h"
#include "fleet/fleetstate.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

// The fleet view's one source of data: Prometheus (the targets of the job and
// the exporter's metrics) and, when set, Alertmanager (the job's alerts and the
// silences). Its HTTP runs on a thread of its own, so the window never waits on
// the network; every result comes back as a copy, through postTo, on the
// receiver's thread.
//
// Threading: the public methods are called on the receiver's (the window's)
// thread; they only post work to the poller's thread. Nothing is shared but
// what postTo hands over.
namespace Xelo::Fleet {

inline constexpr int kPollIntervalMs = 30000;
inline const QString kDefaultJob = QStringLiteral("xelo");

struct Settings
{
    Endpoint prometheus;
    Endpoint alertmanager; // optional
    QString job = kDefaultJob;
};

struct Snapshot
{
    QList<Enclosure> enclosures;
    QList<Alert> alerts;       // the job's, active and silenced
    QList<Silence> silences;   // Alertmanager's, unexpired
    QString prometheusError;   // empty when Prometheus answered every query
    QString alertmanagerError; // empty when it answered or is not set
    bool alertmanagerSet = false;
    QDateTime at;              // when the round ended (UTC)
};

class Poller final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Poller)

public:
    // Results go to receiver's thread; receiver must outlive the poller.
    explicit Poller(QObject *receiver);
    ~Poller() override;

    // Starts a round now and one every intervalMs after; an empty Prometheus
    // URL stops polling.
    void start(const Settings &settings, std::function<void(const Snapshot &)> onSnapshot,
               int intervalMs = kPollIntervalMs);
    void stop();
    void pollNow();

    // "Prometheus answered: N enclosures", or the failure named.
    void testPrometheus(const Settings &settings, std::function<void(QString text, bool ok)> done);
    void createSilence(const QList<Matcher> &matchers, const QDateTime &endsAt, const QString &createdBy,
                       const QString &comment, std::function<void(QString id, QString error)> done);
    void expireSilence(const QString &id, std::function<void(QString error)> done);
    void queryRange(const QString &promql, const QDateTime &start, const QDateTime &end, int stepSeconds,
                    std::function<void(Parsed<QList<Series>>)> done);

private:
    class Worker;
    QObject *m_receiver;
    QThread m_thread;
    Worker *m_worker; // lives on m_thread
};

// PromQL's step for a range: about 300 points, never under 15 s.
int stepFor(qint64 rangeSeconds);

} // namespace Xelo::Fleet
