/*
 * Drives the exporter's HTTP side from the client's end: TLS and basic auth through curl, the
 * webhook and the probe queue through raw sockets, and the two parsers behind them by direct
 * calls. The server tests fill in the config of a Served object, call start() and only then ask
 * for its port, so a setting has to be in place before start(). Expected refusals are part of the
 * tables: a status of 0 stands for no HTTP answer at all, and an error text for a configuration
 * that must not be accepted. Each test builds its own server, files and simulator, so no state
 * passes from one to the next.
 */
#include "server.h"
#include "webconfig.h"
#include "exportertest.h"
#include "httpclient.h"
#include "servedexporter.h"
#include "simrunner.h"

#include <QFileInfo>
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
using namespace ServedExporter;

// Qt Test runs the private slots by name: a slot ending in _data fills the table for the slot of
// the same name without it, which then runs once per row. Renaming one of a pair without the other
// leaves the test without its rows.
class TestExporterHttp final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test. The tests talk to loopback ports, and a proxy set for the
    // application would take the Qt sockets elsewhere.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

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
        // The server's minimum is TLS12, so a client capped at 1.1 fails in the handshake. The
        // password is right, which leaves the version as the only cause, and no HTTP status is
        // ever sent: 0, not 401.
        QTest::newRow("TLS 1.1 only") << "" << QStringList{"-u", "prometheus:s3cret", "--tls-max", "1.1"} << 0;
        QTest::newRow("client certificate") << "RequireAndVerifyClientCert"
                                            << QStringList{"-u", "prometheus:s3cret", "--cert", "client.pem", "--key", "client.key"}
                                            << 200;
        // Differs from the row above only in the missing certificate, so the refusal can't come
        // from the password.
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
        // Must come before basic_auth_users: the indented lines continue the tls_server_config
        // map, and after the next top-level key they would belong to that one.
        if (!clientAuth.isEmpty())
            yaml += "  client_auth_type: " + clientAuth.toLatin1() + "\n  client_ca_file: ca.pem\n";
        yaml += "basic_auth_users:\n  prometheus: " + hash + "\n";
        QString error;
        const auto web = readWebConfig(writeFile(dir, "web.yml", yaml), &error);
        QVERIFY2(web, qPrintable(error));
        // Declared after dir, so it is destroyed first and the certificate files outlive the
        // server.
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
        // No TLS section here, so the server speaks plain HTTP and the raw sockets below can write
        // their requests as text.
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
        // The body is exactly 13 bytes, as Content-Length says; change both together. An empty
        // alert list is a valid request that sends nothing, hence the "traps sent: 0" in the
        // answer.
        d.write("POST /alertmanager HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Content-Length: 13\r\n\r\n{\"alerts\":[]}");
        const auto ok = HttpClient::readAnswer(d, kWaitMs);
        QCOMPARE(ok.status, 200);
        QVERIFY2(ok.body.startsWith("traps sent: 0 ("), ok.body.constData());
    }

    // A client that leaves while its request waits for a slot costs no probe.
    void clientGoneNeverStartsAProbe()
    {
        SimRunner sim;
        QVERIFY(startSilentAndHealthy(sim));
        Served s;
        s.config.cliPort = sim.port();
        // One slot, so that a single slow probe is enough to make the next request wait.
        s.config.maxConcurrent = 1;
        QVERIFY(s.start());
        QTcpSocket holder, leaver;
        QVERIFY(HttpClient::connectFrom(holder, s.port()));
        holder.write("GET /probe?target=127.0.0.2 HTTP/1.1\r\nHost: x\r\nX-Prometheus-Scrape-Timeout-Seconds: 2.5\r\n\r\n");
        // The holder must own the slot before the leaver connects; otherwise the leaver could get
        // it and start the very probe this test rules out.
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(QStringLiteral("accepted")), kWaitMs);
        QVERIFY(HttpClient::connectFrom(leaver, s.port()));
        leaver.write("GET /probe?target=127.0.0.3 HTTP/1.1\r\nHost: x\r\n\r\n");
        // Leaving before the request is queued would test a different path, so wait until the
        // gauge shows it waiting.
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_probes_waiting 1\n"), kWaitMs);
        leaver.disconnectFromHost();
        // A probe that runs out of time still answers 200. Once it has ended the slot is free, and
        // the leaver's turn would have come.
        QCOMPARE(HttpClient::readAnswer(holder, kWaitMs).status, 200); // its budget ran out
        QTRY_VERIFY_WITH_TIMEOUT(s.metrics().contains("xelo_exporter_probes_refused_total{reason=\"client_gone\"} 1"), kWaitMs);
        // Matches a connection accepted for the leaver's target only; the holder's own "accepted"
        // line names 127.0.0.2. The log is searched after the refusal was counted, since its
        // silence before that would prove nothing.
        static const QRegularExpression accepted(QStringLiteral("\\[127\\.0\\.0\\.3:\\d+ #\\d+\\] accepted"));
        QVERIFY2(!accepted.match(sim.log()).hasMatch(), qPrintable(sim.log()));
        // Read once, without a retry: the gauge has to be back at 0 by the time the refusal shows
        // in the counter.
        QVERIFY(s.metrics().contains("xelo_exporter_probes_waiting 0\n"));
    }

    // The web configuration's size bound, 64 KiB: at the bound the file is
    // read, one byte past it refused.
    void webConfigSizeBound_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("64 KiB") << 64 * 1024 << true;
        QTest::newRow("64 KiB and a byte") << 64 * 1024 + 1 << false;
    }
    void webConfigSizeBound()
    {
        QFETCH(int, size);
        QFETCH(bool, read);
        QTemporaryDir dir;
        const QByteArray users = "basic_auth_users:\n  a: $2y$10$abcdefghijklmnopqrstuv\n#";
        // The filler follows a # and so is a YAML comment: the content stays valid at both sizes,
        // and only the length can decide. The 1 taken off is the closing newline, which makes the
        // file exactly size bytes.
        const QString path = writeFile(dir, "web.yml", users + QByteArray(size - users.size() - 1, 'x') + "\n");
        QCOMPARE(QFileInfo(path).size(), size);
        QString error;
        const auto web = readWebConfig(path, &error);
        QCOMPARE(web.has_value(), read);
        if (!read)
            QVERIFY2(error.contains("larger than 65536 bytes"), qPrintable(error));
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
        QTest::newRow("maximum below minimum") << QByteArray("tls_server_config:\n  cert_file: c\n  key_file: k\n  min_version: TLS13\n  max_version: TLS12\n") << "max_version is below min_version";
        QTest::newRow("maximum at minimum") << QByteArray("tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n  min_version: TLS13\n  max_version: TLS13\n") << "";
        QTest::newRow("plain password") << QByteArray("basic_auth_users:\n  a: secret\n") << "not a bcrypt hash";
        QTest::newRow("not YAML") << QByteArray("a: [") << "not valid YAML";
        QTest::newRow("not a map") << QByteArray("- a\n") << "not a YAML map";
    }
    void webConfigFiles()
    {
        QFETCH(QByteArray, yaml);
        QFETCH(QString, error);
        QString why;
        // The directory is only joined to relative file names and need not exist, as the text is
        // parsed without opening the certificates.
        const auto c = parseWebConfig(yaml.toStdString(), QStringLiteral("/etc/xelo"), &why);
        QCOMPARE(c.has_value(), error.isEmpty());
        // Accepted rows with a TLS section must therefore name their certificate c.pem; rejected
        // rows are free to use any name.
        if (c && c->tls)
            QCOMPARE(QString::fromStdString(c->tls->certFile), QStringLiteral("/etc/xelo/c.pem"));
        if (!c)
            QVERIFY2(why.contains(error), qPrintable(why));
    }

    void basicAuthHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        // Null and empty differ here: QByteArray() expects the header to be refused, while
        // QByteArray("") is a value that was read and is empty, as in the empty password row.
        QTest::addColumn<QByteArray>("user"); // null: unreadable
        QTest::addColumn<QByteArray>("password");
        QTest::newRow("plain") << "Basic " + QByteArray("am:pw").toBase64() << QByteArray("am") << QByteArray("pw");
        // Only the first colon separates, so "am:p:w" gives user am and password p:w. The
        // lower-case scheme name checks that its case doesn't matter.
        QTest::newRow("colon in password") << "basic " + QByteArray("am:p:w").toBase64() << QByteArray("am") << QByteArray("p:w");
        QTest::newRow("empty password") << "Basic " + QByteArray("am:").toBase64() << QByteArray("am") << QByteArray("");
        QTest::newRow("no colon") << "Basic " + QByteArray("ampw").toBase64() << QByteArray() << QByteArray();
        QTest::newRow("other scheme") << "Bearer " + QByteArray("am:pw").toBase64() << QByteArray() << QByteArray();
        QTest::newRow("not base64") << QByteArray("Basic !!!!") << QByteArray() << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
        // The header's bound, 4096 bytes in all.
        const QByteArray user = "am:" + QByteArray(3000, 'p');
        const QByteArray b64 = user.toBase64();
        // Pads with spaces between scheme and credentials to reach n bytes. The 3003 bytes of user
        // become 4004 in base64, so 4096 takes 4096 - 6 - 4004 = 86 spaces and 4097 takes 87; the
        // credentials are the same in both.
        const auto sized = [&](int n) { return "Basic " + QByteArray(n - 6 - b64.size(), ' ') + b64; };
        QTest::newRow("4096 bytes") << sized(4096) << QByteArray("am") << QByteArray(3000, 'p');
        QTest::newRow("4097 bytes") << sized(4097) << QByteArray() << QByteArray();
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
