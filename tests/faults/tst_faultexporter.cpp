#include "exportertest.h"
#include "httpclient.h"
#include "servedexporter.h"
#include "simrunner.h"
#include "serverauth.h"
#include "serverprivate.h"
#include "serversession.h"
#include "webconfig.h"

#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QUdpSocket>
#include <atomic>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>
#include <vector>

using namespace ServedExporter;

namespace {

// A healthy enclosure at 127.0.0.2 and the exporter, with its password, in front of it.
bool startBehindHealthyEnclosure(SimRunner &sim, Served &s)
{
    sim.setScenario(QStringLiteral("127.0.0.2"), SimRunner::healthyScenario());
    if (!sim.start())
        return false;
    s.config.cliPort = sim.port();
    s.config.probe.password = QStringLiteral("57362655");
    return s.start();
}

} // namespace

// Hostile HTTP clients against the exporter's front, each bounded in count
// and time, on loopback only.
class TestFaultExporter final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    // Every client that holds a connection without finishing its request is
    // closed; one that sends its request a byte at a time within the bound
    // gets its answer.
    void slowClients_data()
    {
        QTest::addColumn<QString>("client");
        QTest::addColumn<int>("status"); // 0: closed without an answer
        QTest::addColumn<QString>("counted"); // the http error counted, if any
        // This name matches no branch in slowClients, so the client connects and sends nothing.
        QTest::newRow("silent") << "silent" << 0 << "head_timeout";
        QTest::newRow("trickling head") << "trickle" << 0 << "head_timeout";
        // The request is complete and answered; the connection is then closed by the idle bound,
        // which counts no error.
        QTest::newRow("idle after a request") << "idle" << 200 << "";
        QTest::newRow("one byte per segment") << "bytewise" << 200 << "";
        QTest::newRow("resetting mid-head") << "reset" << 0 << "";
    }
    void slowClients()
    {
        QFETCH(QString, client);
        QFETCH(int, status);
        QFETCH(QString, counted);
        Served s;
        // Both bounds are short so that the exporter's close falls within the kWaitMs the test
        // waits for it.
        s.config.http.headTimeoutMs = kShortMs;
        s.config.http.idleTimeoutMs = kShortMs;
        QVERIFY(s.start());
        QTcpSocket c;
        QVERIFY(HttpClient::connectFrom(c, s.port()));
        const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (client == "reset") {
            c.write("GET /metrics HTTP/1.1\r\nX-Half:");
            // The half head must be on its way before abort(), which discards unsent data.
            QVERIFY(c.waitForBytesWritten(kWaitMs));
            // Linger switched on with zero seconds makes the close send a reset instead of an
            // orderly end.
            const linger hard{1, 0};
            ::setsockopt(int(c.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            c.abort();
        } else if (client == "trickle") {
            // The request line is complete, but the X bytes that follow never end in a line break,
            // so the head stays unfinished however many arrive.
            c.write("GET /metrics HTTP/1.1\r\n");
            // A byte every 50 ms, at most 200 of them: far past the bound.
            for (int i = 0; i < 200 && c.state() == QAbstractSocket::ConnectedState; ++i) {
                c.write("X");
                c.waitForBytesWritten(kWaitMs);
                // Paces the bytes and lets the socket notice the exporter's close, which ends the
                // loop through state().
                c.waitForReadyRead(50);
            }
        } else if (client == "idle" || client == "bytewise") {
            for (const char b : request) {
                c.write(&b, 1);
                c.flush();
                if (client == "bytewise")
                    c.waitForReadyRead(1); // a segment of its own each
            }
            const auto a = HttpClient::readAnswer(c, kWaitMs);
            QCOMPARE(a.status, 200);
            // The connection that asks is itself counted, hence 1.
            QVERIFY(a.body.contains("xelo_exporter_http_connections 1"));
        }
        QVERIFY(HttpClient::closedWithin(c, kWaitMs));
        if (!counted.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains(QStringLiteral("xelo_exporter_http_errors_total{reason=\"%1\"} 1").arg(counted)), kWaitMs);
        // The line break after 0 pins the whole value. Since a request over HTTP would count
        // itself, s.metrics() has to read the text without opening a connection.
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_http_connections 0\n"), kWaitMs);
        Q_UNUSED(status);
    }

    void requestLimits_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("counted");
        // The 150 fields come to 1390 bytes, far below the 8192 allowed, so this row meets the
        // limit on the number of fields and not the one on size.
        QByteArray many;
        for (int i = 0; i < 150; ++i)
            many += "X-" + QByteArray::number(i) + ": v\r\n";
        QTest::newRow("header too large") << QByteArray("GET /metrics HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n")
                                          << QByteArray() << 431 << "header_too_large";
        QTest::newRow("too many fields") << QByteArray("GET /metrics HTTP/1.1\r\n" + many) << QByteArray() << 431
                                         << "too_many_headers";
        QTest::newRow("body on GET") << QByteArray("GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n") << QByteArray("hello")
                                     << 400 << "bad_request";
        QTest::newRow("webhook body too large")
            << QByteArray("POST /alertmanager HTTP/1.1\r\nContent-Length: 3000\r\n") << QByteArray(3000, ' ') << 413
            << "body_too_large";
        // The chunk size bb8 is hexadecimal for 3000. No Content-Length announces the total, so
        // the limit of 2000 has to be applied to the body as it arrives.
        QTest::newRow("streamed webhook body too large")
            << QByteArray("POST /alertmanager HTTP/1.1\r\nTransfer-Encoding: chunked\r\n")
            << QByteArray("bb8\r\n" + QByteArray(3000, ' ') + "\r\n0\r\n\r\n") << 413 << "body_too_large";
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n") << QByteArray() << 400 << "bad_request";
        // This request and the next are well formed, so they are refused without counting an HTTP
        // error.
        QTest::newRow("unknown path") << QByteArray("GET /nothing HTTP/1.1\r\n") << QByteArray() << 404 << "";
        QTest::newRow("wrong method") << QByteArray("DELETE /metrics HTTP/1.1\r\n") << QByteArray() << 405 << "";
    }
    void requestLimits()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, counted);
        Served s;
        s.config.http.maxHeaderBytes = 8192;
        s.config.http.maxBodyBytes = 2000;
        s.config.snmpReceiver = QStringLiteral("127.0.0.1");
        QVERIFY(s.start());
        QTcpSocket c;
        QVERIFY(HttpClient::connectFrom(c, s.port()));
        // The rows leave their head open; the Host field and the blank line that ends it are added
        // here.
        c.write(head + "Host: 127.0.0.1\r\n\r\n" + body);
        const auto a = HttpClient::readAnswer(c, kWaitMs);
        QCOMPARE(a.status, status);
        if (!counted.isEmpty())
            QVERIFY(s.metrics().contains(QStringLiteral("xelo_exporter_http_errors_total{reason=\"%1\"} 1").arg(counted)));
        // After a 404 or 405 the connection may stay open, so a close is required only for the
        // other rows.
        if (status != 404 && status != 405)
            QVERIFY(HttpClient::closedWithin(c, kWaitMs));
    }

    // A stream of header fields that never ends is cut off at the head's
    // byte bound: the server reads a bounded amount and closes.
    void headerFlood()
    {
        Served s;
        QVERIFY(s.start());
        QTcpSocket c;
        QVERIFY(HttpClient::connectFrom(c, s.port()));
        c.write("GET /metrics HTTP/1.1\r\n");
        qint64 sent = 0;
        // At most 10^5 fields (1.3 MB), far past the 16 KiB bound.
        for (int i = 0; i < 100000 && c.state() == QAbstractSocket::ConnectedState; ++i) {
            sent += c.write("X-Flood-" + QByteArray::number(i) + ": v\r\n");
            // No event loop runs here, so this wait sends the buffered fields and lets the socket
            // see that it was closed.
            if (i % 1000 == 0)
                c.waitForBytesWritten(kWaitMs);
        }
        const auto a = HttpClient::readAnswer(c, kWaitMs);
        // Closing a socket with unread input can send a reset that destroys the answer on its way,
        // so a bare close counts too. The counter below shows the reason in either case.
        QVERIFY2(a.status == 431 || a.closed, a.headers.constData());
        QVERIFY(HttpClient::closedWithin(c, kWaitMs));
        QVERIFY(s.metrics().contains("xelo_exporter_http_errors_total{reason=\"header_too_large\"} 1"));
    }

    // Past the caps a connection is closed at once; another address still
    // gets in while one address is at its cap.
    void connectionCaps()
    {
        Served s;
        s.config.maxConnections = 4;
        s.config.maxConnectionsPerAddress = 2;
        QVERIFY(s.start());
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (const char *from : {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
            held.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(HttpClient::connectFrom(*held.back(), s.port(), QHostAddress(QString::fromLatin1(from))));
        }
        // All four must be counted before the extra clients connect, or one of those could take a
        // free place.
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_http_connections 4\n"), kWaitMs);
        QTcpSocket third, fifth;
        // Both caps are reached for this client, yet per_address is the expected reason, so that
        // check has to come before the total.
        QVERIFY(HttpClient::connectFrom(third, s.port(), QHostAddress("127.0.0.1")));
        QVERIFY(HttpClient::closedWithin(third, kWaitMs));
        // A new address is below its own cap, so only the total can refuse it.
        QVERIFY(HttpClient::connectFrom(fifth, s.port(), QHostAddress("127.0.0.4")));
        QVERIFY(HttpClient::closedWithin(fifth, kWaitMs));
        QVERIFY(s.metrics().contains("xelo_exporter_http_connections_refused_total{reason=\"per_address\"} 1"));
        QVERIFY(s.metrics().contains("xelo_exporter_http_connections_refused_total{reason=\"limit\"} 1"));
        // Destroying the sockets closes them, which must free their places for the request at the
        // end.
        held.clear();
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_http_connections 0\n"), kWaitMs);
        QCOMPARE(HttpClient::get(s.port(), "/metrics").status, 200);
    }

    // Idle and trickling connections cost the endpoints nothing: with a few
    // hundred held, /metrics and /probe still answer.
    void endpointsAnswerWhileConnectionsAreHeld()
    {
        SimRunner sim;
        Served s;
        QVERIFY(startBehindHealthyEnclosure(sim, s));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 300; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(HttpClient::connectFrom(*held.back(), s.port(), QHostAddress(QStringLiteral("127.0.1.%1").arg(i % 200 + 1))));
            if (i % 2 == 0)
                held.back()->write("GET /metrics HTTP/1.1\r\nX-Slow: ");
        }
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_http_connections 300\n"), kWaitMs);
        QCOMPARE(HttpClient::get(s.port(), "/metrics").status, 200);
        const auto probe = HttpClient::get(s.port(), "/probe?target=127.0.0.2", {}, kWaitMs);
        QVERIFY2(probe.body.contains("\nprobe_success 1\n"), probe.body.constData());
    }

    // A password with NUL in it never logs in, whatever follows the NUL;
    // the password alone still does.
    void passwordWithNul_data()
    {
        QTest::addColumn<QByteArray>("credentials");
        QTest::addColumn<int>("status");
        QTest::newRow("the password") << QByteArray("prometheus:s3cret") << 200;
        QTest::newRow("NUL and junk after it") << QByteArray("prometheus:s3cret\0junk", 22) << 401;
        QTest::newRow("NUL at its end") << QByteArray("prometheus:s3cret\0", 18) << 401;
        QTest::newRow("NUL before it") << QByteArray("prometheus:\0s3cret", 18) << 401;
    }
    void passwordWithNul()
    {
        QFETCH(QByteArray, credentials);
        QFETCH(int, status);
        Served s;
        s.config.web.users = {{"prometheus", bcrypt("s3cret").toStdString()}};
        QVERIFY(s.start());
        const auto a = HttpClient::get(s.port(), "/metrics", "Authorization: Basic " + credentials.toBase64() + "\r\n", kWaitMs);
        QCOMPARE(a.status, status);
    }

    // An unknown user takes the way of a known one with a wrong password:
    // the bcrypt check, against a hash at the users' cost, so that the time
    // of the refusal does not tell which names exist.
    void unknownUserIsChecked_data()
    {
        QTest::addColumn<QByteArray>("credentials");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<bool>("granted");
        const int check = int(Authenticator::Verdict::NeedsCheck);
        QTest::newRow("known user") << QByteArray("prometheus:s3cret") << check << true;
        QTest::newRow("known user, wrong password") << QByteArray("prometheus:other") << check << false;
        QTest::newRow("unknown user") << QByteArray("nobody:s3cret") << check << false;
        QTest::newRow("unknown user, empty password") << QByteArray("nobody:") << check << false;
        QTest::newRow("no colon") << QByteArray("prometheus") << int(Authenticator::Verdict::Denied) << false;
    }
    void unknownUserIsChecked()
    {
        QFETCH(QByteArray, credentials);
        QFETCH(int, verdict);
        QFETCH(bool, granted);
        Authenticator auth({{"prometheus", bcrypt("s3cret", 5).toStdString()}, {"other", bcrypt("x").toStdString()}});
        const std::string header = "Basic " + credentials.toBase64().toStdString();
        QCOMPARE(int(auth.quick(header)), verdict);
        QCOMPARE(auth.check(header), granted);
        // The users' highest cost, and no password of the test matches it.
        QVERIFY(auth.unknownUserHash().rfind("$2b$05$", 0) == 0);
        QVERIFY(!passwordMatches(credentials.mid(credentials.indexOf(':') + 1).toStdString(), auth.unknownUserHash()));
    }

    // A flood of wrong passwords from one address is answered 401 or 429 at
    // once, never queued, and a credential not yet verified from another
    // address logs in meanwhile.
    void wrongPasswordFlood()
    {
        Served s;
        s.config.web.users = {{"prometheus", bcrypt("s3cret", 6).toStdString()}};
        QVERIFY(s.start());
        const auto request = [](const QByteArray &credentials) {
            return "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + credentials.toBase64() + "\r\n\r\n";
        };
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 100; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(HttpClient::connectFrom(*flood.back(), s.port(), QHostAddress("127.0.0.1")));
            flood.back()->write(request("prometheus:wrong" + QByteArray::number(i)));
            flood.back()->flush();
        }
        QTcpSocket good;
        QVERIFY(HttpClient::connectFrom(good, s.port(), QHostAddress("127.0.0.2")));
        good.write(request("prometheus:s3cret"));
        QCOMPARE(HttpClient::readAnswer(good, kWaitMs).status, 200);
        int limited = 0;
        for (auto &c : flood) {
            const auto a = HttpClient::readAnswer(*c, kWaitMs);
            QVERIFY2(a.status == 401 || a.status == 429, qPrintable(QString::number(a.status)));
            limited += a.status == 429;
        }
        QVERIFY(limited > 0);
        QVERIFY(s.metrics().contains(QStringLiteral("xelo_exporter_http_errors_total{reason=\"auth_limited\"} %1").arg(limited)));
    }

    // An address gets kMaxFailedChecksPerSource wrong passwords checked; past
    // that 429 for the window, even for the right one, while another
    // address still logs in.
    void failedLoginsPerAddress()
    {
        Served s;
        s.config.web.users = {{"prometheus", bcrypt("s3cret").toStdString()}};
        QVERIFY(s.start());
        const auto from = [&](const char *address, const QByteArray &credentials) {
            QTcpSocket c;
            if (!HttpClient::connectFrom(c, s.port(), QHostAddress(QString::fromLatin1(address))))
                return HttpClient::Answer{};
            c.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + credentials.toBase64() + "\r\n\r\n");
            return HttpClient::readAnswer(c, kWaitMs);
        };
        for (int i = 0; i < kMaxFailedChecksPerSource; ++i)
            QCOMPARE(from("127.0.0.3", "prometheus:wrong").status, 401);
        const auto refused = from("127.0.0.3", "prometheus:wrong");
        QCOMPARE(refused.status, 429);
        QVERIFY(refused.headers.contains("Retry-After: 60"));
        QCOMPARE(from("127.0.0.3", "prometheus:s3cret").status, 429);
        QCOMPARE(from("127.0.0.4", "prometheus:wrong").status, 401);
        QCOMPARE(from("127.0.0.4", "prometheus:s3cret").status, 200);
    }

    // A TLS connection holds no TLS state until its first byte, so idle ones
    // do not count against the handshakes in progress; past
    // kMaxTlsHandshakes a connection that starts one is closed at once, and
    // one that ends frees its place.
    void tlsHandshakesInProgress()
    {
        QTemporaryDir dir;
        QVERIFY(makeCertificates(dir.path()));
        QString error;
        const auto web = readWebConfig(writeFile(dir, "web.yml", "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"), &error);
        QVERIFY2(web, qPrintable(error));
        Served s;
        s.config.web = *web;
        QVERIFY(s.start());
        const auto connect = [&](std::vector<std::unique_ptr<QTcpSocket>> &to, int n, const QByteArray &first) {
            for (int i = 0; i < n; ++i) {
                to.push_back(std::make_unique<QTcpSocket>());
                if (!HttpClient::connectFrom(*to.back(), s.port(), QHostAddress(QStringLiteral("127.0.2.%1").arg(i % 200 + 1))))
                    return false;
                to.back()->write(first);
                to.back()->flush();
            }
            return true;
        };
        std::vector<std::unique_ptr<QTcpSocket>> idle, started;
        QVERIFY(connect(idle, kMaxTlsHandshakes, {}));
        // The first byte of a ClientHello, and nothing more.
        QVERIFY(connect(started, kMaxTlsHandshakes + 1, "\x16"));
        const QString refused = "xelo_exporter_http_connections_refused_total{reason=\"tls_handshakes\"} ";
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains(refused + "1\n"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains(QStringLiteral("xelo_exporter_http_connections %1\n").arg(2 * kMaxTlsHandshakes)), kWaitMs);
        for (const auto &c : idle)
            QCOMPARE(c->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(curlStatus({"--cacert", "ca.pem", QStringLiteral("https://127.0.0.1:%1/metrics").arg(s.port())}, dir.path()), 0);
        QVERIFY(s.metrics().contains(refused + "2\n"));
        // One handshake given up makes room for a client's.
        const auto closedByServer = [](QTcpSocket &c) {
            char b = 0;
            return ::recv(int(c.socketDescriptor()), &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        };
        for (auto &c : started)
            if (!closedByServer(*c)) {
                c->abort();
                break;
            }
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains(QStringLiteral("xelo_exporter_http_connections %1\n").arg(2 * kMaxTlsHandshakes - 1)), kWaitMs);
        QCOMPARE(curlStatus({"--cacert", "ca.pem", QStringLiteral("https://127.0.0.1:%1/metrics").arg(s.port())}, dir.path()), 200);
    }

    // Requests sent in one go are answered one at a time, in order, up to
    // kMaxPipelinedRequests in a row; the answer to the last of those closes
    // the connection.
    void pipelinedRequests_data()
    {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("answered");
        QTest::addColumn<bool>("closed");
        QTest::newRow("two") << 2 << 2 << false;
        QTest::newRow("at the bound") << kMaxPipelinedRequests << kMaxPipelinedRequests << false;
        QTest::newRow("one past") << kMaxPipelinedRequests + 1 << kMaxPipelinedRequests << true;
        QTest::newRow("thousands") << 2000 << kMaxPipelinedRequests << true;
    }
    void pipelinedRequests()
    {
        QFETCH(int, sent);
        QFETCH(int, answered);
        QFETCH(bool, closed);
        Served s;
        QVERIFY(s.start());
        QTcpSocket c;
        QVERIFY(HttpClient::connectFrom(c, s.port()));
        QByteArray burst;
        for (int i = 0; i < sent; ++i)
            burst += "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        c.write(burst);
        c.flush();
        QByteArray got;
        const auto answers = [&] { return int(got.count("HTTP/1.1 200 OK\r\n")); };
        QDeadlineTimer deadline(kWaitMs);
        while (answers() < answered && c.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            c.waitForReadyRead(100);
            got += c.readAll();
        }
        QCOMPARE(answers(), answered);
        if (closed) {
            QVERIFY(HttpClient::closedWithin(c, kWaitMs));
            got += c.readAll();
            QCOMPARE(answers(), answered);
            QVERIFY(s.metrics().contains("xelo_exporter_http_errors_total{reason=\"pipelined\"} 1\n"));
        } else {
            c.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            QCOMPARE(HttpClient::readAnswer(c, kWaitMs).status, 200);
        }
    }

    // Clients that pipeline thousands of requests and never read leave the
    // front answering: a legitimate client's /metrics and /probe, and new
    // connections, each get their answer; every attacker is cut off.
    void endpointsAnswerWhilePipelining()
    {
        SimRunner sim;
        Served s;
        QVERIFY(startBehindHealthyEnclosure(sim, s));
        QByteArray burst;
        for (int i = 0; i < 2000; ++i)
            burst += "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> attackers;
        for (int i = 0; i < 20; ++i) {
            attackers.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(HttpClient::connectFrom(*attackers.back(), s.port(), QHostAddress(QStringLiteral("127.0.3.%1").arg(i + 1))));
            attackers.back()->write(burst);
            attackers.back()->flush();
        }
        QCOMPARE(HttpClient::get(s.port(), "/metrics", {}, kWaitMs).status, 200);
        const auto probe = HttpClient::get(s.port(), "/probe?target=127.0.0.2", {}, kWaitMs);
        QVERIFY2(probe.body.contains("\nprobe_success 1\n"), probe.body.constData());
        std::vector<std::unique_ptr<QTcpSocket>> fresh;
        for (int i = 0; i < 50; ++i) {
            fresh.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(HttpClient::connectFrom(*fresh.back(), s.port()));
            fresh.back()->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
        for (auto &c : fresh)
            QCOMPARE(HttpClient::readAnswer(*c, kWaitMs).status, 200);
        for (auto &c : attackers) {
            QByteArray got;
            QDeadlineTimer deadline(kWaitMs);
            while (c->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
                c->waitForReadyRead(100);
                got += c->readAll();
            }
            got += c->readAll();
            QVERIFY2(got.count("HTTP/1.1 200 OK\r\n") <= kMaxPipelinedRequests, qPrintable(QString::number(got.count("HTTP/1.1 200 OK\r\n"))));
            QCOMPARE(c->state(), QAbstractSocket::UnconnectedState);
        }
    }

    // --- targets, names, traps and TLS versions ---------------------------------

    // A target with a line end after it is no target: the allow-list's
    // pattern must not take its end for the end of the text.
    void targetWithLineEnd_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("address, LF") << QByteArray("127.0.0.2%0a");
        QTest::newRow("address, CR LF") << QByteArray("127.0.0.2%0d%0a");
        QTest::newRow("address, two LF") << QByteArray("127.0.0.2%0a%0a");
        QTest::newRow("listed name, LF") << QByteArray("enclosure1.example%0a");
        QTest::newRow("address, LF, then the port") << QByteArray("127.0.0.2%0a&port=23");
    }
    void targetWithLineEnd()
    {
        QFETCH(QByteArray, query);
        QTemporaryDir dir;
        Served s;
        QString error;
        QVERIFY(s.config.allowed.addListFile(writeFile(dir, "IPList.txt", "enclosure1.example"), &error));
        auto echoes = std::make_shared<std::atomic<int>>(0);
        s.config.probe.echo = [echoes](const QString &, int) {
            ++*echoes;
            return EchoStatus::Success;
        };
        QVERIFY(s.start());
        const auto a = HttpClient::get(s.port(), "/probe?target=" + query, {}, kWaitMs);
        QCOMPARE(a.status, 400);
        QCOMPARE(echoes->load(), 0);
        QVERIFY(s.metrics().contains("xelo_exporter_probes_total{outcome=\"bad_request\"} 1"));
    }

    // A listed name is resolved at each probe; with ranges given, the address
    // it resolves to must lie in one (or be listed) before the password goes
    // there. "localhost" is resolved by the system's own resolver
    // (/etc/hosts) to 127.0.0.1.
    void listedNameResolvingOutsideTheRanges_data()
    {
        QTest::addColumn<QString>("cidr"); // empty: none
        QTest::addColumn<QByteArray>("listed");
        QTest::addColumn<int>("status");
        QTest::newRow("outside the ranges") << "127.0.0.2/31" << QByteArray("localhost") << 403;
        QTest::newRow("inside a range") << "127.0.0.0/31" << QByteArray("localhost") << 200;
        QTest::newRow("a listed address") << "127.0.0.2/31" << QByteArray("localhost,127.0.0.1") << 200;
        QTest::newRow("no ranges: the resolver is trusted") << "" << QByteArray("localhost") << 200;
    }
    void listedNameResolvingOutsideTheRanges()
    {
        QFETCH(QString, cidr);
        QFETCH(QByteArray, listed);
        QFETCH(int, status);
        if (!resolvesToLoopback("localhost"))
            QSKIP("this system does not resolve localhost to 127.0.0.1");
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.1"), SimRunner::healthyScenario());
        QVERIFY(sim.start());
        QTemporaryDir dir;
        Served s;
        s.config.cliPort = sim.port();
        s.config.probe.password = QStringLiteral("57362655");
        s.config.allowed = AllowList();
        QString error;
        QVERIFY(s.config.allowed.addListFile(writeFile(dir, "IPList.txt", listed), &error));
        if (!cidr.isEmpty())
            QVERIFY(s.config.allowed.addCidr(cidr));
        auto echoes = std::make_shared<std::atomic<int>>(0);
        s.config.probe.echo = [echoes](const QString &, int) {
            ++*echoes;
            return EchoStatus::Success;
        };
        QVERIFY(s.start());
        const auto a = HttpClient::get(s.port(), "/probe?target=localhost", {}, kWaitMs);
        QCOMPARE(a.status, status);
        if (status == 200) {
            QVERIFY2(a.body.contains("\nprobe_success 1\n"), a.body.constData());
            return;
        }
        QVERIFY(a.body.contains("outside the allowed ranges"));
        QCOMPARE(echoes->load(), 0);
        QVERIFY(!sim.log().contains(QStringLiteral("accepted")));
        QVERIFY(s.metrics().contains("xelo_exporter_probes_total{outcome=\"forbidden\"} 1"));
    }

    // Nothing listens at the trap receiver: a trap is never acknowledged, so
    // the exporter cannot see that and says "sent", not delivered; what it
    // could not send at all is counted as not sent.
    void webhookWithoutAReceiver_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("counted");
        QTest::newRow("nothing listens") << "127.0.0.1" << 200 << QByteArray("traps sent: 2 (")
                                         << QByteArray("xelo_exporter_traps_total{result=\"sent\"} 2");
        QTest::newRow("not an address") << "no-such-host.invalid" << 500 << QByteArray("traps sent: 0, not sent: 2 (")
                                        << QByteArray("xelo_exporter_traps_total{result=\"failed\"} 2");
    }
    void webhookWithoutAReceiver()
    {
        QFETCH(QString, receiver);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, counted);
        QUdpSocket closed; // a port that was free, now closed again
        QVERIFY(closed.bind(QHostAddress::LocalHost, 0));
        const quint16 port = closed.localPort();
        closed.close();
        Served s;
        s.config.snmpReceiver = receiver;
        s.config.snmpPort = port;
        QVERIFY(s.start());
        const QByteArray body = R"({"alerts":[{"status":"firing","annotations":{"summary":"a"}},)"
                                R"({"status":"firing","annotations":{"summary":"b"}}]})";
        QTcpSocket c;
        QVERIFY(HttpClient::connectFrom(c, s.port()));
        c.write("POST /alertmanager HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        const auto a = HttpClient::readAnswer(c, kWaitMs);
        QCOMPARE(a.status, status);
        QVERIFY2(a.body.startsWith(answer), a.body.constData());
        QVERIFY2(a.body.contains("not known to be delivered: SNMP traps are not acknowledged"), a.body.constData());
        QVERIFY(s.metrics().contains(QString::fromLatin1(counted)));
    }

    // TLS 1.0 and 1.1 are refused by this system's OpenSSL in the handshake,
    // so a file asking for them is refused at start; what a file can ask
    // for, a real client gets: TLS 1.2, and a TLS 1.1 client a protocol
    // version alert.
    void tlsVersionsBelowTwelve_data()
    {
        QTest::addColumn<QByteArray>("versions");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("min_version TLS10") << QByteArray("  min_version: TLS10\n") << false;
        QTest::newRow("min_version TLS11") << QByteArray("  min_version: TLS11\n") << false;
        QTest::newRow("TLS10 to TLS11") << QByteArray("  min_version: TLS10\n  max_version: TLS11\n") << false;
        QTest::newRow("max_version TLS11") << QByteArray("  max_version: TLS11\n") << false;
        QTest::newRow("min_version TLS12") << QByteArray("  min_version: TLS12\n") << true;
    }
    void tlsVersionsBelowTwelve()
    {
        QFETCH(QByteArray, versions);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        QVERIFY(makeCertificates(dir.path()));
        QString error;
        const auto web = readWebConfig(
            writeFile(dir, "web.yml", "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n" + versions),
            &error);
        QCOMPARE(web.has_value(), accepted);
        if (!web) {
            QVERIFY2(error.contains("is not served: TLS 1.0 and 1.1 are deprecated"), qPrintable(error));
            return;
        }
        Served s;
        s.config.web = *web;
        QVERIFY(s.start());
        QByteArray out;
        QVERIFY2(!handshake(dir.path(), s.port(), "-tls1_1", &out), out.constData());
        QVERIFY2(out.contains("alert protocol version"), out.constData());
        QVERIFY2(handshake(dir.path(), s.port(), "-tls1_2", &out), out.constData());
        QVERIFY2(out.contains("Protocol version: TLSv1.2"), out.constData());
    }

    // The head's deadline and the idle deadline are two bounds: with one
    // short and the other at its default, only the short one acts. A first
    // request's head that pauses past the idle time still gets its answer;
    // a kept-alive connection silent past the head time stays open.
    void headAndIdleDeadlinesDiffer_data()
    {
        QTest::addColumn<bool>("shortIdle"); // idle short, head at its default; or the other way
        QTest::newRow("head pauses past a short idle time") << true;
        QTest::newRow("idle past a short head time") << false;
    }
    void headAndIdleDeadlinesDiffer()
    {
        QFETCH(bool, shortIdle);
        Served s;
        (shortIdle ? s.config.http.idleTimeoutMs : s.config.http.headTimeoutMs) = kShortMs;
        QVERIFY(s.start());
        QTcpSocket c;
        QVERIFY(HttpClient::connectFrom(c, s.port()));
        const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (shortIdle) {
            c.write(request.left(20));
            QVERIFY(c.waitForBytesWritten(kWaitMs));
        } else {
            c.write(request);
            QCOMPARE(HttpClient::readAnswer(c, kWaitMs).status, 200);
        }
        // Three times the short bound without a close.
        QVERIFY(!c.waitForDisconnected(3 * kShortMs));
        QCOMPARE(c.state(), QAbstractSocket::ConnectedState);
        c.write(shortIdle ? request.mid(20) : request);
        QCOMPARE(HttpClient::readAnswer(c, kWaitMs).status, 200);
        QVERIFY(!s.metrics().contains("reason=\"head_timeout\""));
    }

    // The default head deadline, 10 s: a client that connects and says
    // nothing is still connected at 9 s and closed soon after 10 s.
    void silentClientClosedAtTheDefaultHeadDeadline()
    {
        Served s;
        QVERIFY(s.start());
        QTcpSocket c;
        QVERIFY(HttpClient::connectFrom(c, s.port()));
        QVERIFY(!c.waitForDisconnected(9000));
        QVERIFY(HttpClient::closedWithin(c, kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_http_errors_total{reason=\"head_timeout\"} 1"), kWaitMs);
    }

    // The default bounds of a request's head, at the bound and one past it:
    // 16 KiB of head (request line to the blank line), 100 header fields.
    void defaultHeadBounds_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("counted");
        const QByteArray start = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
        const auto sized = [&](int total) { return start + QByteArray(total - start.size() - 4, 'a') + "\r\n\r\n"; };
        QTest::newRow("16384 bytes") << sized(16384) << 200 << "";
        QTest::newRow("16385 bytes") << sized(16385) << 431 << "header_too_large";
        const auto fields = [](int n) {
            QByteArray h = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            for (int i = 1; i < n; ++i)
                h += "X-" + QByteArray::number(i) + ": v\r\n";
            return h + "\r\n";
        };
        QTest::newRow("100 fields") << fields(100) << 200 << "";
        QTest::newRow("101 fields") << fields(101) << 431 << "too_many_headers";
    }
    void defaultHeadBounds()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        QFETCH(QString, counted);
        Served s;
        QVERIFY(s.start());
        QTcpSocket c;
        QVERIFY(HttpClient::connectFrom(c, s.port()));
        c.write(head);
        const auto a = HttpClient::readAnswer(c, kWaitMs);
        QCOMPARE(a.status, status);
        if (!counted.isEmpty())
            QVERIFY(s.metrics().contains(QStringLiteral("xelo_exporter_http_errors_total{reason=\"%1\"} 1").arg(counted)));
    }

private:
    static bool resolvesToLoopback(const char *name)
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo *res = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &res) != 0)
            return false;
        bool found = false;
        for (const addrinfo *r = res; r; r = r->ai_next)
            found = found || QHostAddress(r->ai_addr) == QHostAddress(QStringLiteral("127.0.0.1"));
        ::freeaddrinfo(res);
        return found;
    }

    // A real TLS client (openssl s_client) with its lowest security level, so
    // that it offers the old versions; true when the handshake completed.
    static bool handshake(const QString &dir, quint16 port, const QString &version, QByteArray *out)
    {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral("openssl"), {"s_client", "-brief", "-connect", QStringLiteral("127.0.0.1:%1").arg(port),
                                            version, "-cipher", "DEFAULT@SECLEVEL=0", "-CAfile", "ca.pem"});
        if (!p.waitForStarted(kWaitMs))
            return false;
        p.closeWriteChannel();
        if (!p.waitForFinished(kWaitMs)) {
            p.kill();
            p.waitForFinished(kWaitMs);
        }
        *out = p.readAllStandardOutput() + p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
};

QTEST_GUILESS_MAIN(TestFaultExporter)
#include "tst_faultexporter.moc"
