/*
 * Drives HttpClient and Poller over real loopback sockets against an HttpPeer, whose callback
 * decides what is written to each socket. The client tests set an Endpoint, send one request
 * through fetch(), which turns the client's callback into a returned Answer, and then check the
 * failure kind, the error text and the request head the peer received. The poller tests collect
 * snapshots or their arrival times from the callback given to start(). Everything runs through the
 * event loop, so each test has to spin it while it waits, and the bounds on time and size are
 * tested with their real values.
 */
#include "fleet/fleethttp.h"
#include "fleet/fleetpoller.h"

#include "fleetfixtures.h"
#include "httppeer.h"
#include "securesmtp.h"

#include <QFile>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <optional>

using namespace Xelo::Fleet;

namespace {

Answer fetch(HttpClient &client, int waitMs = 30000)
{
    std::optional<Answer> got;
    client.request("GET", QStringLiteral("/api/v1/query"), {}, {}, [&](Answer a) { got = std::move(a); });
    if (!QTest::qWaitFor([&] { return got.has_value(); }, waitMs))
        return Answer{Answer::Failure::None, -1, {}, QStringLiteral("the client never called back")};
    return *got;
}

// User, password and CA file keep their defaults; a test that needs them sets them before
// setEndpoint().
Endpoint at(const QUrl &url)
{
    Endpoint e;
    e.base = url;
    return e;
}


} // namespace

// In these tests the peer is declared before the client or poller that talks to it, so it is
// destroyed after it and outlives its connections.
class TestFleetHttp final : public QObject
{
    Q_OBJECT

private slots:
    void answerAndBasicAuth()
    {
        HttpPeer peer([](QTcpSocket *s) { httpAnswer(s, 200, "{}"); });
        HttpClient client(QStringLiteral("Prometheus"));
        Endpoint e = at(peer.url());
        e.user = QStringLiteral("viewer");
        // The colon matters: in Basic authentication the first colon ends the user name, so later
        // ones belong to the password and must arrive unchanged.
        e.password = QStringLiteral("s3cret:with colon");
        client.setEndpoint(e);
        const Answer a = fetch(client);
        QVERIFY2(a.ok(), qPrintable(a.error));
        QCOMPARE(a.body, QByteArray("{}"));
        // The expected value is the Base64 of user, colon and password as one string, so an
        // escaped or cut password would not match.
        QVERIFY(peer.lastHead().contains("Authorization: Basic " + QByteArray("viewer:s3cret:with colon").toBase64()));
        QVERIFY(peer.lastHead().startsWith("GET /api/v1/query HTTP/1.1"));
    }

    void urlPrefixKept()
    {
        HttpPeer peer([](QTcpSocket *s) { httpAnswer(s, 200, "{}"); });
        HttpClient client(QStringLiteral("Prometheus"));
        QUrl base = peer.url();
        // The base ends in a slash and the request path begins with one. The request line below
        // has to show a single slash where they meet.
        base.setPath(QStringLiteral("/prometheus/"));
        client.setEndpoint(at(base));
        QVERIFY(fetch(client).ok());
        QVERIFY(peer.lastHead().startsWith("GET /prometheus/api/v1/query HTTP/1.1"));
    }

    // Each failure is one line that names what went wrong, and never the password.
    void failuresNamed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("401") << 401 << int(Answer::Failure::Unauthorized) << "Prometheus: 401 Unauthorized: check the user and password";
        QTest::newRow("403") << 403 << int(Answer::Failure::Unauthorized) << "Prometheus: 403 Forbidden: check the user and password";
        QTest::newRow("503") << 503 << int(Answer::Failure::Status) << "Prometheus: HTTP 503";
        // A 302 has to come back as a plain Status failure with its number, in the same form as
        // the 503.
        QTest::newRow("redirect not followed") << 302 << int(Answer::Failure::Status) << "Prometheus: HTTP 302";
    }
    void failuresNamed()
    {
        QFETCH(int, status);
        QFETCH(int, failure);
        QFETCH(QString, error);
        // Neither "denied" nor "Whatever" occurs in the expected errors: the text has to come from
        // the status number, not from what the server says.
        HttpPeer peer([status](QTcpSocket *s) { httpAnswer(s, status, "denied", "Whatever"); });
        HttpClient client(QStringLiteral("Prometheus"));
        Endpoint e = at(peer.url());
        e.user = QStringLiteral("viewer");
        e.password = QStringLiteral("hunter2");
        client.setEndpoint(e);
        const Answer a = fetch(client);
        QCOMPARE(int(a.failure), failure);
        QCOMPARE(a.error, error);
        QVERIFY(!a.error.contains(QStringLiteral("hunter2")));
    }

    void refusedConnection()
    {
        // Port 0 lets the system choose a free port. The inner scope then closes the server, so
        // the number is known but its listener is gone when the client connects.
        quint16 port;
        {
            QTcpServer s;
            QVERIFY(s.listen(QHostAddress::LocalHost, 0));
            port = s.serverPort();
        }
        HttpClient client(QStringLiteral("Alertmanager"));
        client.setEndpoint(at(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port))));
        const Answer a = fetch(client);
        QCOMPARE(a.failure, Answer::Failure::Connection);
        QVERIFY2(a.error.startsWith(QStringLiteral("Alertmanager: connection failed:")), qPrintable(a.error));
    }

    // A silent peer and one that trickles a byte at a time for ever are both
    // ended by the request's bound.
    void boundInTime_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::newRow("silent") << false;
        QTest::newRow("trickling") << true;
    }
    void boundInTime()
    {
        QFETCH(bool, trickle);
        HttpPeer peer([trickle](QTcpSocket *s) {
            if (!trickle)
                return;
            // A byte every 200 ms would need 20000 s for the 100000 announced, so the body cannot
            // finish. Data keeps arriving all the while, so a limit on idle time alone would not
            // end this request; only one on the whole request does. The timer is a child of the
            // socket and goes away with it.
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            auto *t = new QTimer(s);
            QObject::connect(t, &QTimer::timeout, s, [s] { s->write("{"); });
            t->start(200);
        });
        HttpClient client(QStringLiteral("Prometheus"));
        client.setEndpoint(at(peer.url()));
        QElapsedTimer clock;
        clock.start();
        // Waits 20 s longer than the client's bound, so that the client's Timeout answer arrives
        // before fetch() gives up.
        const Answer a = fetch(client, kRequestTimeoutMs + 20000);
        QCOMPARE(a.failure, Answer::Failure::Timeout);
        QCOMPARE(a.error, QStringLiteral("Prometheus: no answer within 10 s"));
        // The lower limit allows 100 ms of timer slack below 10 s. The upper one shows that the
        // trickled bytes did not extend the wait.
        QVERIFY2(clock.elapsed() >= 9900 && clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    }

    void boundInBytes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("taken");
        // Written out, so that a moved bound fails here.
        QTest::newRow("at the bound") << qint64(64 * 1024 * 1024) << true;
        // The bound is inclusive: 67108864 bytes are accepted and 67108865 are refused.
        QTest::newRow("one past it") << qint64(64 * 1024 * 1024 + 1) << false;
    }
    void boundInBytes()
    {
        QFETCH(qint64, size);
        QFETCH(bool, taken);
        // The peer's callback holds this array by reference, so it is declared before the peer and
        // outlives it.
        const QByteArray body(size, ' ');
        HttpPeer peer([&body](QTcpSocket *s) { httpAnswer(s, 200, body); });
        HttpClient client(QStringLiteral("Prometheus"));
        client.setEndpoint(at(peer.url()));
        const Answer a = fetch(client);
        QCOMPARE(a.ok(), taken);
        if (taken) {
            QCOMPARE(a.body.size(), size);
        } else {
            QCOMPARE(a.failure, Answer::Failure::TooLarge);
            QCOMPARE(a.error, QStringLiteral("Prometheus: answer larger than 64 MiB"));
        }
    }

    // TLS is always verified: by the CA file given, and for the host named.
    void tlsVerified_data()
    {
        QTest::addColumn<bool>("withCa");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("ok");
        QTest::newRow("CA file, right name") << true << "127.0.0.1" << true;
        // The authority is made afresh for each row, so its certificate can be verified only when
        // its own CA file is given.
        QTest::newRow("no CA file: not trusted") << false << "127.0.0.1" << false;
        QTest::newRow("CA file, another name") << true << "127.0.0.2" << false;
    }
    void tlsVerified()
    {
        QFETCH(bool, withCa);
        QFETCH(QString, host);
        QFETCH(bool, ok);
        TestAuthority authority;
        QVERIFY(authority.make());
        HttpPeer peer([](QTcpSocket *s) { httpAnswer(s, 200, "{}"); }, &authority, QHostAddress::Any);
        HttpClient client(QStringLiteral("Prometheus"));
        Endpoint e = at(peer.url(QStringLiteral("https"), host));
        if (withCa)
            e.caFile = authority.ca();
        client.setEndpoint(e);
        const Answer a = fetch(client);
        QCOMPARE(a.ok(), ok);
        if (!ok) {
            QCOMPARE(a.failure, Answer::Failure::Tls);
            QVERIFY2(a.error.startsWith(QStringLiteral("Prometheus: TLS failed:")), qPrintable(a.error));
        }
    }

    void settingsRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("error");
        QTest::newRow("not http") << "ftp://127.0.0.1:21" << "" << "the URL must be http:// or https://";
        QTest::newRow("no host") << "http://" << "" << "the URL must be http:// or https://";
        QTest::newRow("CA file missing") << "https://127.0.0.1:1" << "/nonexistent/ca.pem" << "CA file /nonexistent/ca.pem not read";
        QTest::newRow("CA file without PEM") << "https://127.0.0.1:1" << QStringLiteral(XELO_FIXTURES "/fleet/range.json")
                                             << "holds no PEM certificate";
    }
    void settingsRefused()
    {
        QFETCH(QString, url);
        QFETCH(QString, caFile);
        QFETCH(QString, error);
        HttpClient client(QStringLiteral("Prometheus"));
        Endpoint e = at(QUrl(url));
        e.caFile = caFile;
        client.setEndpoint(e);
        const Answer a = fetch(client);
        // No peer is running here. Failure::Setting, rather than Connection or Tls, shows that the
        // setting itself was reported and not the outcome of a connection.
        QCOMPARE(a.failure, Answer::Failure::Setting);
        QVERIFY2(a.error.contains(error), qPrintable(a.error));
    }

    // The poller's round against recorded answers; a Prometheus that then
    // fails leaves the last picture and names the failure.
    void pollerOverRecordedAnswers()
    {
        bool failing = false;
        // The callback needs the peer to read the request head, but the peer is constructed from
        // the callback. The pointer is filled in right after construction, before the event loop
        // can deliver a request.
        HttpPeer *peerPtr = nullptr;
        HttpPeer peer([&](QTcpSocket *s) {
            if (failing) {
                httpAnswer(s, 500, "down", "Internal Server Error");
                return;
            }
            // The second word of the request line is the path with its query, and it selects the
            // recording. A request without a recording gets a 400, which would show up in the
            // snapshot's error texts. Prometheus and Alertmanager share this peer and are told
            // apart by path alone.
            const QByteArray answer = recordedFleetAnswer(peerPtr->lastHead().split(' ').value(1));
            if (answer.isEmpty())
                httpAnswer(s, 400, "unknown");
            else
                httpAnswer(s, 200, answer);
        });
        peerPtr = &peer;

        QObject receiver;
        Poller poller(&receiver);
        QList<Snapshot> got;
        Settings settings;
        settings.prometheus = at(peer.url());
        settings.alertmanager = at(peer.url());
        // An interval of an hour keeps the timer out of the test, so the second snapshot can come
        // only from pollNow().
        poller.start(settings, [&](const Snapshot &s) { got.append(s); }, 3600 * 1000);
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 1, 20000);
        QVERIFY2(got[0].prometheusError.isEmpty(), qPrintable(got[0].prometheusError));
        QVERIFY2(got[0].alertmanagerError.isEmpty(), qPrintable(got[0].alertmanagerError));
        QCOMPARE(got[0].enclosures.size(), 6);
        QCOMPARE(got[0].enclosures[1].state, Enclosure::State::Alerting);
        QCOMPARE(got[0].silences.size(), 1);
        QVERIFY(got[0].alertmanagerSet);
        QVERIFY(!got[0].alerts.isEmpty());

        failing = true;
        poller.pollNow();
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 2, 20000);
        QCOMPARE(got[1].prometheusError, QStringLiteral("Prometheus: HTTP 500"));
        QCOMPARE(got[1].alertmanagerError, QStringLiteral("Alertmanager: HTTP 500"));
        QVERIFY(got[1].enclosures.isEmpty()); // the window keeps the last picture it had

        // The test button's texts.
        failing = false;
        std::optional<QPair<QString, bool>> tested;
        poller.testPrometheus(settings, [&](QString text, bool ok) { tested = qMakePair(text, ok); });
        QTRY_VERIFY_WITH_TIMEOUT(tested.has_value(), 20000);
        QCOMPARE(tested->first, QStringLiteral("Prometheus answered: 6 enclosures"));
        QVERIFY(tested->second);
    }

    // The default interval, by using it: a round at start, the next about
    // 30 s later, within the minute the fleet view promises.
    void pollerRoundsAtTheDefaultInterval()
    {
        // Every request gets the same fixture, whatever it asked for. Only the arrival of the
        // snapshots counts here, not what is in them.
        HttpPeer peer([](QTcpSocket *s) { httpAnswer(s, 200, fleetFixture("targets")); });
        QObject receiver;
        Poller poller(&receiver);
        Settings settings;
        settings.prometheus = at(peer.url());
        QList<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        // No interval is passed, so the default argument of start() is what gets measured.
        poller.start(settings, [&](const Snapshot &) { arrivals.append(clock.elapsed()); });
        QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 2, 90000);
        const qint64 gap = arrivals[1] - arrivals[0];
        // The gap runs from one snapshot to the next, so the time a round takes can shift it
        // either way; hence the 10 % allowed below the interval.
        QVERIFY2(gap >= kPollIntervalMs * 9 / 10 && gap < 60000, qPrintable(QString::number(gap)));
    }

    void stepForRange_data()
    {
        QTest::addColumn<qint64>("range");
        QTest::addColumn<int>("step");
        QTest::newRow("an hour") << qint64(3600) << 15;
        // The longer steps are the range divided by 300: 86400 / 300 = 288 and 604800 / 300 =
        // 2016. For an hour that would be 12, but 15 is expected, so short ranges do not go that
        // fine.
        QTest::newRow("a day") << qint64(86400) << 288;
        QTest::newRow("a week") << qint64(7 * 86400) << 2016;
    }
    void stepForRange()
    {
        QFETCH(qint64, range);
        QFETCH(int, step);
        QCOMPARE(stepFor(range), step);
    }
};

// Runs under a QCoreApplication, which provides the event loop for sockets and timers without
// needing a display.
QTEST_GUILESS_MAIN(TestFleetHttp)
#include "tst_fleethttp.moc"
