/*
 * Starts the real exporter binary as a child process and judges it by its exit code, its log and
 * its answers over HTTP. runExporter serves the cases where the program ends by itself;
 * startListening serves those where it stays up, and takes the port from the log line because the
 * kernel chose it. http() then sends one request per connection. Some tests add a peer that must
 * be running first, since its port goes into the exporter's arguments: a simulated enclosure, a
 * silent TCP server or a trap receiver. The sharing of open files is tested twice, as a plain
 * function with exact numbers and in the running program.
 */
#include "exportertest.h"
#include "secretscan.h"
#include "securesmtp.h"
#include "simrunner.h"
#include "trapreceiver.h"

#include "config.h"

#include "platform/version.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

// The tests search the exporter's output for these three values, so they have to be texts that do
// not turn up there by chance.
const QByteArray kPassword = "57362655";
const QByteArray kAuthKey = "pw-Auth-8Jk1vN";
const QByteArray kPrivKey = "pw-Priv-5Gt6bR";
// The same form as the ID the exporter proposes when none is given: a fixed start and then 24
// hexadecimal digits.
const QString kEngineId = QStringLiteral("0x80001F8805C1C2C3C4C5C6C7C8C9CACBCC");

// A key file as an operator makes it: readable by its owner only.
QString keyFile(const QTemporaryDir &dir, const QString &name, const QByteArray &key)
{
    // The line end is part of the file, as an editor would leave it, but not of the key.
    const QString path = writeFile(dir, name, key + "\n");
    // The file is first made with the default mode of the process, which may let others read it,
    // and is narrowed afterwards.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}
constexpr int kWaitMs = 10000;

struct Run
{
    // Stays -1 when the program did not start, hung or crashed, a value that none of the expected
    // codes 0, 1 and 2 can match.
    int exitCode = -1;
    QByteArray out, err;
};

Run runExporter(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(XELO_EXPORTER_BIN), args);
    Run r;
    // A program that does not end is killed and waited for, so that it does not outlive the test;
    // its output is dropped.
    if (!p.waitForFinished(kWaitMs)) {
        p.kill();
        p.waitForFinished(kWaitMs);
        return r;
    }
    // After a crash exitCode() means nothing, so the exit status is looked at first.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Starts the exporter on a free loopback port with args; the port once it
// logs that it listens (0 when it does not), its standard error so far in err.
quint16 startListening(QProcess &exporter, const QStringList &args, QByteArray *err)
{
    // Port 0 lets the kernel choose a free port, so tests can run side by side. args come last,
    // after the address.
    exporter.start(QStringLiteral(XELO_EXPORTER_BIN), QStringList{"--web.listen-address=127.0.0.1:0"} + args);
    if (!exporter.waitForStarted(kWaitMs))
        return 0;
    static const QRegularExpression listening(QStringLiteral("msg=listening address=127\\.0\\.0\\.1:(\\d+)"));
    quint16 port = 0;
    QDeadlineTimer deadline(kWaitMs);
    // The loop also ends when the exporter exits, so a refused configuration does not cost the
    // full ten seconds.
    while (port == 0 && !deadline.hasExpired() && exporter.state() == QProcess::Running) {
        exporter.waitForReadyRead(100);
        *err += exporter.readAllStandardError();
        // The whole text so far is searched, as the line may arrive in pieces. Without a match
        // captured(1) is empty, toUInt() gives 0 and the loop goes on.
        port = quint16(listening.match(QString::fromUtf8(*err)).captured(1).toUInt());
    }
    return port;
}

struct HttpAnswer
{
    // 0 means that no connection was made or no complete header arrived.
    int status = 0;
    QByteArray headers, body;
};

// One request on its own connection, read until the server closes it.
HttpAnswer http(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {})
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    HttpAnswer a;
    if (!s.waitForConnected(kWaitMs))
        return a;
    // "Connection: close" makes the server end the connection after its answer, which is what the
    // read loop below waits for. No length or chunk needs to be parsed.
    QByteArray req = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // A request without a body carries no Content-Length.
    if (!body.isEmpty())
        req += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    s.write(req + "\r\n" + body);
    QByteArray raw;
    QDeadlineTimer deadline(kWaitMs);
    while (s.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // At least 1 ms: the time may run out between the loop's check and this call, and a
        // negative value would mean waiting without limit.
        s.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        raw += s.readAll();
    }
    // Data that came together with the disconnect is still in the socket's buffer.
    raw += s.readAll();
    const qsizetype split = raw.indexOf("\r\n\r\n");
    if (split < 0)
        return a;
    a.headers = raw.left(split);
    a.body = raw.mid(split + 4);
    // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 200 OK" the three from position 9 are
    // "200".
    a.status = a.headers.mid(9, 3).toInt();
    return a;
}

} // namespace

class TestExporterCli final : public QObject
{
    Q_OBJECT

private slots:
    // Connections to loopback must go straight to the exporter, whatever proxy the machine has
    // set.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void helpAndVersion()
    {
        // The help goes to standard output with exit code 0, whereas a bad command line gives its
        // usage text on standard error with code 2.
        const Run help = runExporter({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        for (const char *flag : {"--web.listen-address", "--cli-password-file", "--targets.file",
                                 "--targets.allow-cidr", "--probe.max-concurrent", "--probe.timeout-offset",
                                 "--probe.max-timeout", "--probe.pause", "--probe.port", "--snmp.receiver",
                                 "--snmp.port", "--snmp.version", "--snmp.user", "--snmp.security-level",
                                 "--snmp.auth-protocol", "--snmp.auth-key-file", "--snmp.priv-key-file",
                                 "--snmp.engine-id", "--log.format", "targets IPList.txt", "--web.config.file",
                                 "--web.max-connections", "--web.max-connections-per-address",
                                 "--targets.allow-port", "--probe.max-waiting"})
            QVERIFY2(help.out.contains(flag), flag);
        const Run version = runExporter({QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QVERIFY(version.out.startsWith(QByteArray("xelo-exporter ") + Xelo::kVersion));
    }

    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown flag") << QStringList{"--nope"};
        // Durations need a unit; serving() passes the accepted form, "5ms".
        QTest::newRow("pause without unit") << QStringList{"--probe.pause=200"};
        QTest::newRow("listen without port") << QStringList{"--web.listen-address=127.0.0.1"};
        // An IPv4 prefix has at most 32 bits, so /40 cannot be a range.
        QTest::newRow("bad range") << QStringList{"--targets.allow-cidr=10.0.0.0/40"};
        QTest::newRow("missing targets file") << QStringList{"--targets.file=/nonexistent/IPList.txt"};
        QTest::newRow("missing password file") << QStringList{"--cli-password-file=/nonexistent/pw"};
        QTest::newRow("log format") << QStringList{"--log.format=json"};
        QTest::newRow("stray argument") << QStringList{"serve"};
        QTest::newRow("targets without file") << QStringList{"targets"};
        QTest::newRow("bad allow-port") << QStringList{"--targets.allow-port=0"};
        QTest::newRow("missing web config") << QStringList{"--web.config.file=/nonexistent/web.yml"};
        // FIFO and READABLE stand for paths that badCommandLines() fills in, as the temporary
        // folder does not exist yet when the rows are made.
        QTest::newRow("FIFO as password file") << QStringList{"--cli-password-file=FIFO"};
        QTest::newRow("readable password file") << QStringList{"--cli-password-file=READABLE"};
    }
    void badSnmpV3Flags_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        // A row gives the flags that are checked before the one it is about, so the message shows
        // which check stopped the start. "no user" has no key file either, yet the user is what is
        // asked for.
        const QString engine = "--snmp.engine-id=" + kEngineId;
        QTest::newRow("unknown version") << QStringList{"--snmp.version=1"} << QByteArray("--snmp.version is 2c or 3");
        QTest::newRow("no user") << QStringList{"--snmp.version=3", engine} << QByteArray("needs --snmp.user");
        QTest::newRow("no engine ID") << QStringList{"--snmp.version=3", "--snmp.user=x"}
                                      << QByteArray("needs --snmp.engine-id");
        QTest::newRow("engine ID too short") << QStringList{"--snmp.version=3", "--snmp.user=x", "--snmp.engine-id=0x8000"}
                                             << QByteArray("needs --snmp.engine-id");
        QTest::newRow("bad level") << QStringList{"--snmp.version=3", "--snmp.user=x", engine,
                                                  "--snmp.security-level=noAuthNoPriv"}
                                   << QByteArray("authPriv or authNoPriv");
        QTest::newRow("bad protocol") << QStringList{"--snmp.version=3", "--snmp.user=x", engine,
                                                     "--snmp.auth-protocol=MD5"}
                                      << QByteArray("SHA-256 or SHA-1");
        QTest::newRow("no key file") << QStringList{"--snmp.version=3", "--snmp.user=x", engine}
                                     << QByteArray("needs --snmp.auth-key-file");
        QTest::newRow("missing key file") << QStringList{"--snmp.version=3", "--snmp.user=x", engine,
                                                         "--snmp.auth-key-file=/nonexistent/key"}
                                          << QByteArray("cannot read the key file /nonexistent/key");
        QTest::newRow("short key") << QStringList{"--snmp.version=3", "--snmp.user=x", engine, "--snmp.auth-key-file=SHORT"}
                                   << QByteArray("fewer than 8 characters");
        QTest::newRow("no privacy key file") << QStringList{"--snmp.version=3", "--snmp.user=x", engine,
                                                            "--snmp.auth-key-file=AUTH"}
                                             << QByteArray("needs --snmp.priv-key-file");
    }
    void badSnmpV3Flags()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        for (QString &a : args) {
            // Seven characters, one below the minimum of 8. With its line end the file holds 8
            // bytes, so the refusal also shows that the line end is not counted.
            a.replace("=SHORT", "=" + keyFile(dir, "short", "1234567"));
            a.replace("=AUTH", "=" + keyFile(dir, "auth", kAuthKey));
        }
        const Run r = runExporter(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
        // A message about a key file may name its path but not repeat its content.
        QVERIFY(!r.err.contains(kAuthKey));
        // An operator without an engine ID is offered a fresh one to copy. Its random part differs
        // from run to run, so the form alone is compared.
        if (message == "needs --snmp.engine-id")
            QVERIFY2(QRegularExpression("a new one: 0x80001F8805[0-9A-F]{24}\\)").match(QString::fromLatin1(r.err)).hasMatch(),
                     r.err.constData());
    }

    // The webhook's traps as SNMPv3 (authPriv), decoded by snmptrapd with the
    // exporter's user and engine ID; the keys in no output.
    void webhookSnmpV3()
    {
        // The receiver starts first because its port goes into the exporter's arguments. It gets
        // the same user, protocols and keys, without which it could not decode the trap.
        TrapReceiver trapd;
        QVERIFY(trapd.start({}, {QStringLiteral("-e %1 xelo-exporter SHA-256 %2 AES %3")
                                     .arg(kEngineId, QString::fromLatin1(kAuthKey), QString::fromLatin1(kPrivKey))}));
        QTemporaryDir dir;
        QProcess exporter;
        QByteArray err;
        const quint16 port = startListening(
            exporter,
            {"--snmp.receiver=127.0.0.1", QString("--snmp.port=%1").arg(trapd.port()), "--snmp.version=3",
             "--snmp.user=xelo-exporter", "--snmp.engine-id=" + kEngineId,
             "--snmp.auth-key-file=" + keyFile(dir, "auth", kAuthKey),
             "--snmp.priv-key-file=" + keyFile(dir, "priv", kPrivKey)},
            &err);
        QVERIFY(port != 0);
        // One firing alert with a console text gives one trap with that text.
        const QByteArray notification = R"({"alerts":[{"status":"firing","annotations":)"
                                        R"({"console_text":"Detect power fail. IP:127.0.0.2"}}]})";
        const HttpAnswer a = http(port, "POST", "/alertmanager", notification);
        QCOMPARE(a.status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(trapd.count(), 1, kWaitMs);
        ::kill(pid_t(exporter.processId()), SIGTERM);
        // The rest of the log is read after the exit, so that the search for the keys below also
        // covers what is written while stopping.
        QVERIFY(exporter.waitForFinished(kWaitMs));
        err += exporter.readAllStandardError();
        trapd.stop();
        // value(0) gives an empty trap if there is none, so the checks below fail instead of
        // reading past the end.
        const TrapReceiver::Trap trap = trapd.traps().value(0);
        QVERIFY2(trap.header.startsWith("TRAP2, SNMP v3, user xelo-exporter"), qPrintable(trap.header));
        // An SNMPv2 trap starts with the bindings sysUpTime and snmpTrapOID, so the alert's text
        // is the third.
        QCOMPARE(trap.bindings.size(), 3);
        QCOMPARE(TrapReceiver::octetsOf(trap.bindings.value(2)), QByteArray("Detect power fail. IP:127.0.0.2"));
        for (const QByteArray &k : {kAuthKey, kPrivKey}) {
            QVERIFY(!err.contains(k));
            QVERIFY(!a.body.contains(k));
        }
        // The receiver's folder is searched as well, where its own files would show a key.
        QCOMPARE(filesHolding(trapd.folder(), {kAuthKey, kPrivKey}), QStringList());
    }

    void badCommandLines()
    {
        QFETCH(QStringList, args);
        QTemporaryDir dir;
        // Mode 0600 meets the rule that just the owner may read, so the refusal is about the kind
        // of file. A program that opened the FIFO to read it would block, and runExporter would
        // return -1 instead of 2.
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600) == 0);
        // Left with the default mode, unlike the files keyFile() makes, so that the row is refused
        // for its permissions and not its content.
        const QString readable = writeFile(dir, "pw", "57362655\n");
        args.replaceInStrings("FIFO", dir.filePath("fifo")).replaceInStrings("READABLE", readable);
        const Run r = runExporter(args);
        // Code 2 stands for a bad command line or configuration; the targets subcommand uses 1 for
        // a list it cannot read.
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("xelo-exporter: "));
        QVERIFY(r.err.contains("usage:"));
    }

    // The soft open-file limit is raised to the hard one; an in-flight limit
    // the hard one cannot hold stops the start with a clear message.
    void openFileLimit_data()
    {
        QTest::addColumn<int>("maxConcurrent");
        QTest::addColumn<bool>("starts");
        // 50 probes need 64 + 3 * 50 = 214 files, more than the soft limit of 128 but within the
        // hard one of 256. 1000 probes need 64 + 3 * 1000 = 3064.
        QTest::newRow("fits") << 50 << true;
        QTest::newRow("too many for 256 files") << 1000 << false;
    }
    void openFileLimit()
    {
        QFETCH(int, maxConcurrent);
        QFETCH(bool, starts);
        QProcess p;
        // The modifier runs in the child before the program is loaded, so the limits hold for the
        // exporter and leave the test process alone.
        p.setChildProcessModifier([] {
            const rlimit lim{128, 256};
            ::setrlimit(RLIMIT_NOFILE, &lim);
        });
        p.start(QStringLiteral(XELO_EXPORTER_BIN),
                {"--web.listen-address=127.0.0.1:0", QString("--probe.max-concurrent=%1").arg(maxConcurrent)});
        QVERIFY(p.waitForStarted(kWaitMs));
        QByteArray err;
        if (starts) {
            // QTRY evaluates its condition again and again, so the append inside it gathers the
            // log until the line is there.
            QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("msg=listening"), kWaitMs);
            QVERIFY2(err.contains(" open_files=256"), err.constData());
            ::kill(pid_t(p.processId()), SIGTERM);
            QVERIFY(p.waitForFinished(kWaitMs));
            QCOMPARE(p.exitCode(), 0);
        } else {
            QVERIFY(p.waitForFinished(kWaitMs));
            QCOMPARE(p.exitCode(), 2);
            err = p.readAllStandardError();
            QVERIFY2(err.contains("--probe.max-concurrent=1000 needs about 3064 open files, and this process may open 256"),
                     err.constData());
        }
    }

    // The default number of probes at once comes from the open-file limit:
    // the connections keep their cap, the probes take what is left (two
    // files each besides their request's connection), at most one a
    // connection; with too few files for that, a quarter go to probes.
    void defaultProbesFromOpenFiles_data()
    {
        QTest::addColumn<qlonglong>("files");
        QTest::addColumn<int>("maxConcurrent"); // 0: the default; -1 expected: refused
        QTest::addColumn<int>("probes");
        QTest::addColumn<int>("connections");
        // The rows are written in terms of the constant, so the bounds move with it. In all of
        // them 64 files are set aside for the program itself.
        const int m = Xelo::Exporter::kDefaultMaxConnections;
        QTest::newRow("the unit's LimitNOFILE") << 65536LL << 0 << m << m;
        // A connection takes one file and its probe two more, so m of both need 3m besides the 64.
        QTest::newRow("a probe for every connection") << 64 + 3LL * m << 0 << m << m;
        // With one file less, 2m - 1 are left after the connections; halved and rounded down, that
        // is m - 1 probes.
        QTest::newRow("one file fewer") << 64 + 3LL * m - 1 << 0 << m - 1 << m;
        // The m files left after the connections make m / 2 probes.
        QTest::newRow("connections just keep their cap") << 64 + 2LL * m << 0 << m / 2 << m;
        // Below this bound the connections no longer come first: a quarter of 2m - 1, rounded
        // down, is m / 2 - 1 for an even m.
        QTest::newRow("one file fewer: a quarter to probes") << 64 + 2LL * m - 1 << 0 << m / 2 - 1 << m;
        // 1024 - 64 = 960 files; a quarter gives 240 probes, which use 480 files, and the other
        // 480 go to connections.
        QTest::newRow("a shell's 1024") << 1024LL << 0 << 240 << 480;
        // 68 - 64 = 4 files: one probe with its two files and two connections. With 67 a quarter
        // of 3 rounds down to 0, and the start is refused.
        QTest::newRow("files for one probe") << 68LL << 0 << 1 << 2;
        QTest::newRow("too few for one probe") << 67LL << 0 << -1 << 0;
        // A number that was asked for is not lowered to fit: 3064 files just do for 1000 probes,
        // and 3063 refuse the start.
        QTest::newRow("asked for, fits") << 3064LL << 1000 << 1000 << 1000;
        QTest::newRow("asked for, one file short") << 3063LL << 1000 << -1 << 0;
        // 0 files means that the limit could not be found out, so the fixed defaults apply. The
        // next row pins the constant to 1000.
        QTest::newRow("limit unknown") << 0LL << 0 << Xelo::Exporter::kDefaultMaxConcurrent << m;
        QTest::newRow("limit unknown: the default 1000 probes") << 0LL << 0 << 1000 << m;
    }
    void defaultProbesFromOpenFiles()
    {
        QFETCH(qlonglong, files);
        QFETCH(int, maxConcurrent);
        QFETCH(int, probes);
        QFETCH(int, connections);
        // The 0 in a row becomes nullopt, which is how the function tells "not given" from a
        // number that was asked for.
        const auto shares = Xelo::Exporter::shareOpenFiles(
            files, Xelo::Exporter::kDefaultMaxConnections,
            maxConcurrent > 0 ? std::optional(maxConcurrent) : std::nullopt);
        // The -1 in a row stands for a refusal, where the function returns no shares and there is
        // nothing more to compare.
        QCOMPARE(shares.has_value(), probes > 0);
        if (!shares)
            return;
        QCOMPARE(shares->maxConcurrent, probes);
        QCOMPARE(shares->maxConnections, connections);
    }

    // The default in use, at the bound where the connections just keep their
    // cap of 8 (80 files: 4 probes) and one file below it (3 probes): one
    // probe more than the default waits while the others talk to a silent
    // enclosure.
    void defaultProbesInUse_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("probes");
        // 80 - 64 = 16 files: 8 for the connections, and the other 8 make 4 probes. With 79 there
        // are 15, too few for that split, so a quarter gives 3.
        QTest::newRow("at the bound") << 80 << 4;
        QTest::newRow("one file below") << 79 << 3;
    }
    void defaultProbesInUse()
    {
        QFETCH(int, files);
        QFETCH(int, probes);
        QTcpServer silent; // accepts and never speaks: each probe holds its slot
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QTemporaryDir dir;
        const QString list = writeFile(dir, "IPList.txt", "127.0.0.1");
        QProcess exporter;
        exporter.setChildProcessModifier([files] {
            // Soft and hard limit are the same, so raising the soft one cannot change the number
            // under test.
            const rlimit lim{rlim_t(files), rlim_t(files)};
            ::setrlimit(RLIMIT_NOFILE, &lim);
        });
        QByteArray err;
        const quint16 port = startListening(
            exporter, {"--targets.file=" + list, QString("--probe.port=%1").arg(silent.serverPort()),
                       "--web.max-connections=8"}, &err);
        QVERIFY2(port != 0, err.constData());
        // The spaces around the fields keep a longer number, such as 80 for 8, from matching.
        QVERIFY2(err.contains(QByteArray(" max_concurrent=") + QByteArray::number(probes) + " max_connections=8 "),
                 err.constData());
        std::vector<std::unique_ptr<QTcpSocket>> requests;
        // One request more than there are places. With 4 probes that makes 5 open connections, and
        // a sixth for /metrics still fits under the cap of 8.
        for (int i = 0; i <= probes; ++i) {
            requests.push_back(std::make_unique<QTcpSocket>());
            requests.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(requests.back()->waitForConnected(kWaitMs));
            // Asks for a scrape timeout of 30 s, longer than any single wait of 10 s here, so that
            // the probes still hold their places while the numbers are read.
            requests.back()->write("GET /probe?target=127.0.0.1 HTTP/1.1\r\nHost: x\r\n"
                                   "X-Prometheus-Scrape-Timeout-Seconds: 30\r\n\r\n");
        }
        // The count in flight includes the request that waits for a place: 4 running and 1 waiting
        // give 5.
        const QByteArray inFlight = "xelo_exporter_probes_in_flight " + QByteArray::number(probes + 1) + "\n";
        QTRY_VERIFY_WITH_TIMEOUT(http(port, "GET", "/metrics").body.contains(inFlight), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(http(port, "GET", "/metrics").body.contains("xelo_exporter_probes_waiting 1\n"),
                                 kWaitMs);
        // The ones that run reach the enclosure; the one that waits does not.
        // The ones that run reach the enclosure (kept open, so none ends); the
        // one that waits does not.
        QList<QTcpSocket *> accepted;
        // Takes in the connections made so far and returns their total, so that QTRY can call it
        // until the number is right.
        const auto take = [&] {
            while (silent.hasPendingConnections())
                accepted.append(silent.nextPendingConnection());
            return int(accepted.size());
        };
        QTRY_COMPARE_WITH_TIMEOUT(take(), probes, kWaitMs);
        // Read again after the connections have been counted: the last request still waits and has
        // not reached the enclosure.
        QVERIFY(http(port, "GET", "/metrics").body.contains("xelo_exporter_probes_waiting 1\n"));
        // No exit code is checked here, so the exporter is killed instead of being asked to stop
        // while its probes hang.
        exporter.kill();
        QVERIFY(exporter.waitForFinished(kWaitMs));
    }

    void targetsSubcommand_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("plain") << QStringList{}
                               << QByteArray(R"([{"targets":["127.0.0.2","127.0.0.3","127.0.0.4"],"labels":{}}])");
        // Prometheus turns a label __param_<name> into a URL parameter, so a scrape of these
        // targets asks for /probe with port=2323.
        QTest::newRow("cli port") << QStringList{"--port=2323"}
                                  << QByteArray(R"([{"targets":["127.0.0.2","127.0.0.3","127.0.0.4"],"labels":{"__param_port":"2323"}}])");
    }
    void targetsSubcommand()
    {
        QFETCH(QStringList, extra);
        QFETCH(QByteArray, json);
        QTemporaryDir dir;
        const QString list = writeFile(dir, "IPList.txt", "\xEF\xBB\xBF 127.0.0.2,127.0.0.3,\r\n127.0.0.2, ,,127.0.0.4 ");
        const Run r = runExporter(QStringList{"targets", list} + extra);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, json + '\n');
        QCOMPARE(runExporter({"targets", dir.filePath("missing.txt")}).exitCode, 1);
    }

    // The real program: endpoints over HTTP, one logfmt line per failed
    // probe, the password nowhere, a clean stop on SIGTERM.
    void serving()
    {
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), SimRunner::healthyScenario());
        // A healthy enclosure that expects another password, so the probe fails at the login and
        // not earlier.
        QJsonObject refusing = SimRunner::healthyScenario();
        refusing.insert("password", "other");
        sim.setScenario(QStringLiteral("127.0.0.3"), refusing);
        // Started before the exporter, which needs its port. Both enclosures share that port and
        // differ by address.
        QVERIFY(sim.start());

        QTemporaryDir dir;
        const QString pw = writeSecret(dir, "password", kPassword + "\n");
        const QString list = writeFile(dir, "IPList.txt", "127.0.0.2,127.0.0.3");

        QProcess exporter;
        exporter.start(QStringLiteral(XELO_EXPORTER_BIN),
                       {"--web.listen-address=127.0.0.1:0", "--cli-password-file=" + pw,
                        "--targets.file=" + list, QString("--probe.port=%1").arg(sim.port()),
                        "--probe.pause=5ms"});
        QVERIFY(exporter.waitForStarted(kWaitMs));
        QByteArray err;
        const QRegularExpression listening(QStringLiteral("msg=listening address=127\\.0\\.0\\.1:(\\d+)"));
        quint16 port = 0;
        // The comma expression appends what has arrived, reads the port from the whole text and
        // compares it with 0, once per try.
        QTRY_VERIFY_WITH_TIMEOUT((err += exporter.readAllStandardError(),
                                  port = quint16(listening.match(QString::fromUtf8(err)).captured(1).toUInt())) != 0,
                                 kWaitMs);

        const HttpAnswer index = http(port, "GET", "/");
        QCOMPARE(index.status, 200);
        QVERIFY(index.body.contains(QByteArray("Version ") + Xelo::kVersion));
        QVERIFY(index.body.contains("href=\"/metrics\""));

        const HttpAnswer ok = http(port, "GET", "/probe?target=127.0.0.2");
        QCOMPARE(ok.status, 200);
        QVERIFY(ok.headers.contains("Content-Type: text/plain; version=0.0.4"));
        QVERIFY2(ok.body.contains("\nprobe_success 1\n"), ok.body.constData());
        QVERIFY(ok.body.contains("xelo_enclosure_info{firmware=\"2.1.7\",model=\"XE-4200\",serial=\"SN00012345\"} 1"));

        const HttpAnswer debug = http(port, "GET", "/probe?target=127.0.0.2&debug=true");
        QCOMPARE(debug.status, 200);
        QVERIFY(debug.body.startsWith("Logs for the probe:\n"));
        QVERIFY(debug.body.contains("send password line"));

        const HttpAnswer refused = http(port, "GET", "/probe?target=127.0.0.3&debug=true");
        QVERIFY(refused.body.contains("xelo_probe_failed_stage_info{stage=\"login\"} 1"));
        QCOMPARE(http(port, "GET", "/probe?target=127.0.0.9").status, 403);
        QCOMPARE(http(port, "GET", "/probe").status, 400);
        // No --snmp.receiver was given, so the webhook has nowhere to send to and its path does
        // not exist.
        QCOMPARE(http(port, "POST", "/alertmanager", "{}").status, 404);

        const HttpAnswer metrics = http(port, "GET", "/metrics");
        QCOMPARE(metrics.status, 200);
        for (const char *line : {"xelo_exporter_probes_total{outcome=\"success\"} 2",
                                 "xelo_exporter_probes_total{outcome=\"login\"} 1",
                                 "xelo_exporter_probes_total{outcome=\"forbidden\"} 1",
                                 "xelo_exporter_probes_total{outcome=\"bad_request\"} 1",
                                 "xelo_exporter_probe_duration_seconds_count 3",
                                 "xelo_exporter_probes_in_flight 0"})
            QVERIFY2(metrics.body.contains(line), line);
        // The versions are escaped because a dot in a pattern would match any character. The
        // revision may be "unknown", as in a build without version control.
        const QRegularExpression buildInfo(QStringLiteral("\nxelo_exporter_build_info\\{qt_version=\"%1\",revision=\"([0-9a-f]{12}|unknown)\",version=\"%2\"\\} 1\n")
                                               .arg(QRegularExpression::escape(qVersion()), QRegularExpression::escape(Xelo::kVersion)));
        QVERIFY2(buildInfo.match(QString::fromUtf8(metrics.body)).hasMatch(), metrics.body.constData());
        // The line break in front and the space at the end pick the sample itself, as the name
        // also occurs in the HELP and TYPE lines.
        for (const char *name : {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
                                 "process_max_fds ", "process_start_time_seconds ", "process_virtual_memory_bytes "})
            QVERIFY2(metrics.body.contains(QByteArray("\n") + name), name);
        QCOMPARE(promtoolProblems(QString::fromUtf8(metrics.body)), QString());

        ::kill(pid_t(exporter.processId()), SIGTERM);
        QVERIFY(exporter.waitForFinished(kWaitMs));
        QCOMPARE(exporter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(exporter.exitCode(), 0);
        // Read after the exit, so that the checks below see the complete log.
        err += exporter.readAllStandardError();
        const QByteArray out = exporter.readAllStandardOutput();

        const QList<QByteArray> failures = [&] {
            QList<QByteArray> l;
            for (const QByteArray &line : err.split('\n'))
                if (line.contains("msg=\"probe failed\""))
                    l << line;
            return l;
        }();
        // Just the refused login counts as a failed probe; the address outside the list is logged
        // with a message of its own.
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].contains(" level=warn ") && failures[0].contains(" target=127.0.0.3 ")
                     && failures[0].contains(" stage=login ") && failures[0].startsWith("ts="),
                 failures[0].constData());
        QVERIFY(err.contains("msg=\"target not allowed\" target=127.0.0.9"));
        // Log, standard output and pages, the debug ones included, since those describe the login
        // step by step.
        const QList<const QByteArray *> outputs{&err, &out, &index.body, &ok.body, &debug.body, &refused.body,
                                                &metrics.body};
        for (const QByteArray *text : outputs)
            QVERIFY2(!text->contains(kPassword), text->constData());
    }
    // The web configuration's default minimum TLS version is 1.2, even where
    // the library's own policy lets older versions through (lowered here by
    // an OpenSSL configuration for both ends: with it, a server whose
    // minimum is 1.0 completes a TLS 1.1 handshake).
    void tlsDefaultMinimumVersion_data()
    {
        QTest::addColumn<QByteArray>("minVersion"); // empty: the default
        QTest::addColumn<QString>("clientVersion");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("default, TLS 1.0 client") << QByteArray() << "-tls1" << false;
        QTest::newRow("default, TLS 1.1 client") << QByteArray() << "-tls1_1" << false;
        QTest::newRow("default, TLS 1.2 client") << QByteArray() << "-tls1_2" << true;
        // Set in the file, the old versions are refused at start, not served.
        QTest::newRow("TLS10 set: refused at start") << QByteArray("TLS10") << "-tls1_1" << false;
        QTest::newRow("TLS13 set, TLS 1.2 client") << QByteArray("TLS13") << "-tls1_2" << false;
    }
    void tlsDefaultMinimumVersion()
    {
        QFETCH(QByteArray, minVersion);
        QFETCH(QString, clientVersion);
        QFETCH(bool, accepted);
        TestAuthority ca;
        QVERIFY2(ca.make(), "openssl (package openssl) must be installed");
        QTemporaryDir dir;
        // Security level 0 is needed because OpenSSL 3 does not allow TLS 1.0 and 1.1 at higher
        // levels. Without it the old clients would fail for that reason and the test would prove
        // nothing about the exporter's minimum.
        const QString conf = writeFile(dir, "openssl.cnf",
                                       "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                                       "[tls]\nCipherString = DEFAULT@SECLEVEL=0\nMinProtocol = TLSv1\n");
        QByteArray yaml = "tls_server_config:\n  cert_file: " + ca.cert().toUtf8() + "\n  key_file: " + ca.key().toUtf8() + "\n";
        // Without a value the key is left out altogether, so that the default is what gets tested.
        if (!minVersion.isEmpty())
            yaml += "  min_version: " + minVersion + "\n";
        const QString web = writeFile(dir, "web.yml", yaml);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OPENSSL_CONF"), conf);

        QProcess exporter;
        exporter.setProcessEnvironment(env);
        QByteArray err;
        const quint16 port = startListening(exporter, {"--web.config.file=" + web}, &err);
        // The exporter ends before it listens, so startListening returns 0 and there is no server
        // for a client to try.
        if (minVersion == "TLS10") {
            QCOMPARE(port, quint16(0));
            QVERIFY2(err.contains("min_version TLS10 is not served"), err.constData());
            return;
        }
        QVERIFY2(port != 0, err.constData());
        QProcess client;
        client.setProcessEnvironment(env);
        // s_client spreads its report over both channels; merged, it can be searched as one text.
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral("openssl"), {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port),
                                                 clientVersion, "-cipher", "DEFAULT@SECLEVEL=0", "-CAfile", ca.ca()});
        QVERIFY(client.waitForStarted(kWaitMs));
        // The end of its input makes s_client quit after the handshake instead of waiting for
        // something to send.
        client.closeWriteChannel();
        QVERIFY(client.waitForFinished(kWaitMs));
        const QByteArray out = client.readAll();
        // s_client prints "Cipher is (NONE)" when no handshake was completed, so the phrase alone
        // is not enough. A client that did not get that far prints neither.
        const bool handshake = out.contains("Cipher is ") && !out.contains("Cipher is (NONE)");
        QVERIFY2(handshake == accepted, out.constData());
        ::kill(pid_t(exporter.processId()), SIGTERM);
        QVERIFY(exporter.waitForFinished(kWaitMs));
    }
    // The defaults by using them: with no option the exporter listens on
    // 127.0.0.1:9723 with room for as many probes at once as its open-file
    // limit gives (shareOpenFiles), in plain HTTP. Run
    // in a network namespace of its own, so that the fixed port is free.
    void defaults()
    {
        QProcess exporter;
        exporter.setProcessChannelMode(QProcess::SeparateChannels);
        // A new namespace has its loopback interface down, so it is brought up first. "$0" is the
        // exporter's path, the argument after the script. unshare and sh each replace themselves
        // with the next program, so the process ID that gets SIGTERM is the exporter's own.
        exporter.start(QStringLiteral("unshare"), {"-n", "sh", "-c", "ip link set lo up && exec \"$0\"", XELO_EXPORTER_BIN});
        QVERIFY(exporter.waitForStarted(kWaitMs));
        QByteArray err;
        QDeadlineTimer deadline(kWaitMs);
        while (!err.contains("msg=listening") && !deadline.hasExpired() && exporter.state() == QProcess::Running) {
            exporter.waitForReadyRead(100);
            err += exporter.readAllStandardError();
        }
        // Making a namespace takes rights that not every machine gives, so the test is skipped
        // there and its message carries what was printed.
        if (!err.contains("msg=listening")) {
            exporter.waitForFinished(kWaitMs);
            QSKIP(qPrintable("cannot make a network namespace here (needs root): " + QString::fromUtf8(err)));
        }
        // Cut down to the one line, so that the fields below cannot be found in another message.
        const QByteArray line = err.mid(err.indexOf("msg=listening")).split('\n').first();
        const QRegularExpressionMatch files = QRegularExpression(QStringLiteral(" open_files=(\\d+)")).match(QString::fromUtf8(line));
        QVERIFY2(files.hasMatch(), line.constData());
        // The limit depends on the machine, so the expected number of probes is worked out from
        // the one the exporter logged. The exact values are covered by the rows of
        // defaultProbesFromOpenFiles.
        const auto shares = Xelo::Exporter::shareOpenFiles(files.captured(1).toLongLong(), Xelo::Exporter::kDefaultMaxConnections,
                                                           std::nullopt);
        QVERIFY(shares);
        // Kept in a variable because the loop below uses a pointer into its bytes.
        const QByteArray probes = " max_concurrent=" + QByteArray::number(shares->maxConcurrent) + " ";
        for (const char *field : {" address=127.0.0.1:9723 ", probes.constData(), " tls=false "})
            QVERIFY2(line.contains(field), line.constData());
        ::kill(pid_t(exporter.processId()), SIGTERM);
        QVERIFY(exporter.waitForFinished(kWaitMs));
        QCOMPARE(exporter.exitCode(), 0);
    }
};

// No window is involved, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestExporterCli)
#include "tst_exportercli.moc"
