/*
 * Runs the exporter in process against enclosures played on loopback addresses and checks the
 * text, HTTP status and counters it answers with. Most tests take one path: set up a simulated or
 * scripted peer, build a Harness for its port, adjust the configuration, call probe() or
 * alertmanager(), then search the page and the exporter's own metrics. The server is created on
 * first use, so the configuration has to be complete before that call. Tests with several requests
 * at once run the blocking probes on threads and poll the simulator's log and the gauges to learn
 * when a state is reached. The remaining tests call parsers, the trap bucket and the admission
 * directly, without a server.
 */
#include "admission.h"
#include "logfmt.h"
#include "probe.h"
#include "probemetrics.h"
#include "server.h"
#include "webhook.h"
#include "exportermetrics.h"
#include "exportertest.h"
#include "scriptedpeer.h"
#include "simrunner.h"
#include "trapreceiver.h"

#include "config/guiconf.h"
#include "config/trapcommunities.h"
#include "link/wire.h"
#include "monitor/readings.h"
#include "platform/failure.h"
#include "platform/icmpecho_p.h"

#include <boost/asio/io_context.hpp>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>

#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Xelo;
using namespace Xelo::Exporter;

namespace {

// The simulator's scenarios and the harness share this value, and the tests search for it in
// outputs. Its length counts too: 8 characters, CR LF and the 5 of "cmd >" make the 15 received
// bytes that passwordInNoOutput expects.
const QString kPassword = QStringLiteral("57362655");
// Allows 127.0.0.2, 127.0.0.3 and the name enclosure1.example.
const QByteArray kListFile = " 127.0.0.2,127.0.0.3\r\n,enclosure1.example,";
// Pause after each line sent, in place of the default 200 ms: nine lines then cost about 45 ms per
// probe instead of 1.8 s. pausesAsTheConsoles checks the default itself.
constexpr int kPauseMs = 5;
// Upper bound for polling a state that another thread brings about. The polls end as soon as their
// condition holds, so the full ten seconds pass only when a test fails.
constexpr int kWaitMs = 10000;

QJsonArray pairs(const char *k1, const char *k2, std::initializer_list<std::pair<const char *, const char *>> rows)
{
    return SimRunner::pairs(k1, k2, rows);
}

// Every family with a value, every reading that is left out, and values
// with blanks around them.
QJsonObject fullScenario()
{
    // full_reply_set.prom holds the text expected for exactly these values, so a change here needs
    // the matching change in that fixture.
    return QJsonObject{
        {"password", kPassword},
        {"model", " XE-4200 "},
        {"serial", "SN00012345"},
        {"firmware", "2.1.7"},
        {"devices", pairs("name", "status", {{"Disk1", "OK"}, {"Disk2", " Rebuilding"}})},
        {"counters",
         QJsonArray{QJsonObject{{"group", "A"}, {"phy", 0}, {"errors", QJsonArray{0, 0, 0, 0}}},
                    QJsonObject{{"group", "A"}, {"phy", 1}, {"errors", QJsonArray{0, 1, 0, 2}}},
                    QJsonObject{{"group", "B"}, {"phy", 0}, {"errors", QJsonArray{"x", 7, 0, 0}}}}},
        {"links", QJsonArray{"up", " DOWN ", "unknown"}},
        {"temperatures", pairs("location", "value", {{"CPU", "41"}, {"Backplane", " 60 "}, {"Ambient", "N/A"}})},
        {"fans", pairs("name", "value", {{"FAN1", "4200 RPM"}, {"FAN2", "fail"}, {"FAN3", "800 RPM"}})},
        {"powers", pairs("name", "status", {{"PSU1", "OK"}, {"PSU2", "fail"}})},
        {"voltages", pairs("rail", "reading",
                           {{"+5V", "5.02"}, {"+3.3V", "N/A"}, {"+12V", "13.65"}, {"+5V Standby", " "},
                            {"VBAT", "3.01"}})},
    };
}

QString fixture(const QString &name)
{
    // A file that cannot be opened gives a null string. Compared with a page that has text, it
    // fails the test, so a missing fixture does not pass unnoticed.
    QFile f(QStringLiteral(XELO_FIXTURES "/exporter/") + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The probe's duration is the one value that changes from run to run.
QString withoutDuration(QString text)
{
    // With MultilineOption ^ and $ match at each line's ends, so just the sample line is replaced.
    // The comment lines of the exposition start with # and stay as they are.
    static const QRegularExpression re(QStringLiteral("^probe_duration_seconds .*$"),
                                       QRegularExpression::MultilineOption);
    return text.replace(re, QStringLiteral("probe_duration_seconds DURATION"));
}

// One exporter with defaults fit for a test. A test changes config after construction and before
// the first call of probe(), metrics() or s(), because each of these creates the server from it.
struct Harness
{
    ExporterConfig config;
    // Null until s() is first called. Declared after config, so it is destroyed before it.
    std::unique_ptr<ExporterServer> server;

    // The port is the one the probes connect to unless a request names another. Passing
    // std::nullopt as the password stands for an exporter without one, which failureStages uses
    // for a failure at login.
    explicit Harness(quint16 cliPort, std::optional<QString> password = kPassword)
    {
        config.probe.password = std::move(password);
        config.probe.pauseMs = kPauseMs;
        // Replaces the ICMP echo, which may need privileges, by one that succeeds at once, so a
        // probe goes straight on to its TCP connection. Tests of the echo stage put their own
        // function here.
        config.probe.echo = [](const QString &, int) { return EchoStatus::Success; };
        config.cliPort = cliPort;
        config.allowed.addCidr(QStringLiteral("127.0.0.0/8"));
        config.maxConcurrent = 4;
    }
    // The check and the creation are not locked. A test that probes from several threads therefore
    // calls s() once on its own thread before it starts them.
    ExporterServer &s()
    {
        if (!server)
            server = std::make_unique<ExporterServer>(config);
        return *server;
    }
    // Blocks until the answer is there. The timeout is text in seconds, as the scrape header
    // carries it, and is handed over apart from the query parameters; std::nullopt means no
    // header. The page of a debug request also holds the log that many tests search.
    ExporterServer::Answer probe(const QString &target, std::optional<std::string> timeout = std::nullopt,
                                 bool debug = false, std::optional<std::string> port = std::nullopt)
    {
        // An empty target still reaches the server as a parameter that is present with an empty
        // value. The row "empty" of targetsOutsideTheAllowedSet relies on it.
        const std::string t = target.toStdString();
        return s().probe(
            [&](const std::string &name) -> std::optional<std::string> {
                if (name == "target")
                    return t;
                if (name == "debug" && debug)
                    return std::string("true");
                if (name == "port")
                    return port;
                return std::nullopt;
            },
            timeout);
    }
    // The exporter's counters and gauges about itself, as opposed to the page of one probe. Tests
    // call it while probes run on other threads.
    QString metrics() { return QString::fromStdString(s().metrics().body); }
};

QString body(const ExporterServer::Answer &a) { return QString::fromStdString(a.body); }

// A waiter of the admission whose budget the test decides.
struct TestWaiter final : Waiter
{
    // What hasTime() reports. False plays a request whose budget ran out while it waited.
    bool time = true;
    // Keeps three states apart: null while no call has come, true for a slot, false for a waiter
    // told that it gets none.
    std::optional<bool> granted;
    void admitted(bool g) override { granted = g; }
    bool hasTime() const override { return time; }
};

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data adds, so such a
// pair has to be renamed together. Each row builds its own harness, which is why the counters
// checked below start at zero.
class TestExporterProbe final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. Qt sockets that follow the application's proxy then connect
    // directly to the loopback peers, whatever proxy the machine has set.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    // One probe of an enclosure with every kind of reading, compared with the
    // golden exposition, which promtool must accept as it is.
    void fullReplySet()
    {
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), fullScenario());
        QVERIFY(sim.start());
        Harness h(sim.port());
        const auto a = h.probe(QStringLiteral("127.0.0.2"));
        QCOMPARE(a.status, 200);
        QCOMPARE(a.contentType, std::string("text/plain; version=0.0.4; charset=utf-8"));
        const QString text = body(a);
        // Everything but the duration has to match byte for byte, the order of families and labels
        // included.
        QCOMPARE(withoutDuration(text), fixture(QStringLiteral("full_reply_set.prom")));
        QCOMPARE(promtoolProblems(text), QString());
        QVERIFY(!text.contains(kPassword));
    }

    // The same readings give the same text whatever order the library keeps.
    void exposition_isStable()
    {
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), fullScenario());
        QVERIFY(sim.start());
        Harness h(sim.port());
        // The first answer is the reference for three more from the same server and the same
        // scenario.
        const QString first = withoutDuration(body(h.probe(QStringLiteral("127.0.0.2"))));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(withoutDuration(body(h.probe(QStringLiteral("127.0.0.2")))), first);
    }

    // Each row breaks one step of an otherwise good probe and names the stage that has to be
    // reported, together with a piece of the error's text.
    void failureStages_data()
    {
        QTest::addColumn<QJsonObject>("scenario"); // empty: nobody listens
        QTest::addColumn<int>("echo");             // -1: the echo throws
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("error");
        // True where the failure comes after the login with at least one reply read: what was read
        // up to then stays on the page. A failure at echo, connect or login leaves no readings.
        QTest::addColumn<bool>("someReadings");

        const QJsonObject healthy = SimRunner::healthyScenario();
        // Copies the healthy scenario and sets one key. insert() replaces a value that is already
        // there, so the rest of the enclosure stays healthy.
        const auto with = [&](const char *key, const QJsonValue &value) {
            QJsonObject s = healthy;
            s.insert(QLatin1String(key), value);
            return s;
        };
        const auto fault = [&](const char *key, const QJsonValue &value) {
            return with("faults", QJsonObject{{QLatin1String(key), value}});
        };
        // The column is an int rather than an EchoStatus, because -1 has to stand for an echo that
        // throws.
        const int ok = int(EchoStatus::Success);
        QTest::newRow("echo timed out") << healthy << int(EchoStatus::TimedOut) << true << "echo"
                                        << "no echo reply (timed out)" << false;
        QTest::newRow("echo not allowed") << healthy << -1 << true << "echo"
                                          << "echo failed: Cannot send an ICMP echo" << false;
        // The empty scenario keeps the simulator from starting. The probe then connects to a free
        // port on which nobody listens and is refused.
        QTest::newRow("connect refused") << QJsonObject() << ok << true << "connect"
                                         << "connection failed: Connection refused" << false;
        // The wrong password has two outcomes, one row each: here the enclosure prompts again, in
        // the next row it closes the connection. Both have to end at stage login and not at stage
        // reply.
        QJsonObject keepsAsking = with("password", "other");
        keepsAsking.insert("maxPasswordAttempts", 0);
        QTest::newRow("login asked again") << keepsAsking << ok << true << "login" << "asked for the password again" << false;
        QJsonObject closes = with("password", "other");
        closes.insert("wrongPassword", "close");
        closes.insert("wrongPasswordReply", "Access denied");
        QTest::newRow("login closed") << closes << ok << true << "login"
                                      << "closed the connection after 0 of 8" << false;
        // Echo and enclosure are fine here. The missing password alone has to fail the probe, and
        // at stage login.
        QTest::newRow("no password configured") << healthy << ok << false << "login"
                                                << "none is configured" << false;
        // The reply is complete up to its prompt, but its table is headed "gui tmp" where "temp"
        // is looked for. The failure thus comes from reading the text, not from the connection.
        QTest::newRow("reply without keyword")
            << with("replies", QJsonObject{{"gui temp", "gui tmp:CPU,41,\r\ncmd >"}}) << ok << true << "reply"
            << "the reply to \"gui temp\" cannot be read: it has no \"temp\"" << true;
        QTest::newRow("fan value unreadable")
            << with("fans", pairs("name", "value", {{"FAN1", "N/A"}})) << ok << true << "reply"
            << "the reply to \"gui fan\" cannot be read" << true;
        // Ten characters past the bound and no prompt among them: the probe has to give up on the
        // length instead of collecting until its deadline.
        QTest::newRow("endless reply")
            << with("replies", QJsonObject{{"gui dev", QString(kMaxReplyChars + 10, QLatin1Char('x'))}}) << ok
            << true << "reply" << "a reply grew past" << true;
        // The reply to "gui fan" is the sixth of eight. It is cut in the middle and does not
        // count, so the error reports five.
        QTest::newRow("closed mid reply") << fault("closeMidReply", "gui fan") << ok << true << "reply"
                                          << "closed the connection after 5 of 8" << true;
        // The same fault at two points: 0 silences the enclosure before any reply, 3 in the next
        // row lets the login and one reply through. Both end at the deadline, but only the second
        // leaves readings.
        QTest::newRow("silent after accept") << fault("hangAfter", 0) << ok << true << "timeout"
                                             << "no complete reply before the probe's deadline (0 of 8" << false;
        QTest::newRow("silent after login") << fault("hangAfter", 3) << ok << true << "timeout"
                                            << "(1 of 8 replies)" << true;
    }
    void failureStages()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(int, echo);
        QFETCH(bool, withPassword);
        QFETCH(QString, stage);
        QFETCH(QString, error);
        QFETCH(bool, someReadings);

        SimRunner sim;
        // Stays in use only when no scenario is given. Otherwise the simulator's own port replaces
        // it.
        quint16 port = SimRunner::freePort();
        if (!scenario.isEmpty()) {
            sim.setScenario(QStringLiteral("127.0.0.2"), scenario);
            QVERIFY(sim.start());
            port = sim.port();
        }
        Harness h(port, withPassword ? std::optional(kPassword) : std::nullopt);
        // Set before the first probe creates the server. No EchoStatus is meant by a negative
        // number, so it has to be tested before the cast.
        h.config.probe.echo = [echo](const QString &, int) {
            if (echo < 0)
                throw Failure(QStringLiteral("Cannot send an ICMP echo; raw socket needs root"));
            return EchoStatus(echo);
        };
        // A silent enclosure holds the probe until the scrape's time-out less
        // the offset; every other case ends well before its longer budget.
        const bool timesOut = stage == QLatin1String("timeout");
        // The budgets are 1.0 s less 0.5 s, so 500 ms, for the silent rows and 19.5 s for the
        // others. Debug is on because the error's words are looked for in the page below.
        const auto a = h.probe(QStringLiteral("127.0.0.2"), std::string(timesOut ? "1.0" : "20"), true);
        // A failed probe is still answered with 200. Prometheus drops the samples of a scrape that
        // has another status, and probe_success 0 and the stage would be lost with them.
        QCOMPARE(a.status, 200);
        const QString text = body(a);
        // The leading line end ties the match to the start of a line, so a HELP or TYPE line that
        // names the metric cannot satisfy it.
        QVERIFY2(text.contains(QStringLiteral("\nprobe_success 0\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("xelo_probe_failed_stage_info{stage=\"%1\"} 1").arg(stage)),
                 qPrintable(text));
        // One failure has one stage: a second sample would make alerts on the stage ambiguous.
        QCOMPARE(text.count(QStringLiteral("xelo_probe_failed_stage_info{")), 1);
        QVERIFY2(text.contains(error), qPrintable(text));
        // Compared in both directions: readings have to be there when some were received and must
        // be missing when none were.
        QCOMPARE(text.contains(QStringLiteral("xelo_enclosure_info{")), someReadings);
        QVERIFY(!text.contains(kPassword));
        QVERIFY2(h.metrics().contains(QStringLiteral("xelo_exporter_probes_total{outcome=\"%1\"} 1").arg(stage)),
                 qPrintable(h.metrics()));
        if (timesOut) {
            // Bounded by the budget: 1.0 s less 0.5 s.
            const QRegularExpression re(QStringLiteral("\nprobe_duration_seconds ([0-9.e+-]+)\n"));
            // Without a match the captured text is empty and converts to 0, which the lower bound
            // rejects as well. That bound leaves 10 % of the 0.5 s for timer tolerance; the upper
            // one is wide so that a busy machine does not fail the test.
            const double d = re.match(text).captured(1).toDouble();
            QVERIFY2(d >= 0.45 && d < 5, qPrintable(QString::number(d)));
        }
    }

    // Readings of a probe never reach the next one.
    void noStaleValues()
    {
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), SimRunner::healthyScenario());
        QVERIFY(sim.start());
        Harness h(sim.port());
        // Makes sure that the first probe did deliver a fan speed. Without this the check for its
        // absence further down would prove nothing.
        QVERIFY(body(h.probe(QStringLiteral("127.0.0.2"))).contains(QStringLiteral("xelo_fan_speed_rpm{")));
        QJsonObject silent = SimRunner::healthyScenario();
        silent.insert("faults", QJsonObject{{"hangAfter", 0}});
        // The scenario is swapped while simulator and server keep running. The same server answers
        // again, so anything it had kept from the first probe would show.
        sim.setScenario(QStringLiteral("127.0.0.2"), silent);
        // 0.8 s less the offset leaves about 300 ms, enough to connect to the silent enclosure and
        // run into the deadline.
        const QString text = body(h.probe(QStringLiteral("127.0.0.2"), std::string("0.8")));
        QVERIFY2(text.contains(QStringLiteral("stage=\"timeout\"")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("xelo_fan_speed_rpm")));
        // A health verdict needs readings. With none, the metric has to be absent rather than
        // report an enclosure as healthy or failed.
        QVERIFY(!text.contains(QStringLiteral("xelo_health_check_failed")));
    }

    // Two kinds of refusal: 403 for a well-formed target outside the set, 400 for text that is no
    // target at all. The rows with a final line end use listed targets, so accepting the trimmed
    // text would let them through.
    void targetsOutsideTheAllowedSet_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("other address") << "10.0.0.1" << 403 << "forbidden";
        QTest::newRow("unlisted name") << "enclosure7.example" << 403 << "forbidden";
        QTest::newRow("empty") << "" << 400 << "bad_request";
        // Some address parsers read a leading zero as octal, so such a text could name different
        // hosts to different readers. It is refused instead of normalized.
        QTest::newRow("leading zero") << "127.0.0.01" << 400 << "bad_request";
        QTest::newRow("url") << "http://127.0.0.2/" << 400 << "bad_request";
        // A port has its own request parameter, which portParameter covers. It is not accepted
        // inside the target.
        QTest::newRow("with port") << "127.0.0.2:23" << 400 << "bad_request";
        // A pattern's $ also matches before a final line end.
        QTest::newRow("listed address, final LF") << "127.0.0.2\n" << 400 << "bad_request";
        QTest::newRow("listed address, final CR LF") << "127.0.0.2\r\n" << 400 << "bad_request";
        QTest::newRow("listed name, final LF") << "enclosure1.example\n" << 400 << "bad_request";
    }
    void targetsOutsideTheAllowedSet()
    {
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        bool echoed = false;
        Harness h(SimRunner::freePort());
        h.config.allowed = AllowList();
        QTemporaryDir dir;
        QString error;
        QVERIFY(h.config.allowed.addListFile(writeFile(dir, "IPList.txt", kListFile), &error));
        QVERIFY(h.config.allowed.addCidr(QStringLiteral("192.168.7.0/24")));
        // The echo is the first step of a probe, so the flag shows whether anything was sent
        // towards the target. A target let through by mistake would end here with a time-out
        // instead of connecting.
        h.config.probe.echo = [&echoed](const QString &, int) {
            echoed = true;
            return EchoStatus::TimedOut;
        };
        const auto a = h.probe(target);
        QCOMPARE(a.status, status);
        QVERIFY(!echoed);
        // The refusal is an HTTP error and not an exposition: probe_success 0 would look like an
        // enclosure that is down.
        QVERIFY(!body(a).contains(QStringLiteral("probe_success")));
        QVERIFY(h.metrics().contains(QStringLiteral("xelo_exporter_probes_total{outcome=\"%1\"} 1").arg(outcome)));
    }

    void allowListMatches_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        // The entry has a blank before it in kListFile, and the file is written with a byte order
        // mark in front. Neither may become part of the address.
        QTest::newRow("listed with a blank") << "127.0.0.2" << true;
        QTest::newRow("listed") << "127.0.0.3" << true;
        QTest::newRow("listed name") << "enclosure1.example" << true;
        QTest::newRow("in range") << "192.168.7.200" << true;
        QTest::newRow("next to range") << "192.168.8.1" << false;
        // The edges of 192.168.7.0/24: a range one bit wider or narrower
        // moves one of them.
        QTest::newRow("just below range") << "192.168.6.255" << false;
        QTest::newRow("first of range") << "192.168.7.0" << true;
        QTest::newRow("last of range") << "192.168.7.255" << true;
        QTest::newRow("just above range") << "192.168.8.0" << false;
        QTest::newRow("joined across the line break") << "127.0.0.3enclosure1.example" << false;
        QTest::newRow("listed, final LF") << "127.0.0.3\n" << false;
        QTest::newRow("listed name, final LF") << "enclosure1.example\n" << false;
        QTest::newRow("in range, final LF") << "192.168.7.200\n" << false;
    }
    void allowListMatches()
    {
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        QTemporaryDir dir;
        AllowList allow;
        QString error;
        // The three bytes are the UTF-8 byte order mark that some editors put at the start of a
        // file.
        QVERIFY(allow.addListFile(writeFile(dir, "IPList.txt", "\xEF\xBB\xBF" + kListFile), &error));
        QVERIFY(allow.addCidr(QStringLiteral("192.168.7.0/24")));
        // A prefix beyond 32 bits and an IPv6 range are both refused. They are tried before the
        // check below, so a refused range that still changed the set would show in the rows.
        QVERIFY(!allow.addCidr(QStringLiteral("192.168.7.0/33")));
        QVERIFY(!allow.addCidr(QStringLiteral("::1/128")));
        QCOMPARE(allow.check(target) == AllowList::Verdict::Allowed, allowed);
        // Loading fails with a message when the file is missing, so a wrong path is not mistaken
        // for an empty list.
        QVERIFY(!allow.addListFile(dir.filePath(QStringLiteral("missing.txt")), &error));
        QVERIFY(!error.isEmpty());
    }

    // A HOST:PORT entry names a port of 1 to 65535; past either end the
    // entry is no address at all, and its host stays outside the set.
    void hostPortEntryRange_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("port 0") << QByteArray("127.0.0.4:0") << false;
        QTest::newRow("port 1") << QByteArray("127.0.0.4:1") << true;
        QTest::newRow("port 65535") << QByteArray("127.0.0.4:65535") << true;
        QTest::newRow("port 65536") << QByteArray("127.0.0.4:65536") << false;
    }
    void hostPortEntryRange()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, allowed);
        QTemporaryDir dir;
        AllowList allow;
        QString error;
        // Loading succeeds in all four rows. An entry that is no address costs only itself and
        // does not fail the file.
        QVERIFY(allow.addListFile(writeFile(dir, "IPList.txt", entry), &error));
        QCOMPARE(allow.check(QStringLiteral("127.0.0.4")) == AllowList::Verdict::Allowed, allowed);
        if (allowed) {
            const quint16 port = quint16(entry.mid(entry.indexOf(':') + 1).toUInt());
            // Neither the 23 nor the empty last argument names the entry's port, so the entry
            // itself has to be what allows it.
            QCOMPARE(allow.check(QStringLiteral("127.0.0.4"), port, 23, {}), AllowList::Verdict::Allowed);
        }
    }

    // The enclosure echoes the password line back, so it stands in the
    // received text; neither the log nor the metrics may show it.
    void passwordInNoOutput_data()
    {
        QTest::addColumn<QString>("scenarioPassword");
        QTest::newRow("accepted") << kPassword;
        QTest::newRow("refused") << "other";
    }
    void passwordInNoOutput()
    {
        QFETCH(QString, scenarioPassword);
        SimRunner sim;
        QJsonObject s = SimRunner::healthyScenario();
        // In the row "refused" the enclosure expects another password and turns down the one it
        // gets. The echo then stands before an error text instead of a prompt, and has to be
        // masked there too.
        s.insert("password", scenarioPassword);
        s.insert("maxPasswordAttempts", 0);
        sim.setScenario(QStringLiteral("127.0.0.2"), s);
        QVERIFY(sim.start());
        Harness h(sim.port());
        const QString text = body(h.probe(QStringLiteral("127.0.0.2"), std::nullopt, true));
        // One alternative per row. The masked echo has to be found first: if the log held no echo
        // at all, the password's absence would say nothing. The backslashes are part of the page,
        // where line ends are written out.
        QVERIFY2(text.contains(QStringLiteral("received 15 bytes: \"********\\r\\ncmd >\""))
                     || text.contains(QStringLiteral("\"********\\r\\nPassword incorrect")),
                 qPrintable(text));
        QVERIFY2(!text.contains(kPassword), qPrintable(text));
        QVERIFY(!h.metrics().contains(kPassword));
    }

    // An enclosure that echoes the login line byte for byte sends back the
    // password's UTF-16LE bytes; the log shows them in no form.
    void echoedUtf16PasswordInNoOutput()
    {
        using Reply = ScriptedPeer::Reply;
        // The first function gives what the peer sends on connecting, the second its reply to each
        // line received. Lines other than the password get just a prompt: the log is what matters
        // here, not whether the probe succeeds.
        ScriptedPeer peer([](int) { return Reply{{"\r\nEnclosure CLI\r\nPassword >"}}; },
                          [](int, const QString &line) {
                              if (line == kPassword)
                                  return Reply{{Wire::encodeUtf16le(line + Wire::kLineEnd) + "cmd >"}};
                              return Reply{{"\r\ncmd >"}};
                          },
                          "127.0.0.2");
        Harness h(peer.port());
        const QString text = body(h.probe(QStringLiteral("127.0.0.2"), std::nullopt, true));
        QVERIFY2(text.contains(QStringLiteral("********")), qPrintable(text));
        const QString echoed = Readings::quoted(Wire::decodeAscii(Wire::encodeUtf16le(kPassword)));
        // Leaves out the opening quote and takes 12 characters. That covers the first digit, its
        // zero byte, the second digit and the start of the next zero byte, so even two unmasked
        // digits in a row fail the test.
        QVERIFY2(!text.contains(echoed.mid(1, 12)), qPrintable(text));
        QVERIFY(!text.contains(kPassword.left(4)));
    }

    // An enclosure that echoes the login line one byte per segment: the
    // debug page's received chunks, read one after another, still do not
    // spell the password.
    void passwordEchoedOneBytePerSegmentInNoOutput_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("echo");
        const QString longer = QStringLiteral("5736265512ab");
        const QString beyondAscii = QStringLiteral(u"p\u00e4ssw\u00f6rd1");
        QTest::newRow("plain") << kPassword << QByteArray(kPassword.toLatin1() + "\r\n");
        QTest::newRow("utf-16") << kPassword << Wire::encodeUtf16le(kPassword + Wire::kLineEnd);
        // The password has 12 characters, of which 8 come back, as from a peer that shortens it. A
        // search for the whole password would not find this echo.
        QTest::newRow("its first 8 characters") << longer << QByteArray("57362655\r\n");
        QTest::newRow("utf-8") << beyondAscii << QByteArray(beyondAscii.toUtf8() + "\r\n");
        // Five characters but six bytes, as the second one takes two in UTF-8. No line end
        // follows, so the echo runs straight into the prompt.
        QTest::newRow("utf-8, its first 5 characters") << beyondAscii << beyondAscii.left(5).toUtf8();
    }
    void passwordEchoedOneBytePerSegmentInNoOutput()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, echo);
        using Reply = ScriptedPeer::Reply;
        ScriptedPeer peer([](int) { return Reply{{"\r\nEnclosure CLI\r\nPassword >"}}; },
                          [echo, password](int, const QString &line) {
                              if (line != password)
                                  return Reply{{"\r\ncmd >"}};
                              Reply r;
                              // The prompt is split in the same way, so the probe also has to
                              // recognize the end of a reply across chunks. The row "plain" makes
                              // 10 + 5 = 15 chunks.
                              for (const char c : echo + "cmd >")
                                  r.chunks.append(QByteArray(1, c));
                              // The gap in milliseconds lets the bytes arrive one by one. Sent
                              // without a pause, TCP could deliver several in one read and the
                              // case would not be tested.
                              r.gapMs = 3;
                              return r;
                          },
                          "127.0.0.2");
        Harness h(peer.port(), password);
        const QString text = body(h.probe(QStringLiteral("127.0.0.2"), std::nullopt, true));
        static const QRegularExpression received(QStringLiteral("received \\d+ bytes: \"(.*)\"$"),
                                                 QRegularExpression::MultilineOption);
        // Puts the chunks back together as a reader of the page would. Written-out zero bytes are
        // removed, so that a UTF-16 echo reads as plain characters and can be compared.
        QString joined;
        for (const auto &m : received.globalMatch(text))
            joined += m.captured(1).remove(QStringLiteral("\\u0000"));
        // Shows that the echo arrived and was masked, so the searches below are not run on a log
        // without it.
        QVERIFY2(joined.contains(QStringLiteral("********")), qPrintable(text));
        // Neither whole nor cut short to its first four characters, in any encoding.
        const Wire::PasswordMask mask(password);
        // Zero characters are taken out of the forms as well, to match how joined was built. The
        // shortest echoes are included because a leak of only the start would not contain a whole
        // form.
        for (const QString &form : mask.forms() + mask.shortestEchoes())
            QVERIFY2(!joined.contains(QString(form).remove(QChar(u'\0'))), qPrintable(joined));
        QVERIFY(!text.contains(password));
        QVERIFY(!h.metrics().contains(password));
    }

    // The probe pauses as the console does: 200 ms after each of its nine
    // lines. A sleep never ends early, so each counts at 90 % at least.
    void pausesAsTheConsoles()
    {
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), SimRunner::healthyScenario());
        QVERIFY(sim.start());
        // pauseMs is left at its default here, unlike in the harness, because the default is what
        // the test measures.
        ProbeSettings settings;
        settings.password = kPassword;
        settings.echo = [](const QString &, int) { return EchoStatus::Success; };
        QCOMPARE(settings.pauseMs, 200);
        boost::asio::io_context loop;
        ProbeResult r;
        // Starts the probe without a server, on a loop that this thread runs itself. The callback
        // stores the result during run_for(), so r can be read afterwards without a lock.
        startProbe(loop.get_executor(), settings, QStringLiteral("127.0.0.2"), sim.port(), Deadline(20000),
                   [&](ProbeResult result) { r = std::move(result); });
        // Returns once no work is left, normally after about two seconds. The 30 s only end a
        // probe that overran its own deadline of 20 s.
        loop.run_for(std::chrono::seconds(30));
        QVERIFY2(!r.failedStage, qPrintable(r.error));
        // 9 lines at 0.2 s make 1.8 s; with the 10 % allowance the probe has to take at least 1.62
        // s. Leaving out a single pause would still pass, halving them would not.
        QVERIFY2(r.durationSeconds >= 9 * 0.2 * 0.9, qPrintable(QString::number(r.durationSeconds)));
    }

    // With every slot taken, a probe waits within its own budget, then fails
    // at stage timeout; a silent enclosure holds only its own slot.
    void boundedConcurrency()
    {
        SimRunner sim;
        QVERIFY(startSilentAndHealthy(sim));
        Harness h(sim.port());
        h.config.maxConcurrent = 2;
        // A request without a time-out gets the maximum as its budget. A minute keeps the silent
        // probes in their slots for as long as the test needs them.
        h.config.maxTimeoutMs = 60000;
        // Creates the server on this thread before the probes below could race to do it.
        h.s();
        // The future of std::async waits for its thread when it is destroyed. It is declared after
        // sim and h, so both outlive the probe even if a check returns early.
        auto held = std::async(std::launch::async, [&] { return h.probe(QStringLiteral("127.0.0.2")); });
        // The log shows that the enclosure took the connection, the gauge that the probe holds a
        // slot. Together they make sure that the next probe meets one slot taken and one free.
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(QStringLiteral("accepted")), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(h.metrics().contains(QStringLiteral("xelo_exporter_probes_in_flight 1\n")), kWaitMs);

        const QString healthy = body(h.probe(QStringLiteral("127.0.0.3")));
        QVERIFY2(healthy.contains(QStringLiteral("\nprobe_success 1\n")), qPrintable(healthy));
        // The first probe is still running, so the healthy one did not have to wait for it to end.
        QVERIFY(held.wait_for(std::chrono::seconds(0)) != std::future_status::ready);

        // Both slots taken now: a third probe gives up when its budget ends.
        auto second = std::async(std::launch::async, [&] { return h.probe(QStringLiteral("127.0.0.2")); });
        QTRY_VERIFY_WITH_TIMEOUT(h.metrics().contains(QStringLiteral("xelo_exporter_probes_in_flight 2\n")), kWaitMs);
        // 0.7 s less the offset leaves about 200 ms. The enclosure asked for is the healthy one,
        // so the failure can only come from waiting for a slot.
        const QString waited = body(h.probe(QStringLiteral("127.0.0.3"), std::string("0.7"), true));
        QVERIFY2(waited.contains(QStringLiteral("stage=\"timeout\"")), qPrintable(waited));
        QVERIFY2(waited.contains(QStringLiteral("no probe slot became free")), qPrintable(waited));

        // The simulator's end closes the silent connections.
        sim.stop();
        // The closed connection ends the probe at stage reply, long before its budget of a minute.
        QVERIFY(body(held.get()).contains(QStringLiteral("stage=\"reply\"")));
        // Only the failure is checked here: the gauge of two told that this probe had a slot, not
        // how far it had got when the simulator stopped.
        QVERIFY(body(second.get()).contains(QStringLiteral("\nprobe_success 0\n")));
    }

    // The CLI password goes only to a port the configuration allows; any
    // other is 403 and no connection is made.
    void portParameter_data()
    {
        QTest::addColumn<QString>("rule"); // how the simulator's port is allowed
        QTest::addColumn<int>("status");
        QTest::newRow("default port only") << "" << 403;
        QTest::newRow("allow-port flag") << "flag" << 200;
        QTest::newRow("list entry HOST:PORT") << "entry" << 200;
        QTest::newRow("entry of another host") << "other entry" << 403;
    }
    void portParameter()
    {
        QFETCH(QString, rule);
        QFETCH(int, status);
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), SimRunner::healthyScenario());
        QVERIFY(sim.start());
        // The configured port is one on which nobody listens. A probe can thus succeed only if the
        // port parameter leads it to the simulator.
        Harness h(SimRunner::freePort());
        const QByteArray port = QByteArray::number(sim.port());
        if (rule == "flag")
            h.config.allowedPorts.insert(sim.port());
        if (rule.endsWith("entry")) {
            QTemporaryDir dir;
            QString error;
            h.config.allowed = AllowList();
            const QByteArray host = rule == "entry" ? "127.0.0.2" : "127.0.0.3";
            // The entries are read during the call, so the folder may vanish at the end of this
            // block.
            QVERIFY(h.config.allowed.addListFile(writeFile(dir, "IPList.txt", "127.0.0.2," + host + ":" + port), &error));
        }
        const auto a = h.probe(QStringLiteral("127.0.0.2"), std::nullopt, false, port.toStdString());
        QCOMPARE(a.status, status);
        if (status == 200) {
            QVERIFY(body(a).contains(QStringLiteral("\nprobe_success 1\n")));
        } else {
            QVERIFY(h.metrics().contains(QStringLiteral("xelo_exporter_probes_total{outcome=\"forbidden\"} 1")));
            // Nothing reached the listener on the other port.
            QVERIFY2(!sim.log().contains(QStringLiteral("accepted")), qPrintable(sim.log()));
        }
        // 70000 is no port, so the answer is 400 whichever rule the row uses, and not the 403 of a
        // port that is merely not allowed.
        QCOMPARE(h.probe(QStringLiteral("127.0.0.2"), std::nullopt, false, std::string("70000")).status, 400);
    }

    // Past the waiting room a probe request fails at once at stage overload
    // and is counted; one whose budget runs out while it waits never starts.
    void overloadAnsweredAtOnce()
    {
        SimRunner sim;
        QVERIFY(startSilentAndHealthy(sim));
        Harness h(sim.port());
        h.config.maxConcurrent = 1;
        h.config.maxWaiting = 1;
        h.s();
        // The budgets are chosen to end in order: 2500 ms for the probe that holds the slot, 500
        // ms for the one that waits. The waiting one therefore runs out while the slot is still
        // taken.
        auto held = std::async(std::launch::async, [&] { return h.probe(QStringLiteral("127.0.0.2"), std::string("3")); });
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(QStringLiteral("accepted")), kWaitMs);
        auto waiting = std::async(std::launch::async, [&] { return h.probe(QStringLiteral("127.0.0.3"), std::string("1.0"), true); });
        QTRY_VERIFY_WITH_TIMEOUT(h.metrics().contains(QStringLiteral("xelo_exporter_probes_waiting 1\n")), kWaitMs);

        // Its budget of 19.5 s would allow a long wait. That the first probe is still running
        // after the answer shows that the refusal did not use it.
        const QString refused = body(h.probe(QStringLiteral("127.0.0.3"), std::string("20"), true));
        QVERIFY2(refused.contains(QStringLiteral("xelo_probe_failed_stage_info{stage=\"overload\"} 1")), qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("at its limit: 1 probes running and 1 waiting")), qPrintable(refused));
        QVERIFY(held.wait_for(std::chrono::seconds(0)) != std::future_status::ready);

        const QString late = body(waiting.get());
        QVERIFY2(late.contains(QStringLiteral("no probe slot became free within 500 ms")), qPrintable(late));
        QVERIFY(body(held.get()).contains(QStringLiteral("stage=\"timeout\"")));
        // Read after both probes have ended, so the gauges are back at zero. The two time-outs are
        // the silent enclosure and the spent wait, while the refused request is counted under
        // overload.
        const QString m = h.metrics();
        for (const char *line : {"xelo_exporter_probes_refused_total{reason=\"overload\"} 1",
                                 "xelo_exporter_probes_refused_total{reason=\"budget_spent\"} 1",
                                 "xelo_exporter_probes_total{outcome=\"overload\"} 1",
                                 "xelo_exporter_probes_total{outcome=\"timeout\"} 2",
                                 "xelo_exporter_probe_wait_seconds_count 1", "xelo_exporter_probes_waiting 0",
                                 "xelo_exporter_probes_in_flight 0"})
            QVERIFY2(m.contains(QLatin1String(line)), line);
        // The simulator logs the address a connection came in on. Neither the refused request nor
        // the one that ran out of time may have connected to 127.0.0.3.
        static const QRegularExpression accepted(QStringLiteral("\\[127\\.0\\.0\\.3:\\d+ #\\d+\\] accepted"));
        QVERIFY2(!accepted.match(sim.log()).hasMatch(), qPrintable(sim.log()));
    }

    // The webhook's bounds: alerts per notification, the trap's text, the
    // trap rate; and a trap that was not sent is a 5xx, so Alertmanager retries.
    void webhookBounds_data()
    {
        QTest::addColumn<int>("alerts");
        QTest::addColumn<int>("textChars");
        QTest::addColumn<bool>("receiverUp");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer");
        QTest::newRow("one trap") << 1 << 30 << true << 200 << "traps sent: 1";
        QTest::newRow("text cut to the trap's limit") << 1 << 1000 << true << 200 << "traps sent: 1";
        QTest::newRow("text at the trap's limit") << 1 << 255 << true << 200 << "traps sent: 1";
        QTest::newRow("text one past the trap's limit") << 1 << 256 << true << 200 << "traps sent: 1";
        QTest::newRow("at the alert bound") << 100 << 30 << true << 200 << "traps sent: 100";
        QTest::newRow("past the alert bound") << 101 << 30 << true << 413 << "at most 100";
        QTest::newRow("trap not sent") << 2 << 30 << false << 500 << "traps sent: 0, not sent: 2";
    }
    void webhookBounds()
    {
        QFETCH(int, alerts);
        QFETCH(int, textChars);
        QFETCH(bool, receiverUp);
        QFETCH(int, status);
        QFETCH(QString, answer);
        TrapReceiver trapd;
        // The receiver is started with the built-in community, which is what the exporter sends
        // when the configuration names no other.
        QVERIFY(trapd.start({kBuiltInAlertCommunity.toLatin1()}));
        Harness h(SimRunner::freePort());
        // A name that never resolves: the trap layer cannot send.
        h.config.snmpReceiver = receiverUp ? QStringLiteral("127.0.0.1") : QStringLiteral("no-such-host.invalid");
        h.config.snmpPort = trapd.port();
        QJsonArray list;
        for (int i = 0; i < alerts; ++i)
            list.append(QJsonObject{{"status", "firing"},
                                    {"annotations", QJsonObject{{"console_text", QString(textChars, QLatin1Char('t'))}}}});
        const QByteArray json = QJsonDocument(QJsonObject{{"alerts", list}}).toJson(QJsonDocument::Compact);
        const auto a = h.s().alertmanager(json.toStdString());
        QCOMPARE(a.status, status);
        QVERIFY2(QString::fromStdString(a.body).contains(answer), a.body.c_str());
        // A refused or failed notification leaves no traps to wait for.
        if (status != 200)
            return;
        // Traps travel by UDP and may arrive after the answer, so their number is polled.
        QTRY_COMPARE_WITH_TIMEOUT(trapd.count(), alerts, kWaitMs);
        // The third binding carries the text, after the uptime and the trap's OID that come first
        // in an SNMPv2 trap. With 256 characters 255 are left, with 30 all of them. The alerts are
        // alike, so one trap is enough.
        QCOMPARE(TrapReceiver::octetsOf(trapd.traps().first().bindings[2]).size(), qMin(textChars, 255));
    }

    // Traps per second: a burst of one full notification, then the rate; a
    // notification that does not fit is deferred whole with 503.
    void trapRate()
    {
        // take() is given the time, so the test moves ahead by seconds without sleeping.
        TrapBucket bucket;
        const auto t0 = TrapBucket::Clock::now();
        QVERIFY(bucket.take(kMaxAlertsPerNotification, t0));
        QVERIFY(!bucket.take(1, t0));
        // One second after the bucket was emptied exactly 20 traps fit and the 21st does not, so
        // the rate is 20 per second.
        QVERIFY(bucket.take(20, t0 + std::chrono::seconds(1)));
        QVERIFY(!bucket.take(1, t0 + std::chrono::seconds(1)));
        // 59 s at 20 per second would add 1180. The refusal further down shows that the bucket
        // keeps no more than 100 of them, since nothing is left after this call.
        QVERIFY(bucket.take(100, t0 + std::chrono::seconds(60)));

        ExporterConfig config;
        config.snmpReceiver = QStringLiteral("127.0.0.1");
        ExporterMetrics metrics;
        // Taking nothing succeeds even on an empty bucket. This call uses the real clock, which is
        // behind the t0 + 60 s used above, as does the notification below: a clock that goes back
        // must not refill the bucket.
        QVERIFY(bucket.take(0));
        const auto a = handleNotification(config, bucket, metrics,
                                          R"({"alerts":[{"status":"firing","annotations":{"summary":"x"}}]})");
        // The bucket is asked before anything is sent. 503 tells the sender to come back later,
        // with the wait in seconds in retryAfter.
        QCOMPARE(a.status, 503);
        QCOMPARE(a.retryAfter, std::string("5"));
        QVERIFY(metrics.render().find("xelo_exporter_traps_total{result=\"refused\"} 1") != std::string::npos);
    }

    // Out of descriptors is told as such, not as a ping_group_range problem.
    void echoOutOfFiles()
    {
        // The limit holds for the whole test program and has to be put back before the test can
        // return.
        rlimit saved{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        // Every descriptor up to the limit taken: the next socket fails with EMFILE.
        std::vector<int> taken;
        rlimit low = saved;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without privileges.
        low.rlim_cur = 64;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
        // dup() takes the lowest free number and fails once all 64 are in use, which ends the
        // loop. The size check bounds it should the limit not take effect.
        for (int fd; (fd = ::dup(0)) >= 0 && taken.size() < 128;)
            taken.push_back(fd);
        // Only the text is kept while no descriptor is free. The checks wait until everything is
        // restored, because a failing one returns at once and would leave the later tests without
        // files.
        QString why;
        try {
            IcmpDetail::openSocket(IcmpDetail::SocketKind::Any);
        } catch (const std::exception &e) {
            why = failureText(e);
        }
        for (const int fd : taken)
            ::close(fd);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &saved) == 0);
        QVERIFY2(why.contains(QStringLiteral("too many open files")), qPrintable(why));
        QVERIFY2(!why.contains(QStringLiteral("ping_group_range")), qPrintable(why));
    }

    // The budget is the header's seconds less the offset of 0.5, at most 30000 ms: "2.5" gives
    // 2000, while "120" would give 119500 and is capped. A value below the offset is used
    // undiminished, so "0.3" gives 300. A text that is no positive number counts as no header.
    void budget_data()
    {
        QTest::addColumn<QString>("header"); // null: none
        QTest::addColumn<int>("expected");
        QTest::newRow("no header") << QString() << 30000;
        QTest::newRow("ten seconds") << "10" << 9500;
        QTest::newRow("fraction") << "2.5" << 2000;
        QTest::newRow("above the maximum") << "120" << 30000;
        QTest::newRow("below the offset") << "0.3" << 300;
        QTest::newRow("garbage") << "soon" << 30000;
        QTest::newRow("negative") << "-4" << 30000;
    }
    void budget()
    {
        QFETCH(QString, header);
        QFETCH(int, expected);
        // isNull() tells a missing header from one with an empty value.
        QCOMPARE(probeBudgetMs(header.isNull() ? std::nullopt : std::optional(header), 0.5, 30000), expected);
    }

    // A value is written bare unless it is empty or holds a blank, an equals sign, a quote, a
    // backslash or a control character. Those would make a reader split the record in the wrong
    // place.
    void logfmtValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("bare") << "127.0.0.2" << "127.0.0.2";
        QTest::newRow("empty") << "" << "\"\"";
        QTest::newRow("blank") << "probe failed" << "\"probe failed\"";
        QTest::newRow("equals") << "a=b" << "\"a=b\"";
        QTest::newRow("quote and backslash") << "say \"x\\y\"" << "\"say \\\"x\\\\y\\\"\"";
        QTest::newRow("line end") << "two\r\nlines" << "\"two\\r\\nlines\"";
        QTest::newRow("control") << QString("a") + QChar(0x1b) << "\"a\\u001b\"";
    }
    void logfmtValues()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(Log::value(text), written);
        const QString line = Log::format("warn", "probe failed", {{"target", "127.0.0.2"}, {"error", text}});
        QVERIFY(line.startsWith("ts="));
        // The time changes from run to run, so only its key is checked. The rest has to follow in
        // this order, with the fields as they were given.
        QVERIFY(line.endsWith(" level=warn msg=\"probe failed\" target=127.0.0.2 error=" + written));
        // One record stays on one line even when the error text has line ends. Otherwise text from
        // an enclosure could pose as a record of its own.
        QVERIFY(!line.contains('\n'));
    }

    void durations_data()
    {
        QTest::addColumn<QString>("text");
        // Milliseconds that a number without a unit counts for. 0 means that a unit is required:
        // "200" is refused with 0, and "0.5" with 1000 gives 500 ms.
        QTest::addColumn<double>("bareUnitMs");
        QTest::addColumn<double>("ms"); // -1: refused
        QTest::newRow("ms") << "200ms" << 0.0 << 200.0;
        QTest::newRow("seconds") << "0.2s" << 0.0 << 200.0;
        QTest::newRow("minutes") << "1m" << 0.0 << 60000.0;
        QTest::newRow("bare refused") << "200" << 0.0 << -1.0;
        QTest::newRow("bare seconds") << "0.5" << 1000.0 << 500.0;
        QTest::newRow("negative") << "-1s" << 1000.0 << -1.0;
        QTest::newRow("unit unknown") << "2h" << 1000.0 << -1.0;
        QTest::newRow("words") << "soon" << 1000.0 << -1.0;
    }
    void durations()
    {
        QFETCH(QString, text);
        QFETCH(double, bareUnitMs);
        QFETCH(double, ms);
        const auto v = parseDurationMs(text, bareUnitMs);
        // A refused text gives no value, rather than 0 or a default, so a typing error does not
        // pass as a duration.
        QCOMPARE(v.has_value(), ms >= 0);
        if (v)
            QCOMPARE(*v, ms);
    }

    // One line end is taken off, LF or CR LF, and nothing else is trimmed. A further one is
    // refused rather than made part of the password, where nobody would see it.
    void passwordFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");          // octal permissions of the file
        QTest::addColumn<bool>("inCredentials"); // inside systemd's credentials folder
        QTest::addColumn<QString>("password");   // null: refused
        QTest::addColumn<QString>("error");
        QTest::newRow("line end") << QByteArray("57362655\n") << 0600 << false << "57362655" << "";
        QTest::newRow("CR LF") << QByteArray("57362655\r\n") << 0400 << false << "57362655" << "";
        QTest::newRow("no line end") << QByteArray("57362655") << 0600 << false << "57362655" << "";
        QTest::newRow("UTF-8") << QByteArray("p\xC3\xA4ss\n") << 0600 << false << "p\u00E4ss" << "";
        QTest::newRow("two line ends") << QByteArray("pw \n\n") << 0600 << false << QString() << "line end";
        QTest::newRow("two CR LF") << QByteArray("pw\r\n\r\n") << 0600 << false << QString() << "line end";
        QTest::newRow("lone CR") << QByteArray("pw\r") << 0600 << false << QString() << "line end";
        QTest::newRow("empty") << QByteArray("\n") << 0600 << false << QString() << "empty";
        QTest::newRow("not UTF-8") << QByteArray("pw\xFF\n") << 0600 << false << QString() << "UTF-8";
        // 4096 bytes are accepted and 4097 refused, so a wrong path to a large file ends with an
        // error.
        QTest::newRow("at the size bound") << QByteArray(4096, 'x') << 0600 << false << QString(4096, 'x') << "";
        QTest::newRow("past the size bound") << QByteArray(4097, 'x') << 0600 << false << QString() << "larger than 4096";
        // Any permission for the group or for others refuses the file, and the message gives the
        // mode so that it can be corrected. 0600 and 0400 pass.
        QTest::newRow("group-readable") << QByteArray("pw\n") << 0640 << false << QString() << "mode 0640";
        QTest::newRow("world-readable") << QByteArray("pw\n") << 0604 << false << QString() << "mode 0604";
        // Inside the credentials folder the file's mode does not count, since systemd controls
        // access to it. The same 0644 outside would be refused.
        QTest::newRow("credential of any mode") << QByteArray("pw\n") << 0644 << true << "pw" << "";
    }
    void passwordFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(bool, inCredentials);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("credentials"));
        const QString path = writeSecret(dir, inCredentials ? "credentials/pw" : "pw", content);
        // Sets exactly the row's bits, whatever the umask made of them when the file was written.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        QString why;
        // The folder is passed in every row, so only the place of the file decides whether its
        // mode is checked.
        const auto pw = readPasswordFile(path, &why, dir.filePath("credentials"));
        // A null password marks a refusal. It is not compared as an empty one, because an empty
        // password has to be refused too.
        QCOMPARE(pw.has_value(), !password.isNull());
        if (pw)
            QCOMPARE(*pw, password);
        else
            QVERIFY2(why.contains(error), qPrintable(why));
    }

    // Only a regular file: a FIFO would hold the start, a device or a folder
    // is no password. Each is refused at once.
    void passwordFileNotRegular_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("device") << "device";
        QTest::newRow("folder") << "folder";
    }
    void passwordFileNotRegular()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = dir.filePath("pw");
        // Opening a FIFO for reading blocks until somebody opens it for writing, which nobody does
        // here.
        if (kind == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else if (kind == "device")
            path = "/dev/zero";
        else
            QVERIFY(QDir(dir.path()).mkdir("pw"));
        QString why;
        // Runs on a thread of its own, so that a call that blocks shows as a failed wait below.
        auto read = std::async(std::launch::async, [&] { return readPasswordFile(path, &why); });
        QVERIFY(read.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready);
        QVERIFY(!read.get().has_value());
        QVERIFY2(why.contains("not a regular file") || why.contains("directory"), qPrintable(why));
    }

    // Firing alerts of a webhook call reach a real trap receiver as the
    // console's trap; resolved ones do not.
    void alertmanagerToTraps()
    {
        // Without a receiver in the configuration the webhook does not exist: 404, even for valid
        // JSON.
        Harness off(SimRunner::freePort());
        QCOMPARE(off.s().alertmanager("{}").status, 404);

        // The community comes from the console's configuration, so the test also shows that the
        // exporter sends with the one the console uses.
        const GUIConf conf;
        TrapReceiver trapd;
        QVERIFY(trapd.start({conf.alertCommunity().toLatin1()}));
        Harness h(SimRunner::freePort());
        h.config.snmpReceiver = QStringLiteral("127.0.0.1");
        h.config.snmpPort = trapd.port();
        // Three alerts for three cases: console_text wins over the summary, a resolved alert sends
        // nothing, and without console_text the summary is sent. Two traps are thus expected.
        const std::string notification = R"({"version":"4","status":"firing","receiver":"traps","alerts":[
            {"status":"firing","labels":{"alertname":"XeloFanFailed","instance":"127.0.0.3"},
             "annotations":{"summary":"Fan failed on 127.0.0.3","console_text":"Detect FAN fail. IP:127.0.0.3"}},
            {"status":"resolved","labels":{"alertname":"XeloPowerSupplyFailed"},
             "annotations":{"console_text":"Detect power fail. IP:127.0.0.4"}},
            {"status":"firing","labels":{"alertname":"XeloEnclosureUnreachable"},
             "annotations":{"summary":"Enclosure 127.0.0.5 unreachable"}}]})";
        const auto a = h.s().alertmanager(notification);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body, std::string("traps sent: 2 (sent, not known to be delivered: SNMP traps are not acknowledged)\n"));
        QCOMPARE(h.s().alertmanager("not json").status, 400);

        QTRY_COMPARE_WITH_TIMEOUT(trapd.count(), 2, kWaitMs);
        // Stopped before the list is read, so it no longer changes. The malformed call above must
        // not have added a trap either.
        trapd.stop();
        const QList<TrapReceiver::Trap> traps = trapd.traps();
        QCOMPARE(traps.size(), 2);
        const QByteArray texts[] = {"Detect FAN fail. IP:127.0.0.3", "Enclosure 127.0.0.5 unreachable"};
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(traps[i].header, "TRAP2, SNMP v2c, community " + conf.alertCommunity());
            QCOMPARE(traps[i].bindings.size(), 3);
            // The first OID is snmpTrapOID.0 of SNMPv2, whose value tells a receiver which trap
            // this is. Receivers that filter on that value depend on it staying the same.
            QCOMPARE(traps[i].bindings[1], ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.2021.13.1000.1.0");
            QCOMPARE(TrapReceiver::octetsOf(traps[i].bindings[2]), texts[i]);
        }
    }
    // The port parameter at both ends of the port range and one past each:
    // 0 and 65536 are no port; 1 and 65535 are ports (not allowed here).
    void portParameterRange_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("status");
        QTest::newRow("0") << "0" << 400;
        QTest::newRow("1") << "1" << 403;
        QTest::newRow("65535") << "65535" << 403;
        QTest::newRow("65536") << "65536" << 400;
        QTest::newRow("negative") << "-1" << 400;
    }
    void portParameterRange()
    {
        QFETCH(QString, port);
        QFETCH(int, status);
        Harness h(SimRunner::freePort());
        // The target itself is allowed, so the answer depends on the port alone: 400 when the text
        // is no port, 403 when it is one that the configuration does not open.
        const auto a = h.probe(QStringLiteral("127.0.0.2"), std::nullopt, false, port.toStdString());
        QCOMPARE(a.status, status);
        QVERIFY(h.metrics().contains(status == 400 ? QStringLiteral("xelo_exporter_probes_total{outcome=\"bad_request\"} 1")
                                                   : QStringLiteral("xelo_exporter_probes_total{outcome=\"forbidden\"} 1")));
    }

    // A waiter that gets its slot holds it: the next request waits behind
    // it, and the slot passes on only when it leaves.
    void admissionGrantedWaiterHoldsItsSlot()
    {
        // One slot and two places in the waiting room.
        Admission a(1, 2);
        auto first = std::make_shared<TestWaiter>(), second = std::make_shared<TestWaiter>(),
             third = std::make_shared<TestWaiter>();
        QCOMPARE(a.enter(first), Admission::Entry::Started);
        QCOMPARE(a.enter(second), Admission::Entry::Waiting);
        // The slot is passed on within leave(): the waiter's answer is there without any wait. The
        // count of running stays at 1, since the slot changes hands and is not free in between.
        a.leave();
        QCOMPARE(second->granted, std::optional(true));
        QCOMPARE(a.running(), 1);
        QCOMPARE(a.waiting(), 0);
        // Were the handed-over slot not counted, this request would start beside the second one
        // and exceed the limit.
        QCOMPARE(a.enter(third), Admission::Entry::Waiting);
        QCOMPARE(a.running(), 1);
        a.leave();
        QCOMPARE(third->granted, std::optional(true));
        QCOMPARE(a.running(), 1);
        a.leave();
        QCOMPARE(a.running(), 0);
        // With nobody waiting the last leave() freed the slot, so a new request starts without
        // going through the waiting room.
        QCOMPARE(a.enter(std::make_shared<TestWaiter>()), Admission::Entry::Started);
    }

    // A waiter whose budget ran out is told so and never started; the slot
    // goes to the next one with time left, and the waiting room is bounded.
    void admissionSpentWaiterNeverStarts()
    {
        Admission a(1, 2);
        auto first = std::make_shared<TestWaiter>(), spent = std::make_shared<TestWaiter>(),
             next = std::make_shared<TestWaiter>();
        spent->time = false;
        QCOMPARE(a.enter(first), Admission::Entry::Started);
        QCOMPARE(a.enter(spent), Admission::Entry::Waiting);
        QCOMPARE(a.enter(next), Admission::Entry::Waiting);
        QCOMPARE(a.enter(std::make_shared<TestWaiter>()), Admission::Entry::Refused); // one past the room
        // One call settles both waiters: the spent one is told no and passed over, and the next
        // gets the slot. Stopping at the spent one would leave the slot unused while a request
        // waits for it.
        a.leave();
        QCOMPARE(spent->granted, std::optional(false));
        QCOMPARE(next->granted, std::optional(true));
        QCOMPARE(a.running(), 1);
        QCOMPARE(a.waiting(), 0);
    }

    // Without --probe.max-waiting the waiting room holds as many requests
    // as may run: with one slot, one waits and the next is refused at once.
    void waitingRoomDefaultsToTheConcurrency()
    {
        SimRunner sim;
        QVERIFY(startSilentAndHealthy(sim));
        Harness h(sim.port());
        h.config.maxConcurrent = 1;
        // 0 is the value when nothing is set and means as many places as there are slots, not a
        // waiting room without places.
        QCOMPARE(h.config.maxWaiting, 0);
        h.s();
        // The budget of 1500 ms keeps the only slot taken while the waiting request and the
        // refused one are made.
        auto held = std::async(std::launch::async, [&] { return h.probe(QStringLiteral("127.0.0.2"), std::string("2")); });
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(QStringLiteral("accepted")), kWaitMs);
        auto waiting = std::async(std::launch::async, [&] { return h.probe(QStringLiteral("127.0.0.3"), std::string("1.5")); });
        QTRY_VERIFY_WITH_TIMEOUT(h.metrics().contains(QStringLiteral("xelo_exporter_probes_waiting 1\n")), kWaitMs);
        const QString refused = body(h.probe(QStringLiteral("127.0.0.3"), std::string("20"), true));
        QVERIFY2(refused.contains(QStringLiteral("at its limit: 1 probes running and 1 waiting")), qPrintable(refused));
        // Just waits for both probes to end. How they end is not the point here and depends on
        // timing.
        held.get();
        waiting.get();
    }

    // At most 16 notifications wait for the trap sender: the 16th is taken,
    // the 17th answered 503 at once, and each taken one is answered.
    void queuedNotificationsBound()
    {
        std::promise<void> release;
        // Shared, because the sender may be called for each of the 16 notifications and each call
        // waits for the same release.
        std::shared_future<void> released = release.get_future().share();
        Harness h(SimRunner::freePort());
        h.config.snmpReceiver = QStringLiteral("127.0.0.1");
        // Stands in for the SNMP sender and blocks, so the notifications pile up behind it.
        // Returning true reports the trap as sent.
        h.config.sendTrap = [released](const QString &) {
            released.wait();
            return true;
        };
        const std::string body =
            R"({"alerts":[{"status":"firing","annotations":{"summary":"Detect power fail."}}]})";
        // Shared with the answers, which may come after a failed test returned.
        struct Answers
        {
            std::mutex mutex;
            QList<int> taken;
            // Status of the 17th answer, 0 until it comes. It is atomic and apart from the list,
            // so it can be polled without the lock.
            std::atomic<int> past{0};
        };
        const auto answers = std::make_shared<Answers>();
        // This form of alertmanager() takes a callback and returns without waiting for the answer.
        // The 16 include the notification that the sender is already holding.
        for (int i = 0; i < 16; ++i)
            h.s().alertmanager(body, [answers](ExporterServer::Answer a) {
                const std::lock_guard lock(answers->mutex);
                answers->taken << a.status;
            });
        // Released however the test ends, so that the sender never hangs it.
        const auto releaseOnExit = qScopeGuard([&] {
            // On the normal way the promise has been fulfilled further down, and a second
            // set_value() throws, which is expected here. The guard is declared after h, so it
            // runs first and the sender is free when the server is destroyed.
            try {
                release.set_value();
            } catch (const std::future_error &) {
            }
        });
        h.s().alertmanager(body, [answers](ExporterServer::Answer a) { answers->past = a.status; });
        // The answer comes while the sender is still blocked, so it did not wait for any of the
        // 16.
        QTRY_COMPARE_WITH_TIMEOUT(answers->past.load(), 503, kWaitMs);
        release.set_value();
        // Copies the list under the lock, because callbacks may still be adding to it from another
        // thread.
        const auto taken = [answers] {
            const std::lock_guard lock(answers->mutex);
            return answers->taken;
        };
        QTRY_COMPARE_WITH_TIMEOUT(taken().size(), 16, kWaitMs);
        // Each notification taken is answered with success once the sender moves again; none was
        // dropped because of the refused one.
        QCOMPARE(taken(), QList<int>(16, 200));
    }

    // A request's budget counts from its arrival: one that waited for its
    // slot has only the rest of it for its probe.
    void budgetCountsFromArrival()
    {
        SimRunner sim;
        QVERIFY(startSilentAndHealthy(sim));
        Harness h(sim.port());
        h.config.maxConcurrent = 1;
        h.config.maxTimeoutMs = 60000;
        h.s();
        // Budgets 2000 ms and 3000 ms (the scrape time-out less the 0.5 s offset).
        auto held = std::async(std::launch::async, [&] { return h.probe(QStringLiteral("127.0.0.2"), std::string("2.5")); });
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(QStringLiteral("accepted")), kWaitMs);
        QElapsedTimer sinceArrival;
        sinceArrival.start();
        const QString late = body(h.probe(QStringLiteral("127.0.0.2"), std::string("3.5"), true));
        // Taken before waiting for the first probe, so it measures the second request alone.
        const qint64 elapsed = sinceArrival.elapsed();
        QVERIFY(body(held.get()).contains(QStringLiteral("stage=\"timeout\"")));
        // It got its slot and ran into the silent enclosure ...
        QVERIFY2(!late.contains(QStringLiteral("no probe slot became free")), qPrintable(late));
        QVERIFY2(late.contains(QStringLiteral("stage=\"timeout\"")), qPrintable(late));
        // The second connection proves that the late request did start a probe, so its time-out is
        // not one of the waiting room.
        QCOMPARE(sim.log().count(QStringLiteral("accepted")), 2);
        // ... and ended with its budget, not 3 s after it started (5 s).
        QVERIFY2(elapsed < 4000, qPrintable(QString::number(elapsed)));
    }

    // Backslashes and quotes in an enclosure's names are escaped in label
    // values, so one device's name cannot break the scrape.
    void labelValuesEscaped()
    {
        QJsonObject scenario = SimRunner::healthyScenario();
        // Three places where escaping matters: a backslash inside a name, quotes around a part,
        // and a backslash at the end, which would otherwise escape the label's closing quote and
        // swallow the rest of the line.
        scenario.insert("devices", pairs("name", "status", {{"Disk\\1", "OK"}, {"Disk\"2\"", "OK"}, {"Disk3\\", "OK"}}));
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), scenario);
        QVERIFY(sim.start());
        Harness h(sim.port());
        const QString text = body(h.probe(QStringLiteral("127.0.0.2")));
        // In the page the name Disk\1 stands as Disk\\1 and a quote as \". The literals double
        // each backslash once more for C++.
        for (const char *line : {"xelo_device_info{device=\"Disk\\\\1\"} 1\n", "xelo_device_info{device=\"Disk\\\"2\\\"\"} 1\n",
                                 "xelo_device_info{device=\"Disk3\\\\\"} 1\n"})
            QVERIFY2(text.contains(QLatin1String(line)), qPrintable(text));
        QCOMPARE(promtoolProblems(text), QString());
    }
};

// Creates a QCoreApplication, so the tests run without a display. The class has Q_OBJECT and is
// defined in a source file, which is why the generated .moc has to be included after it.
QTEST_GUILESS_MAIN(TestExporterProbe)
#include "tst_exporterprobe.moc"
