#include "server.h"
#include "webconfig.h"
#include "exportertest.h"
#include "httpclient.h"
#include "simrunner.h"

#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <crypt.h>
#include <memory>
#include <thread>

using namespace Xelo;
using namespace Xelo::Exporter;

namespace {

constexpr int kWaitMs = 10000;
// Short bounds, so that a test sees each one act.
constexpr int kShortMs = 300;

// The exporter's server in this process, serving on a thread of its own.
struct Served
{
    ExporterConfig config;
    std::unique_ptr<ExporterServer> server;
    std::thread thread;

    Served()
    {
        config.listenPort = 0;
        config.probe.pauseMs = 5;
        config.probe.echo = [](const QString &, int) { return EchoStatus::Success; };
        config.allowed.addCidr(QStringLiteral("127.0.0.0/8"));
    }
    ~Served()
    {
        if (server) {
            server->stop();
            thread.join();
        }
    }
    bool start()
    {
        server = std::make_unique<ExporterServer>(config);
        QString error;
        if (!server->bind(&error)) {
            qWarning("%s", qPrintable(error));
            server.reset();
            return false;
        }
        thread = std::thread([this] { server->serve(); });
        return true;
    }
    quint16 port() const { return server->port(); }
    QString metrics() const { return QString::fromStdString(server->metrics().body); }
};

// A bcrypt hash made here, at the lowest cost.
QByteArray bcrypt(const QByteArray &password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt))
        return {};
    crypt_data data{};
    const char *out = crypt_r(password.constData(), salt, &data);
    return out && out[0] == '$' ? QByteArray(out) : QByteArray();
}

bool run(const QString &program, const QStringList &args, const QString &dir, QByteArray *out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished(kWaitMs);
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A test CA with a server certificate for 127.0.0.1 and a client certificate.
bool makeCertificates(const QString &dir)
{
    const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!run("openssl", QStringList{"req", "-x509"} + key + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=xelo test CA"}, dir))
        return false;
    QFile ext(dir + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return false;
    ext.close();
    for (const QString name : {"server", "client"}) {
        if (!run("openssl", QStringList{"req"} + key + QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}, dir))
            return false;
        QStringList sign{"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                         "-out", name + ".pem", "-days", "1"};
        if (name == "server")
            sign << "-extfile" << "server.ext";
        if (!run("openssl", sign, dir))
            return false;
    }
    return true;
}

// curl's HTTP status (0: no answer, as when the TLS handshake fails).
int curlStatus(const QStringList &args, const QString &dir, QByteArray *body = nullptr)
{
    QByteArray out;
    run("curl", QStringList{"-sS", "--noproxy", "*", "--max-time", "5", "-o", "body.out", "-w", "%{http_code}"} + args,
        dir, &out);
    if (body) {
        QFile f(dir + "/body.out");
        *body = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    return out.left(3).toInt();
}

} // namespace

class TestExporterHttp final : public QObject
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
        QTest::newRow("silent") << "silent" << 0 << "head_timeout";
        QTest::newRow("trickling head") << "trickle" << 0 << "head_timeout";
        QTest::newRow("idle after a request") << "idle" << 200 << "";
        QTest::newRow("one byte per segment") << "bytewise" << 200 << "";
    }
    void slowClients()
    {
        QFETCH(QString, client);
        QFETCH(int, status);
        QFETCH(QString, counted);
        Served s;
        s.config.http.headTimeoutMs = kShortMs;
        s.config.http.idleTimeoutMs = kShortMs;
        QVERIFY(s.start());
        QTcpSocket c;
        QVERIFY(HttpClient::connectFrom(c, s.port()));
        const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (client == "trickle") {
            c.write("GET /metrics HTTP/1.1\r\n");
            // A byte every 50 ms, at most 200 of them: far past the bound.
            for (int i = 0; i < 200 && c.state() == QAbstractSocket::ConnectedState; ++i) {
                c.write("X");
                c.waitForBytesWritten(kWaitMs);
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
            QVERIFY(a.body.contains("xelo_exporter_http_connections 1"));
        }
        QVERIFY(HttpClient::closedWithin(c, kWaitMs));
        if (!counted.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains(QStringLiteral("xelo_exporter_http_errors_total{reason=\"%1\"} 1").arg(counted)), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_http_connections 0\n"), kWaitMs);
        Q_UNUSED(status);
    }

    void requestLimits_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("counted");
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
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n") << QByteArray() << 400 << "bad_request";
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
        c.write(head + "Host: 127.0.0.1\r\n\r\n" + body);
        const auto a = HttpClient::readAnswer(c, kWaitMs);
        QCOMPARE(a.status, status);
        if (!counted.isEmpty())
            QVERIFY(s.metrics().contains(QStringLiteral("xelo_exporter_http_errors_total{reason=\"%1\"} 1").arg(counted)));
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
            if (i % 1000 == 0)
                c.waitForBytesWritten(kWaitMs);
        }
        const auto a = HttpClient::readAnswer(c, kWaitMs);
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
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_http_connections 4\n"), kWaitMs);
        QTcpSocket third, fifth;
        QVERIFY(HttpClient::connectFrom(third, s.port(), QHostAddress("127.0.0.1")));
        QVERIFY(HttpClient::closedWithin(third, kWaitMs));
        QVERIFY(HttpClient::connectFrom(fifth, s.port(), QHostAddress("127.0.0.4")));
        QVERIFY(HttpClient::closedWithin(fifth, kWaitMs));
        QVERIFY(s.metrics().contains("xelo_exporter_http_connections_refused_total{reason=\"per_address\"} 1"));
        QVERIFY(s.metrics().contains("xelo_exporter_http_connections_refused_total{reason=\"limit\"} 1"));
        held.clear();
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_http_connections 0\n"), kWaitMs);
        QCOMPARE(HttpClient::get(s.port(), "/metrics").status, 200);
    }

    // Idle and trickling connections cost the endpoints nothing: with a few
    // hundred held, /metrics and /probe still answer.
    void endpointsAnswerWhileConnectionsAreHeld()
    {
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), SimRunner::healthyScenario());
        QVERIFY(sim.start());
        Served s;
        s.config.cliPort = sim.port();
        s.config.probe.password = QStringLiteral("57362655");
        QVERIFY(s.start());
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

    // TLS and basic auth as a Prometheus scrape uses them; a wrong or missing
    // password is 401, and mutual TLS refuses a client without a certificate.
    void tlsAndBasicAuth_data()
    {
        QTest::addColumn<QString>("clientAuth");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::newRow("right password") << "" << QStringList{"-u", "prometheus:s3cret"} << 200;
        QTest::newRow("wrong password") << "" << QStringList{"-u", "prometheus:other"} << 401;
        QTest::newRow("unknown user") << "" << QStringList{"-u", "nobody:s3cret"} << 401;
        QTest::newRow("no password") << "" << QStringList{} << 401;
        QTest::newRow("TLS 1.1 only") << "" << QStringList{"-u", "prometheus:s3cret", "--tls-max", "1.1"} << 0;
        QTest::newRow("client certificate") << "RequireAndVerifyClientCert"
                                            << QStringList{"-u", "prometheus:s3cret", "--cert", "client.pem", "--key", "client.key"}
                                            << 200;
        QTest::newRow("no client certificate") << "RequireAndVerifyClientCert" << QStringList{"-u", "prometheus:s3cret"} << 0;
    }
    void tlsAndBasicAuth()
    {
        QFETCH(QString, clientAuth);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QTemporaryDir dir;
        QVERIFY(makeCertificates(dir.path()));
        const QByteArray hash = bcrypt("s3cret");
        QVERIFY(!hash.isEmpty());
        QByteArray yaml = "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  min_version: TLS12\n";
        if (!clientAuth.isEmpty())
            yaml += "  client_auth_type: " + clientAuth.toLatin1() + "\n  client_ca_file: ca.pem\n";
        yaml += "basic_auth_users:\n  prometheus: " + hash + "\n";
        QString error;
        const auto web = readWebConfig(writeFile(dir, "web.yml", yaml), &error);
        QVERIFY2(web, qPrintable(error));
        Served s;
        s.config.web = *web;
        QVERIFY(s.start());
        const QString url = QStringLiteral("https://127.0.0.1:%1/metrics").arg(s.port());
        QByteArray body;
        QCOMPARE(curlStatus(QStringList{"--cacert", "ca.pem"} + args + QStringList{url}, dir.path(), &body), status);
        if (status == 200)
            QVERIFY(body.contains("xelo_exporter_build_info"));
        // The same credentials a second time come from the cache.
        if (status == 200)
            QCOMPARE(curlStatus(QStringList{"--cacert", "ca.pem"} + args + QStringList{url}, dir.path()), 200);
        // Plain HTTP on the TLS port gets nothing.
        QCOMPARE(HttpClient::get(s.port(), "/metrics").status, 0);
    }

    // The webhook stands behind the same authentication.
    void webhookNeedsAuthentication()
    {
        QTemporaryDir dir;
        QString error;
        const auto web = parseWebConfig("basic_auth_users:\n  am: " + bcrypt("pw").toStdString() + "\n", dir.path(), &error);
        QVERIFY2(web, qPrintable(error));
        Served s;
        s.config.web = *web;
        s.config.snmpReceiver = QStringLiteral("127.0.0.1");
        QVERIFY(s.start());
        QTcpSocket c;
        QVERIFY(HttpClient::connectFrom(c, s.port()));
        c.write("POST /alertmanager HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
        const auto a = HttpClient::readAnswer(c, kWaitMs);
        QCOMPARE(a.status, 401);
        QVERIFY(a.headers.contains("WWW-Authenticate: Basic"));
        const QByteArray auth = "Authorization: Basic " + QByteArray("am:pw").toBase64() + "\r\n";
        QTcpSocket d;
        QVERIFY(HttpClient::connectFrom(d, s.port()));
        d.write("POST /alertmanager HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Content-Length: 13\r\n\r\n{\"alerts\":[]}");
        const auto ok = HttpClient::readAnswer(d, kWaitMs);
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.body, QByteArray("traps sent: 0\n"));
    }

    // A client that leaves while its request waits for a slot costs no probe.
    void clientGoneNeverStartsAProbe()
    {
        SimRunner sim;
        QJsonObject silent = SimRunner::healthyScenario();
        silent.insert("faults", QJsonObject{{"hangAfter", 0}});
        sim.setScenario(QStringLiteral("127.0.0.2"), silent);
        sim.setScenario(QStringLiteral("127.0.0.3"), SimRunner::healthyScenario());
        QVERIFY(sim.start());
        Served s;
        s.config.cliPort = sim.port();
        s.config.maxConcurrent = 1;
        QVERIFY(s.start());
        QTcpSocket holder, leaver;
        QVERIFY(HttpClient::connectFrom(holder, s.port()));
        holder.write("GET /probe?target=127.0.0.2 HTTP/1.1\r\nHost: x\r\nX-Prometheus-Scrape-Timeout-Seconds: 2.5\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(QStringLiteral("accepted")), kWaitMs);
        QVERIFY(HttpClient::connectFrom(leaver, s.port()));
        leaver.write("GET /probe?target=127.0.0.3 HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_probes_waiting 1\n"), kWaitMs);
        leaver.disconnectFromHost();
        QCOMPARE(HttpClient::readAnswer(holder, kWaitMs).status, 200); // its budget ran out
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_probes_refused_total{reason=\"client_gone\"} 1"), kWaitMs);
        static const QRegularExpression accepted(QStringLiteral("\\[127\\.0\\.0\\.3:\\d+ #\\d+\\] accepted"));
        QVERIFY2(!accepted.match(sim.log()).hasMatch(), qPrintable(sim.log()));
        QVERIFY(s.metrics().contains("xelo_exporter_probes_waiting 0\n"));
    }

    void webConfigFiles_data()
    {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("empty") << QByteArray("") << "";
        QTest::newRow("auth only") << QByteArray("basic_auth_users:\n  a: $2y$10$abcdefghijklmnopqrstuv\n") << "";
        QTest::newRow("tls") << QByteArray("tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  min_version: TLS13\n") << "";
        QTest::newRow("unknown field") << QByteArray("tls_server_config:\n  cert_file: c\n  key_file: k\n  cipher: x\n") << "not supported";
        QTest::newRow("unknown top field") << QByteArray("rate_limit:\n  burst: 2\n") << "not supported";
        QTest::newRow("no key") << QByteArray("tls_server_config:\n  cert_file: c.pem\n") << "needs cert_file and key_file";
        QTest::newRow("auth type") << QByteArray("tls_server_config:\n  cert_file: c\n  key_file: k\n  client_auth_type: Maybe\n") << "unknown client_auth_type";
        QTest::newRow("verify without CA") << QByteArray("tls_server_config:\n  cert_file: c\n  key_file: k\n  client_auth_type: RequireAndVerifyClientCert\n") << "needs client_ca_file";
        QTest::newRow("version") << QByteArray("tls_server_config:\n  cert_file: c\n  key_file: k\n  min_version: SSL3\n") << "unknown TLS version";
        QTest::newRow("plain password") << QByteArray("basic_auth_users:\n  a: secret\n") << "not a bcrypt hash";
        QTest::newRow("not YAML") << QByteArray("a: [") << "not valid YAML";
        QTest::newRow("not a map") << QByteArray("- a\n") << "not a YAML map";
    }
    void webConfigFiles()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(QString, error);
        QString why;
        const auto c = parseWebConfig(yaml.toStdString(), QStringLiteral("/etc/xelo"), &why);
        QCOMPARE(c.has_value(), error.isEmpty());
        if (c && c->tls)
            QCOMPARE(QString::fromStdString(c->tls->certFile), QStringLiteral("/etc/xelo/c.pem"));
        if (!c)
            QVERIFY2(why.contains(error), qPrintable(why));
    }

    void basicAuthHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("user"); // null: unreadable
        QTest::addColumn<QByteArray>("password");
        QTest::newRow("plain") << "Basic " + QByteArray("am:pw").toBase64() << QByteArray("am") << QByteArray("pw");
        QTest::newRow("colon in password") << "basic " + QByteArray("am:p:w").toBase64() << QByteArray("am") << QByteArray("p:w");
        QTest::newRow("empty password") << "Basic " + QByteArray("am:").toBase64() << QByteArray("am") << QByteArray("");
        QTest::newRow("no colon") << "Basic " + QByteArray("ampw").toBase64() << QByteArray() << QByteArray();
        QTest::newRow("other scheme") << "Bearer " + QByteArray("am:pw").toBase64() << QByteArray() << QByteArray();
        QTest::newRow("not base64") << QByteArray("Basic !!!!") << QByteArray() << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    }
    void basicAuthHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, password);
        const auto creds = parseBasicAuth(header.toStdString());
        QCOMPARE(creds.has_value(), !user.isNull());
        if (creds) {
            QCOMPARE(QByteArray::fromStdString(creds->first), user);
            QCOMPARE(QByteArray::fromStdString(creds->second), password);
        }
    }
};

QTEST_GUILESS_MAIN(TestExporterHttp)
#include "tst_exporterhttp.moc"
