// The fleet view over a fleet of N enclosures (10,000 by default): a loopback
// server answers every query of the poller as Prometheus and Alertmanager
// would for such a fleet (1 % failing, changing every round), and the window
// takes rounds as the operator's console would. Measured on the UI thread: the
// longest stall (a 2 ms timer's gaps) while rounds land, the filter's time
// for one keystroke, and the process's resident memory. Prints one JSON object.
//
// Usage: QT_QPA_PLATFORM=offscreen xelo-bench-fleet-view [ENCLOSURES] [ROUNDS]
#include "fleetview.h"
#include "form1.h"
#include "messageboxes.h"

#include "config/guiconf.h"
#include "platform/debugoutput.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUrlQuery>

#include <cstdio>

namespace {

QString address(int i)
{
    return QStringLiteral("10.%1.%2.%3").arg(i >> 16 & 255).arg(i >> 8 & 255).arg(i & 255);
}

// What Prometheus and Alertmanager answer for round r: enclosure i fails
// its fan when (i + r) % 100 == 0.
struct Fleet
{
    int size;
    int round = 0;
    // Neighbouring rounds share no failing enclosure: round 0 fails 0, 100, 200 and so on, round 1
    // fails 99, 199, 299. With 10,000 enclosures that is 100 failures in each round, and the whole
    // set of alerts is replaced each time.
    bool failing(int i) const { return (i + round) % 100 == 0; }

    // Chooses the reply by path. A path that is none of the three named ones is taken as an
    // instant query, and a query with an unknown prefix gets a successful but empty vector.
    QByteArray answer(const QByteArray &target) const
    {
        const QUrl url(QString::fromLatin1(target));
        const QString q = QUrlQuery(url).queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded);
        QJsonArray out;
        // The labels come in by value because instance and job are added to them here. Prometheus
        // sends a sample as a pair of time and text, hence the number as a string; the time is the
        // same in all rounds.
        auto sample = [](const QString &instance, QJsonObject labels, const char *value) {
            labels.insert(QStringLiteral("instance"), instance);
            labels.insert(QStringLiteral("job"), QStringLiteral("xelo"));
            return QJsonObject{{QStringLiteral("metric"), labels}, {QStringLiteral("value"), QJsonArray{1.8e9, value}}};
        };
        auto vector = [](const QJsonArray &result) {
            return QJsonDocument(QJsonObject{{"status", "success"},
                                             {"data", QJsonObject{{"resultType", "vector"}, {"result", result}}}})
                .toJson(QJsonDocument::Compact);
        };
        if (url.path() == QLatin1String("/api/v1/targets")) {
            for (int i = 0; i < size; ++i) {
                out.append(QJsonObject{{"labels", QJsonObject{{"instance", address(i)}, {"job", "xelo"}}},
                                       {"health", "up"},
                                       {"lastScrape", "2027-01-03T12:00:00.000Z"},
                                       {"lastError", ""}});
            }
            return QJsonDocument(QJsonObject{{"status", "success"}, {"data", QJsonObject{{"activeTargets", out}}}})
                .toJson(QJsonDocument::Compact);
        }
        if (url.path() == QLatin1String("/api/v2/alerts")) {
            for (int i = 0; i < size; ++i) {
                if (failing(i)) {
                    // The fingerprint is the enclosure's index, so an enclosure that fails again
                    // in a later round brings the same alert identity back. Unlike the Prometheus
                    // replies, this array goes out without a status envelope.
                    out.append(QJsonObject{{"fingerprint", QString::number(i)},
                                           {"labels", QJsonObject{{"alertname", "XeloFanFailed"}, {"instance", address(i)}, {"job", "xelo"}}},
                                           {"annotations", QJsonObject{{"summary", "FAN2 failed"}}},
                                           {"startsAt", "2027-01-03T12:00:00.000Z"},
                                           {"status", QJsonObject{{"state", "active"}, {"silencedBy", QJsonArray{}}}}});
                }
            }
            return QJsonDocument(out).toJson(QJsonDocument::Compact);
        }
        if (url.path() == QLatin1String("/api/v2/silences"))
            return "[]";
        for (int i = 0; i < size; ++i) {
            // Queries are matched by prefix only, so whatever follows the metric name is ignored.
            // The failed check yields samples for failing enclosures alone, while the other two
            // metrics yield one per enclosure.
            if (q.startsWith(QLatin1String("probe_success")))
                out.append(sample(address(i), {}, "1"));
            else if (q.startsWith(QLatin1String("xelo_health_check_failed")) && failing(i))
                out.append(sample(address(i), QJsonObject{{"check", "fan"}}, "1"));
            else if (q.startsWith(QLatin1String("xelo_enclosure_info")))
                out.append(sample(address(i), QJsonObject{{"model", i % 2 ? "XE-4200" : "XE-2400"}, {"serial", "SN"}, {"firmware", "2.1.7"}}, "1"));
        }
        return vector(out);
    }
};

// Reads the VmRSS line of Linux's process status: "VmRSS: 123456 kB" gives 123456. Returns -1
// where the file or the line is absent, which the report then shows as a tiny negative MiB figure.
qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Answers Ok at once without showing anything, since a box waiting for a click would hold up an
// unattended run.
class SilentBoxes final : public XeloForm::BoxPresenter
{
public:
    XeloForm::BoxAnswer present(QWidget *, const XeloForm::BoxRequest &) override { return XeloForm::BoxAnswer::Ok; }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int size = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 6;
    Xelo::Debug::setSink([](const QString &) {});
    QTemporaryDir dir;
    // The console's files, such as IPList.txt, are found by relative name, so an empty working
    // folder keeps the user's own list out of the figures.
    QDir::setCurrent(dir.path());

    // The server runs on its own thread: the poller's answers must not be
    // built on the thread whose stalls are measured.
    Fleet fleet{size};
    QThread serverThread;
    QTcpServer server;
    // The move comes before listen, so the server and the sockets it creates belong to the server
    // thread. Passing the server as the connection's context makes the handler run there too.
    server.moveToThread(&serverThread);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            // One buffer per connection, kept alive by the handler that captures it. A request may
            // arrive in several pieces, so nothing is answered until the blank line that ends the
            // headers.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, buffer, &fleet] {
                *buffer += s->readAll();
                if (!buffer->contains("\r\n\r\n"))
                    return;
                // The target is the second word of the request line: "GET /api/v2/alerts HTTP/1.1"
                // gives "/api/v2/alerts".
                const QByteArray target = buffer->split(' ').value(1);
                const QByteArray body = fleet.answer(target);
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                         + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                // Closes only after the pending reply has been written; the disconnected signal
                // then frees the socket. Each connection thus serves one request.
                s->disconnectFromHost();
                buffer->clear();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    serverThread.start();
    quint16 port = 0;
    // Port 0 lets the system pick a free port. The blocking call needs the server thread already
    // running, and returns once the port is filled in, which the URL below depends on.
    QMetaObject::invokeMethod(&server, [&] {
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
    }, Qt::BlockingQueuedConnection);
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);

    // Taken before the window exists, so growth from here covers the window and its data, but also
    // what the server thread allocates in the same process.
    const qint64 rssStart = residentKiB();
    XeloForm::Form1Options o;
    o.boxes = std::make_shared<SilentBoxes>();
    o.echo = [](const QString &, int) { return Xelo::EchoStatus::TimedOut; };
    XeloForm::Form1 window(std::move(o));
    window.show();

    // The UI thread's stalls: gaps between ticks of a 2 ms timer.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed(), worst = 0;
    bool measuring = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    // A tick can only run when the UI thread returns to its event loop, so a late tick shows how
    // long it was busy. Ticks at 100, 102 and 151 ms give a worst gap of 49; an idle thread still
    // reads about 2.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (measuring)
            worst = std::max(worst, now - last);
        last = now;
    });
    ticker.start(2);

    QJsonArray perRound;
    QJsonObject landed;
    int seen = 0;
    QElapsedTimer roundClock;
    // Runs on the UI thread inside the processEvents calls below. A round that reports a failure
    // counts as landed too, with its text kept in the result.
    QObject::connect(window.fleet, &XeloForm::FleetView::updated, [&](const Xelo::Fleet::Snapshot &s, const QString &failure) {
        landed = QJsonObject{{"enclosures", s.enclosures.size()},
                             {"alerts", s.alerts.size()},
                             {"failure", failure},
                             {"seconds", roundClock.nsecsElapsed() / 1e9},
                             {"rss_mib", residentKiB() / 1024.0}};
        ++seen;
    });

    Xelo::Fleet::Settings settings;
    settings.prometheus.base = QUrl(url);
    settings.alertmanager.base = QUrl(url);
    qint64 worstAll = 0;
    for (int r = 0; r < rounds; ++r) {
        // Set before the poll is started, so that this round's answers carry the new set of
        // failures.
        fleet.round = r;
        worst = 0;
        measuring = true;
        // Without this reset, time spent since the last tick of the previous round would count as
        // a stall of this one.
        last = clock.elapsed();
        roundClock.start();
        const int before = seen;
        // The first round relies on apply to start its poll; later rounds ask the poller directly.
        // The counter is read beforehand, so an update that comes at once is not missed.
        if (r == 0)
            window.fleet->apply(settings, 3600 * 1000);
        else
            window.fleet->poller()->pollNow();
        while (seen == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Let the round's repaint land too.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        measuring = false;
        worstAll = std::max(worstAll, worst);
        // Added only after the settling time, because the repaint that follows the update may
        // cause the longest gap.
        landed.insert(QStringLiteral("worst_stall_ms"), double(worst));
        perRound.append(landed);
    }

    // One keystroke of the filter over the whole fleet, then clearing it.
    QElapsedTimer filterClock;
    filterClock.start();
    window.txtFleetFilter->setText(QStringLiteral("10.0.3"));
    const double filterMs = filterClock.nsecsElapsed() / 1e6;
    filterClock.restart();
    window.txtFleetFilter->clear();
    const double clearMs = filterClock.nsecsElapsed() / 1e6;

    const QJsonObject out{{"enclosures", size},
                          {"rounds", perRound},
                          {"worst_stall_ms", double(worstAll)},
                          {"filter_ms", filterMs},
                          {"filter_clear_ms", clearMs},
                          {"rss_start_mib", rssStart / 1024.0},
                          {"rss_end_mib", residentKiB() / 1024.0}};
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Indented).constData(), stdout);
    window.fleet->apply({});
    // The server is closed on its own thread, which must still be running its event loop, so this
    // comes before quit. The wait then keeps the fleet and the server, both locals used by that
    // thread, alive until it has ended.
    QMetaObject::invokeMethod(&server, [&] { server.close(); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
