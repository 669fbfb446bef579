// The monitoring cycle against simulated enclosures on 127.0.0.2, 127.0.0.3 …
// port 23, a real SMTP sink and a real snmptrapd on 127.0.0.1:162, inside the
// private network namespace of netns-run (127.0.0.4 drops echo requests).

#include "config/guiconf.h"
#include "debugcapture.h"
#include "link/receiver.h"
#include "monitor/cycle.h"
#include "monitor/alertstate.h"
#include "scriptedpeer.h"
#include "simrunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Xelo;

namespace {

// Both limits are upper bounds and not fixed waits: the wait calls return as soon as their
// condition holds, so a generous value costs time only when something fails.
constexpr int kPeerReadyTimeoutMs = 10000;
constexpr int kTrapArrivalTimeoutMs = 5000;
// The sink is started on this port and init() stores the same text in the settings, so the two
// sides stay in step only through this constant.
const QString kSmtpPort = QStringLiteral("2525");
// init() stores this as the CLI password, and tests search debug lines and replies for the
// literal. A value that also turned up in ordinary simulated data would make those checks fail.
const QString kPassword = QStringLiteral("57362655");

// One message as read back from the sink's directory: the subject without its header name, the
// body without surrounding white space.
struct Mail
{
    QString subject;
    QString body;
};

// The scenario is taken by value, so the caller's object stays as it was. The whole "fans" array
// is replaced, and FAN2 stays at a healthy speed, so FAN1 alone decides the outcome. The value
// goes in untouched, which lets failureEndsCycle_data() pass " fail" with its leading space.
QJsonObject withFans(QJsonObject scenario, const char *fan1)
{
    scenario.insert(QStringLiteral("fans"),
                    QJsonArray{QJsonObject{{"name", "FAN1"}, {"value", fan1}},
                               QJsonObject{{"name", "FAN2"}, {"value", "4150 RPM"}}});
    return scenario;
}
// Tests with two enclosures give the second another model, so that the text in the info slot tells
// whose reply it is: "XE-4200" or "XE-B".
QJsonObject healthy(const char *model = "XE-4200")
{
    QJsonObject s = SimRunner::healthyScenario();
    s.insert(QStringLiteral("model"), QLatin1String(model));
    return s;
}
QJsonObject fanFailed() { return withFans(healthy(), "fail"); }

// The receive limit must stay below the conversation limit, so that a silent enclosure runs into
// the first and a trickling one into the second. Both numbers, 1500 and 4000, also stand in the
// log texts that silentOrClosingEnclosure_data() expects; change them together.
MonitorOptions fastOptions()
{
    MonitorOptions o;
    o.echoTimeoutMs = 1000;
    o.connectTimeoutMs = 2000;
    o.receiveTimeoutMs = 1500;
    o.conversationTimeoutMs = 4000;
    // A full poll pauses nine times, so this costs 180 ms where the default of 200 ms costs 1800
    // ms.
    o.pauseMs = 20;
    return o;
}

// The window connected to address (its nowConIp).
MonitorOptions windowOn(const QString &address)
{
    MonitorOptions o = fastOptions();
    // The address is captured by value because the returned options outlive the reference
    // parameter.
    o.connectedAddress = [address] { return address; };
    return o;
}

// Replaces the array under key by one two-field object per row. For example "powers", "name",
// "status" with the row {"PSU1", "OK"} gives [{"name": "PSU1", "status": "OK"}].
QJsonObject withPairs(QJsonObject scenario, const char *key, const char *k1, const char *k2,
                      std::initializer_list<std::pair<const char *, const char *>> rows)
{
    QJsonArray a;
    for (const auto &[v1, v2] : rows)
        a.append(QJsonObject{{QLatin1String(k1), QLatin1String(v1)}, {QLatin1String(k2), QLatin1String(v2)}});
    scenario.insert(QLatin1String(key), a);
    return scenario;
}
// A failed supply and a 12 V rail out of band.
QJsonObject powerAndVoltageFailed()
{
    // The inner call replaces the supplies and the outer one the rails, while fans and
    // temperatures stay healthy. Tests that expect exactly two alerts, power and voltage, rely on
    // that.
    return withPairs(withPairs(healthy(), "powers", "name", "status", {{"PSU1", "OK"}, {"PSU2", "fail"}}),
                     "voltages", "rail", "reading", {{"+5V", "5.02"}, {"+12V", "13.65"}});
}

// Times of the simulator's log lines on one connection that contain needle.
QList<QTime> logTimes(const QString &log, const QString &connection, const QString &needle)
{
    // Times are kept in log order and carry no date, so a caller that subtracts them has to allow
    // for midnight.
    QList<QTime> times;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        // A time stamp such as 23:59:59.950 is 12 characters long, hence the left(12) below.
        if (line.contains(connection) && line.contains(needle))
            times.append(QTime::fromString(line.left(12), QStringLiteral("HH:mm:ss.zzz")));
    }
    return times;
}

// True when every needle occurs in text, each after the one before.
bool inOrder(const QString &text, const QStringList &needles, QString *missing)
{
    qsizetype from = 0;
    for (const QString &n : needles) {
        const qsizetype at = text.indexOf(n, from);
        // The first needle not found after its predecessor is handed back for the failure message;
        // missing is left alone on success.
        if (at < 0) {
            *missing = n;
            return false;
        }
        // Searching on behind the match means that a needle listed twice has to occur twice, as
        // "Host Exists 1" does in silentOrClosingEnclosure().
        from = at + n.size();
    }
    return true;
}

} // namespace

// One SMTP sink and one snmptrapd serve all tests: initTestCase() starts them, init() clears what
// they collected and puts the settings back before each test or data row, and cleanupTestCase()
// stops them. A test that needs an enclosure creates its own simulator on port 23, writes the
// address list and runs MonBGDo_Work(), then compares mails, traps, debug lines, latches, pending
// messages and mailbox slots with what the cycle should have left behind.
class TestMonitorCycle : public QObject
{
    Q_OBJECT

private:
    // This becomes the current directory and holds the address list, the mails and the trap
    // daemon's configuration. It is declared before the two processes, so it is destroyed, and its
    // files removed, only after them.
    QTemporaryDir m_work;
    QString m_mailDir;
    QProcess m_smtp;
    QProcess m_trapd;
    // Reading a QProcess drains it, so the output is collected here and parsed again on each call
    // of traps().
    QByteArray m_trapOut;

    // The bytes are written as given, with no line break added, and replace any earlier list.
    // Tests can so produce an empty file or one of line breaks only.
    void writeIpList(const QByteArray &content)
    {
        QFile f(m_work.filePath(QStringLiteral("IPList.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), content.size());
    }

    // The directory is read afresh on each call and sorted by file name. Tests compare this order
    // with the order of dispatch, so the sink's file names have to sort in order of arrival.
    QList<Mail> mails() const
    {
        QList<Mail> out;
        const QDir dir(m_mailDir);
        for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString raw = QString::fromUtf8(f.readAll());
            // The first empty line parts headers from body. In "Subject: A\r\n\r\nB\r\n" split is
            // 10, mid(9) of the header gives "A", and the body starts at 14 and is trimmed to "B".
            const qsizetype split = raw.indexOf(QLatin1String("\r\n\r\n"));
            Mail m;
            for (const QString &h : raw.left(split).split(QLatin1String("\r\n")))
                if (h.startsWith(QLatin1String("Subject: ")))
                    m.subject = h.mid(9);
            // Trimming removes the line break at the end of the message, so that a body can be
            // compared directly with the alert text.
            m.body = raw.mid(split + 4).trimmed();
            out.append(m);
        }
        return out;
    }
    QStringList mailBodies() const
    {
        QStringList b;
        for (const Mail &m : mails())
            b << m.body;
        return b;
    }

    // Returns all traps since m_trapOut was last cleared, not only new ones, so it can be polled
    // inside QTRY_COMPARE and called again later. Keeping the raw bytes also joins a line that
    // arrived in two reads.
    QStringList traps()
    {
        m_trapOut += m_trapd.readAllStandardOutput();
        QStringList t;
        // The prefix comes from the output format given to snmptrapd in initTestCase(); the
        // daemon's own messages lack it and are passed over.
        for (const QByteArray &l : m_trapOut.split('\n'))
            if (l.startsWith("TRAP|"))
                t << QString::fromUtf8(l);
        return t;
    }

    // The settings are stored as text, so the flags are turned into "true" and "false" here. The
    // change made through this local object is seen by the cycle and by other GUIConf objects.
    static void setChannels(bool mail, bool traps)
    {
        GUIConf c;
        c.setEnMail(mail ? QStringLiteral("true") : QStringLiteral("false"));
        c.setEnSnmp(traps ? QStringLiteral("true") : QStringLiteral("false"));
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips all tests of the class. The tests take ports 23 and 162
        // and several loopback addresses, which outside the namespace could belong to the host's
        // own services.
        if (qEnvironmentVariable("XELO_NETNS") != QLatin1String("1"))
            QSKIP("runs only inside the private network namespace of tests/common/netns-run");
        QVERIFY(m_work.isValid());
        // The cycle looks for IPList.txt by its relative name, so the current directory decides
        // which list it reads. This has to come before the first cycle.
        QVERIFY(QDir::setCurrent(m_work.path()));
        m_mailDir = m_work.filePath(QStringLiteral("mail"));
        QVERIFY(QDir().mkpath(m_mailDir));

        // XELO_SMTP_SINK must be defined by the build as a string literal, since QStringLiteral
        // needs one. The script gets its address, port and mail directory as arguments.
        m_smtp.setProgram(QStringLiteral("/usr/bin/python3"));
        m_smtp.setArguments({QStringLiteral(XELO_SMTP_SINK), QStringLiteral("127.0.0.1"), kSmtpPort,
                             m_mailDir});
        m_smtp.start();
        QVERIFY2(m_smtp.waitForStarted(kPeerReadyTimeoutMs), qPrintable(m_smtp.errorString()));
        QByteArray smtpOut;
        // A started process need not be listening yet; without this wait the first mail could meet
        // a closed port. The output is added up because each try drains the pipe and the word may
        // arrive in pieces.
        QTRY_VERIFY2_WITH_TIMEOUT((smtpOut += m_smtp.readAllStandardOutput()).contains("READY"),
                                  m_smtp.readAllStandardError().constData(), kPeerReadyTimeoutMs);

        const QString conf = m_work.filePath(QStringLiteral("snmptrapd.conf"));
        QFile cf(conf);
        QVERIFY(cf.open(QIODevice::WriteOnly));
        // Without this directive snmptrapd accepts no notifications unless access control is
        // configured, and the trap checks would time out.
        cf.write("disableAuthorization yes\n");
        cf.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Replaces a MIBS value inherited from the caller, so that the daemon's output does not
        // depend on the caller's choice of MIBs.
        env.insert(QStringLiteral("MIBS"), QString());
        m_trapd.setProcessEnvironment(env);
        // Messages on either channel land in one stream, so the wait for the version line finds it
        // wherever the daemon writes it.
        m_trapd.setProcessChannelMode(QProcess::MergedChannels);
        m_trapd.setProgram(QStringLiteral("snmptrapd"));
        // Staying in the foreground (-f) keeps the daemon a child that QProcess can stop, and -Lo
        // sends its output to standard output. With -C only the file named after -c is read, so
        // the host's configuration has no effect. The format starts each trap with "TRAP|" and
        // ends it with a line break, the two things traps() parses by.
        m_trapd.setArguments({"-f", "-Lo", "-n", "-C", "-c", conf, "-F", "TRAP|%P|%v\n",
                              "udp:127.0.0.1:162"});
        m_trapd.start();
        QVERIFY2(m_trapd.waitForStarted(kPeerReadyTimeoutMs), qPrintable(m_trapd.errorString()));
        // The version line shows that the daemon has come up. It stays in m_trapOut until init()
        // clears it.
        QTRY_VERIFY2_WITH_TIMEOUT((m_trapOut += m_trapd.readAllStandardOutput()).contains("NET-SNMP version"),
                                  m_trapOut.constData(), kPeerReadyTimeoutMs);
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&m_smtp, &m_trapd}) {
            // A process that never started or has already exited needs no signal.
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            // The process gets five seconds to end by itself before it is killed.
            if (!p->waitForFinished(5000))
                p->kill();
            // After a kill this waits until the process is really gone, before its QProcess is
            // destroyed; after a normal exit it returns at once.
            p->waitForFinished(5000);
        }
    }

    void init()
    {
        // Settings with their sent latches, pending messages and mailbox slots all outlive a
        // cycle, so each is reset for a test to start alone. The reset has to come before the
        // setters below, or it would wipe their values.
        GUIConf::resetToDefaults();
        PendingAlerts::resetAll();
        Receiver::resetAll();
        GUIConf c;
        c.setCliPassword(kPassword);
        c.setSmtpIp(QStringLiteral("127.0.0.1"));
        c.setSmtpPort(kSmtpPort);
        c.setSender(QStringLiteral("console@example.com"));
        c.setRecipient(QStringLiteral("operator@example.com"));
        c.setSnmpRecvIp(QStringLiteral("127.0.0.1"));
        // Both channels are on unless a test narrows them afterwards.
        setChannels(true, true);
        QDir dir(m_mailDir);
        for (const QString &n : dir.entryList(QDir::Files))
            dir.remove(n);
        // Called for its side effect: it fetches trap output that has already arrived, so that the
        // clear below drops it and the next test does not count it.
        traps();
        m_trapOut.clear();
    }

    // One healthy enclosure with the console's own pauses: the poll's debug
    // lines in order, every reply in its slot, no ninth command.
    void fullPollOfOneEnclosure()
    {
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), healthy());
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2");
        MonitorOptions o = windowOn(QStringLiteral("127.0.0.2"));
        // The default is read from fresh options instead of being repeated, and the check after
        // the poll pins it to 200.
        o.pauseMs = MonitorOptions{}.pauseMs;

        DebugCapture log;
        QElapsedTimer took;
        took.start();
        MonBGDo_Work(o);
        // Nine pauses of the console's 200 ms; a sleep never ends early, so
        // each counts at 90 % at least.
        QCOMPARE(o.pauseMs, 200);
        // The nine sends are the password and eight commands, so the bound is 9 * 200 * 9 / 10 =
        // 1620 ms.
        QVERIFY2(took.elapsed() >= 9 * o.pauseMs * 9 / 10, qPrintable(QString::number(took.elapsed())));

        QString missing;
        // Each search starts behind the previous match, so the line break that ends "gui temp"
        // cannot also serve as the one that opens "Update temp info".
        QVERIFY2(inOrder(log.text(),
                         {"Get all node in node:127.0.0.2\n", "Host Exists 1\n", "gui dev\r\n\n",
                          "gui counters\r\n\n", "gui temp\r\n\n", "\nUpdate temp info\n",
                          "gui link\r\n\n", "gui fan\r\n\n", "\nUpdate fan info\n", "gui power\r\n\n",
                          "\nUpdate power info\n", "gui voltage\r\n\n", "\nUpdate voltage info\n"},
                         &missing),
                 qPrintable(missing + QStringLiteral(" not found in order in:\n") + log.text()));
        // The info command is sent as well, as the info slot and the count of eight below show,
        // but its line must not be among the debug lines.
        QVERIFY(!log.contains(QStringLiteral("gui info\r\n")));
        QVERIFY(!log.contains(QStringLiteral("error message")));
        QVERIFY(!log.contains(kPassword));

        // A new Receiver sees what the poll stored, so the slots are shared between objects. They
        // are filled here because the window's address is the one polled.
        Receiver rx;
        QVERIFY(rx.InfoData().contains(QLatin1String("XE-4200")));
        QVERIFY(rx.DevData().contains(QLatin1String("Disk1")));
        QVERIFY(rx.PhyData().contains(QLatin1String("gui counters")));
        QVERIFY(rx.LinkData().contains(QLatin1String("up,down")));
        QVERIFY(rx.TempData().contains(QLatin1String("Backplane")));
        QVERIFY(rx.FanData().contains(QLatin1String("4150 RPM")));
        QVERIFY(rx.PwrData().contains(QLatin1String("PSU2")));
        QVERIFY(rx.VoltageData().contains(QLatin1String("+12V")));
        QCOMPARE(sim.log().count(QLatin1String("] recv \"gui ")), 8); // no ninth command
        QVERIFY(mails().isEmpty());
        // A healthy poll must leave every category in kCategoryOrder ready to alert.
        for (Category c : kCategoryOrder)
            QCOMPARE(sentLatch(c), QStringLiteral("false"));

        // The pause after every send, the password and the last command
        // included: the simulator reads each line, and sees the close, only
        // after it. Half the pause is the bound, so that a late read of the
        // simulator cannot make a gap look short.
        const QString conn = QStringLiteral("[127.0.0.2:23 #1]");
        // The simulator may log the close only after the cycle has returned, so its log is polled
        // before the times are read.
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(conn + QStringLiteral(" peer closed")),
                                 kPeerReadyTimeoutMs);
        QList<QTime> events = logTimes(sim.log(), conn, QStringLiteral("] recv "));
        events += logTimes(sim.log(), conn, QStringLiteral("] peer closed"));
        // One password, eight commands and the close make ten events and therefore nine gaps. The
        // close is appended last, so the list needs no sorting.
        QCOMPARE(events.size(), 10);
        for (qsizetype i = 1; i < events.size(); ++i) {
            // Adding a day and taking the remainder handles a run across midnight: from
            // 23:59:59.950 to 00:00:00.150 msecsTo gives -86399800, which becomes 200.
            const int gap = (events.at(i - 1).msecsTo(events.at(i)) + 86400000) % 86400000;
            QVERIFY2(gap >= o.pauseMs / 2, qPrintable(QStringLiteral("gap %1 after send %2: %3 ms\n")
                                                          .arg(i).arg(i).arg(gap) + sim.log()));
        }
    }

    // Any ">" ends a reply: an enclosure whose prompt is not "cmd >" is
    // polled in full too.
    void otherPromptEndsRepliesToo()
    {
        // This test is about where replies end, so the alert channels are left out of it.
        setChannels(false, false);
        QJsonObject other = healthy();
        other.insert(QStringLiteral("prompt"), QStringLiteral("XE-7>"));
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), other);
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2");
        QList<PollResult> polls;
        MonitorOptions o = fastOptions();
        // The callback keeps a reference to polls, which therefore has to live as long as the
        // options are in use.
        o.onPoll = [&](const PollResult &r) { polls.append(r); };

        DebugCapture log;
        const CycleReport report = MonBGDo_Work(o);
        QVERIFY2(!log.contains(QStringLiteral("Monitor poll ended:")), qPrintable(log.text()));
        QCOMPARE(report.polledFully, 1);
        QCOMPARE(polls.size(), 1);
        QCOMPARE(polls.first().replies.size(), 8);
        // The last reply still ends with its prompt, so it was received up to its end and handed
        // on with the prompt in place.
        QVERIFY(polls.first().replies.value(Receiver::Slot::Voltage).endsWith(QLatin1String("XE-7>")));
        QCOMPARE(sim.log().count(QLatin1String("] recv \"gui ")), 8);
    }

    // An enclosure that echoes the password one byte per segment: the
    // password is in no debug line, no reply handed on and no mailbox slot.
    void passwordEchoedOneBytePerSegmentInNoOutput()
    {
        setChannels(false, false);
        using Reply = ScriptedPeer::Reply;
        ScriptedPeer peer([](int) { return Reply{{"\r\nEnclosure CLI\r\nPassword >"}}; },
                          [](int, const QString &line) {
                              // Every line but the password is echoed with a small data row: "gui
                              // fan" is answered by "gui fan:A,1," and the prompt on the next
                              // line.
                              if (line != kPassword)
                                  return Reply{{line.toLatin1() + ":A,1,\r\ncmd >"}};
                              Reply r;
                              // One chunk per byte means that the password need not be whole in
                              // any single read, so a filter that looks at each read alone would
                              // miss it.
                              for (const char c : kPassword.toLatin1() + "\r\ncmd >")
                                  r.chunks.append(QByteArray(1, c));
                              r.gapMs = 3;
                              return r;
                          },
                          "127.0.0.2", 23);
        writeIpList("127.0.0.2");
        QList<PollResult> polls;
        MonitorOptions o = windowOn(QStringLiteral("127.0.0.2"));
        o.onPoll = [&](const PollResult &r) { polls.append(r); };

        DebugCapture log;
        MonBGDo_Work(o);
        // The size is checked before first() is used, since a failed QCOMPARE leaves the test and
        // first() must not be called on an empty list.
        QCOMPARE(polls.size(), 1);
        QCOMPARE(polls.first().ending, PollEnding::Complete);
        // Eight replies, one for each command: the answer to the password is not handed on as one.
        QCOMPARE(polls.first().replies.size(), 8);
        QVERIFY(!log.contains(kPassword));
        for (const QString &reply : polls.first().replies)
            QVERIFY2(!reply.contains(kPassword), qPrintable(reply));
        Receiver rx;
        // Shows that the mailbox was filled at all; with empty slots the loop below would pass
        // without proving anything.
        QVERIFY(!rx.InfoData().isNull());
        for (const Receiver::Slot slot : polls.first().replies.keys())
            QVERIFY(!rx.get(slot).contains(kPassword));
    }

    // After each poll the categories go out in the order power, fan,
    // temperature, voltage, by mail and by trap.
    void dispatchOrder()
    {
        // Together with the temperature row this makes all four categories fail: one supply, one
        // rail, FAN1, and a CPU at 61 against the limit of 55 named in the alert. The backplane at
        // 35 stays below it.
        QJsonObject s = withFans(powerAndVoltageFailed(), "fail");
        s = withPairs(s, "temperatures", "location", "value", {{"CPU", "61"}, {"Backplane", "35"}});
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), s);
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2");
        QList<DispatchedAlert> dispatched;
        MonitorOptions o = fastOptions();
        o.onPoll = [&](const PollResult &r) { dispatched += r.alerts; };

        MonBGDo_Work(o);
        // The texts are compared character for character, so wording and spelling must match what
        // the cycle sends. The temperature text carries no address, unlike the other three.
        const QStringList expected{QStringLiteral("Detect power fail. IP:127.0.0.2"),
                                   QStringLiteral("Detect FAN fail. IP:127.0.0.2"),
                                   QStringLiteral("Detect the temperature reach 55 degress."),
                                   QStringLiteral("Detect voltage not normal. IP:127.0.0.2")};
        // Mails are compared at once and so have to be on disk when the cycle returns. Traps
        // travel by UDP and another process prints them, so the next check waits.
        QCOMPARE(mailBodies(), expected);
        QTRY_COMPARE_WITH_TIMEOUT(traps().size(), 4, kTrapArrivalTimeoutMs);
        // A trap line also holds the prefix and other fields, so it is searched for the text and
        // not compared with it.
        for (int i = 0; i < 4; ++i)
            QVERIFY2(traps().at(i).contains(expected.at(i)), qPrintable(traps().join(QLatin1Char('\n'))));
        QCOMPARE(dispatched.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(dispatched.at(i).category, kCategoryOrder[i]);
            QCOMPARE(dispatched.at(i).text, expected.at(i));
        }
    }

    // A persisting failure is alerted once; a healthy poll re-arms it.
    void fanFailureAlertedOncePerEpisode()
    {
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), fanFailed());
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2");
        const QString alert = QStringLiteral("Detect FAN fail. IP:127.0.0.2");

        // The latch carries the state from one cycle to the next. Over the four cycles it goes
        // from "false" to "true", stays "true", returns to "false" and ends at "true", with mails
        // counted 1, 1, 1, 2.
        MonBGDo_Work(fastOptions());
        QCOMPARE(mailBodies(), QStringList{alert});
        QCOMPARE(mails().first().subject, QStringLiteral("Xelo GUI"));
        QTRY_COMPARE_WITH_TIMEOUT(traps().size(), 1, kTrapArrivalTimeoutMs);
        QVERIFY2(traps().first().contains(alert), qPrintable(traps().first()));
        QCOMPARE(GUIConf().fanFailSent(), QStringLiteral("true"));
        // Once sent, the pending message is emptied; it is emptied as well when the latch holds it
        // back, as the second cycle shows.
        QVERIFY(PendingAlerts::get(Category::Fan).isNull());

        MonBGDo_Work(fastOptions()); // still failing: held back
        QCOMPARE(mails().size(), 1);
        QCOMPARE(GUIConf().fanFailSent(), QStringLiteral("true"));
        QVERIFY(PendingAlerts::get(Category::Fan).isNull());

        sim.setScenario(QStringLiteral("127.0.0.2"), healthy());
        MonBGDo_Work(fastOptions()); // healthy: re-armed
        QCOMPARE(mails().size(), 1);
        QCOMPARE(GUIConf().fanFailSent(), QStringLiteral("false"));

        sim.setScenario(QStringLiteral("127.0.0.2"), fanFailed());
        MonBGDo_Work(fastOptions()); // back: alerted again
        // The extra parentheses keep the comma inside the braces from being read as one between
        // macro arguments.
        QCOMPARE(mailBodies(), (QStringList{alert, alert}));
        QTRY_COMPARE_WITH_TIMEOUT(traps().size(), 2, kTrapArrivalTimeoutMs);
        QCOMPARE(GUIConf().fanFailSent(), QStringLiteral("true"));
        // Repeated fan alerts must not touch the latches of the other categories.
        QCOMPARE(GUIConf().pwrFailSent(), QStringLiteral("false"));
        QCOMPARE(GUIConf().tempFailSent(), QStringLiteral("false"));
        QCOMPARE(GUIConf().voltageFailSent(), QStringLiteral("false"));
    }

    // A category's latch holds its alert back unless it reads "false"
    // exactly, as the console's comparisons always did: a hand-edited
    // "TRUE" still holds.
    void latchHoldsUnlessFalse_data()
    {
        QTest::addColumn<QString>("latch");
        QTest::addColumn<int>("mailed");
        QTest::newRow("false") << "false" << 1;
        QTest::newRow("true") << "true" << 0;
        QTest::newRow("TRUE") << "TRUE" << 0;
    }
    void latchHoldsUnlessFalse()
    {
        QFETCH(QString, latch);
        QFETCH(int, mailed);
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), fanFailed());
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2");
        setChannels(true, false);
        // Set after init() has reset the settings, so the cycle starts with exactly the text of
        // the data row.
        GUIConf().setFanFailSent(latch);
        MonBGDo_Work(fastOptions());
        QCOMPARE(mails().size(), mailed);
    }

    // With "alert once per enclosure", a voltage reply that holds no
    // region judged nothing, so it does not re-arm the enclosure's latch:
    // the failure that persists is not alerted again.
    void oncePerEnclosureVoltageWithoutRegionKeepsTheLatch()
    {
        QJsonObject failing = healthy();
        // A single rail far off its nominal value fails the voltage category and nothing else.
        failing.insert(QStringLiteral("voltages"),
                       QJsonArray{QJsonObject{{"rail", "+5V"}, {"reading", "9.00"}}});
        QJsonObject noRegion = healthy();
        // The keyword and the prompt right after it: a region of nothing.
        noRegion.insert(QStringLiteral("replies"), QJsonObject{{"gui voltage", "gui voltage:cmd >"}});
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), failing);
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2");
        setChannels(true, false);
        GUIConf().setAlertOncePerEnclosure(QStringLiteral("true"));
        // init() does not reset these latches, so the test clears them before its first cycle and
        // again at its end.
        EnclosureLatches::resetAll();
        MonBGDo_Work(fastOptions());
        QCOMPARE(mailBodies(), QStringList{QStringLiteral("Detect voltage not normal. IP:127.0.0.2")});
        sim.setScenario(QStringLiteral("127.0.0.2"), noRegion);
        MonBGDo_Work(fastOptions());
        sim.setScenario(QStringLiteral("127.0.0.2"), failing);
        MonBGDo_Work(fastOptions());
        // The cycles so far were failing, without region, failing. Had the middle one re-armed the
        // latch, there would be two mails.
        QCOMPARE(mails().size(), 1);
        // A judged healthy voltage does re-arm it.
        sim.setScenario(QStringLiteral("127.0.0.2"), healthy());
        MonBGDo_Work(fastOptions());
        sim.setScenario(QStringLiteral("127.0.0.2"), failing);
        MonBGDo_Work(fastOptions());
        // The counterpart: after a judged healthy reply the same failure is mailed again, so the
        // count above was held by the latch.
        QCOMPARE(mails().size(), 2);
        EnclosureLatches::resetAll();
    }

    // Latches are per category: a healthy enclosure after a failing one
    // re-arms the category, so the failure is alerted in every cycle.
    void healthyEnclosureAfterFailingOneRearms()
    {
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), fanFailed());
        sim.setScenario(QStringLiteral("127.0.0.3"), healthy("XE-B"));
        QVERIFY(sim.start(23));
        // The order matters: the failing enclosure comes first and the healthy one last, so that
        // the category's latch is "false" again when the cycle ends.
        writeIpList("127.0.0.2,127.0.0.3");
        setChannels(true, false);

        // In each cycle the first enclosure finds the latch at "false", sends its mail and sets
        // it, and the second puts it back. The mail count therefore equals the cycle number.
        for (int cycle = 1; cycle <= 2; ++cycle) {
            DebugCapture log;
            MonBGDo_Work(windowOn(QStringLiteral("127.0.0.2")));
            QCOMPARE(mails().size(), cycle);
            // Both enclosures were reached, so the fan text found below did not stay in the slot
            // merely because the second was never polled.
            QCOMPARE(log.text().count(QLatin1String("Host Exists 1")), 2);
            QCOMPARE(GUIConf().fanFailSent(), QStringLiteral("false"));
        }
        QCOMPARE(mails().last().body, QStringLiteral("Detect FAN fail. IP:127.0.0.2"));
        // The window shows the enclosure it is on, not the one polled last.
        QVERIFY(Receiver().InfoData().contains(QLatin1String("XE-4200")));
        QVERIFY(Receiver().FanData().contains(QLatin1String("FAN1,fail")));
        QVERIFY(traps().isEmpty());
    }

    // Classification is by the first keyword the reply contains in the
    // monitor's own order, whatever command it answers: a temperature reply
    // holding "info" or "link" is no temperature, and is not judged.
    void replyWithEarlierKeywordIsNotJudged_data()
    {
        QTest::addColumn<QJsonObject>("replies");
        QTest::addColumn<int>("slot");
        // In this reply "temp" stands before "info", yet the reply goes to the info slot: the
        // order of the keywords decides, not their position in the text.
        QTest::newRow("info") << QJsonObject{{"gui temp", "gui temp\r\ntemp:CPU,80,info,1,\r\ncmd >"}}
                              << int(Receiver::Slot::Info);
        // "link" comes before "temp" here, unlike in the reader loop. The
        // link reply itself holds no keyword, so the slot keeps the temperature's.
        QTest::newRow("link") << QJsonObject{{"gui temp", "gui temp:CPU,80,link,1,\r\ncmd >"},
                                             {"gui link", "up,down,\r\ncmd >"}}
                              << int(Receiver::Slot::Link);
    }
    void replyWithEarlierKeywordIsNotJudged()
    {
        QFETCH(QJsonObject, replies);
        QFETCH(int, slot);
        QJsonObject s = healthy();
        // The "replies" object sets the answers of the commands it names; the scenario's other
        // fields stay healthy.
        s.insert(QStringLiteral("replies"), replies);
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), s);
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2");
        // Starting from "true" makes the final "false" mean something: it shows that the dispatch
        // ran for temperature although its reply was not judged.
        GUIConf().setTempFailSent(QStringLiteral("true"));

        DebugCapture log;
        MonBGDo_Work(windowOn(QStringLiteral("127.0.0.2")));
        QVERIFY(!log.contains(QStringLiteral("Update temp info")));
        QVERIFY(Receiver().get(Receiver::Slot(slot)).contains(QLatin1String("CPU,80")));
        // The slot was reset by init(), so null means that no reply of this poll was taken for a
        // temperature.
        QVERIFY(Receiver().TempData().isNull());
        QVERIFY(mails().isEmpty());
        // Nothing pending for temperature: the dispatch re-arms it.
        QCOMPARE(GUIConf().tempFailSent(), QStringLiteral("false"));
    }

    // A conversation that ends early dispatches only what it judged: the
    // latches of a persisting failure it never saw stay set, so the failure
    // is not alerted again when the enclosure answers fully once more.
    void earlyEndingKeepsUnjudgedCategories_data()
    {
        QTest::addColumn<QJsonObject>("faulty");
        QTest::addColumn<int>("ending");
        QTest::addColumn<bool>("tempJudged");
        QJsonObject silent = powerAndVoltageFailed();
        // The count of 3 in silentOrClosingEnclosure_data() stops the simulator after gui info.
        // Five more replies, to dev, counters, temp, link and fan, make 8, which leaves power and
        // voltage unanswered.
        silent.insert(QStringLiteral("faults"), QJsonObject{{"hangAfter", 8}});
        QTest::newRow("silent after the fan reply") << silent << int(PollEnding::Silent) << true;
        QJsonObject cut = powerAndVoltageFailed();
        cut.insert(QStringLiteral("faults"), QJsonObject{{"closeMidReply", "gui power"}});
        QTest::newRow("closes in the power reply") << cut << int(PollEnding::Closed) << true;
        QJsonObject refused = powerAndVoltageFailed();
        refused.insert(QStringLiteral("password"), QStringLiteral("another one"));
        // Zero means that the enclosure goes on refusing and never closes by itself, so the cycle
        // has to give up. No command is answered, hence no temperature is judged.
        refused.insert(QStringLiteral("maxPasswordAttempts"), 0);
        QTest::newRow("refuses the password") << refused << int(PollEnding::LoginRefused) << false;
    }
    void earlyEndingKeepsUnjudgedCategories()
    {
        QFETCH(QJsonObject, faulty);
        QFETCH(int, ending);
        QFETCH(bool, tempJudged);
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), powerAndVoltageFailed());
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2");
        QList<PollResult> polls;
        MonitorOptions o = fastOptions();
        o.onPoll = [&](const PollResult &r) { polls.append(r); };
        const QStringList alerts{QStringLiteral("Detect power fail. IP:127.0.0.2"),
                                 QStringLiteral("Detect voltage not normal. IP:127.0.0.2")};

        // The first, complete poll sends both alerts and sets both latches, the state that the
        // cut-short poll has to keep.
        MonBGDo_Work(o);
        QCOMPARE(mailBodies(), alerts);
        QTRY_COMPARE_WITH_TIMEOUT(traps().size(), 2, kTrapArrivalTimeoutMs);
        QCOMPARE(GUIConf().pwrFailSent(), QStringLiteral("true"));
        QCOMPARE(GUIConf().voltageFailSent(), QStringLiteral("true"));

        sim.setScenario(QStringLiteral("127.0.0.2"), faulty);
        // A judged healthy temperature turns this to "false" and an unjudged one leaves it, so the
        // value afterwards tells the two cases apart.
        GUIConf().setTempFailSent(QStringLiteral("true"));
        // Power is never judged in the faulty poll, so this planted message has to be neither sent
        // nor emptied by it.
        PendingAlerts::set(Category::Power, QStringLiteral("Detect power fail."));
        {
            // The block limits the capture to the cut-short poll.
            DebugCapture log;
            MonBGDo_Work(o);
            QVERIFY2(log.contains(QStringLiteral("Monitor poll ended:127.0.0.2 ")), qPrintable(log.text()));
            QVERIFY(!log.contains(QStringLiteral("Monitor error message:")));
        }
        QCOMPARE(polls.last().ending, PollEnding(ending));
        QVERIFY(polls.last().alerts.isEmpty());
        QCOMPARE(mails().size(), 2);
        QCOMPARE(GUIConf().pwrFailSent(), QStringLiteral("true"));
        QCOMPARE(GUIConf().voltageFailSent(), QStringLiteral("true"));
        QCOMPARE(PendingAlerts::get(Category::Power), QStringLiteral("Detect power fail."));
        // A category judged in the cut-short poll follows its latch rule.
        QCOMPARE(GUIConf().tempFailSent(), tempJudged ? QStringLiteral("false") : QStringLiteral("true"));

        sim.setScenario(QStringLiteral("127.0.0.2"), powerAndVoltageFailed());
        MonBGDo_Work(o); // the failure persists: held back
        QCOMPARE(polls.last().ending, PollEnding::Complete);
        QVERIFY(polls.last().alerts.isEmpty());
        QCOMPARE(mailBodies(), alerts);
        QCOMPARE(traps().size(), 2);
        // This time power was judged: the latch held the alert back, but the dispatch still
        // emptied the message.
        QVERIFY(PendingAlerts::get(Category::Power).isNull());
    }

    // Both channels off: the message is emptied, the latch never set.
    void channelsOffEmptyTheMessage()
    {
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), fanFailed());
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2");
        setChannels(false, false);
        MonBGDo_Work(fastOptions());
        QVERIFY(PendingAlerts::get(Category::Fan).isNull());
        // With the latch still at "false", a failure that persists can be alerted once a channel
        // is switched on.
        QCOMPARE(GUIConf().fanFailSent(), QStringLiteral("false"));
        QVERIFY(mails().isEmpty());
    }

    // The exists column tells a missing file, which is an error, from an empty one, which is
    // merely a list without entries.
    void addressListFile_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing") << false << QByteArray();
        QTest::newRow("empty") << true << QByteArray();
        QTest::newRow("line breaks only") << true << QByteArray("\r\n\n");
    }
    void addressListFile()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        // An earlier test or row may have left a list behind, and the "missing" row needs it gone.
        QFile::remove(QStringLiteral("IPList.txt"));
        if (exists)
            writeIpList(content);
        DebugCapture log;
        MonBGDo_Work(fastOptions());
        if (exists) {
            // Without entries the cycle writes no debug text at all.
            QCOMPARE(log.text(), QString());
        } else {
            // A missing file is reported in exactly one line, and the call returns normally.
            QCOMPARE(log.lines().size(), 1);
            QVERIFY2(log.lines().first().startsWith(QLatin1String("Monitor error message:")),
                     qPrintable(log.text()));
        }
    }

    // Entries that are not there: no echo answer, an empty entry, a refused
    // port 23, a name that does not resolve. None gets a dispatch.
    void absentEntries()
    {
        writeIpList("127.0.0.4,,127.0.0.5,nosuch.invalid");
        PendingAlerts::set(Category::Fan, QStringLiteral("Detect FAN speed too slow."));
        DebugCapture log;
        MonBGDo_Work(fastOptions());

        const QStringList l = log.lines();
        // Two lines for the address without an echo answer and three for each of the other
        // entries: 2 + 3 * 3 = 11.
        QCOMPARE(l.size(), 11);
        QCOMPARE(l.at(0), QStringLiteral("Get all node in node:127.0.0.4"));
        QCOMPARE(l.at(1), QStringLiteral("Host : 127.0.0.4 not exists."));
        QCOMPARE(l.at(2), QStringLiteral("Get all node in node:"));
        // Only the start is compared, because the rest of the message comes from the failed
        // attempt and may differ between systems.
        QVERIFY(l.at(3).startsWith(QLatin1String("Connection Failure! Error MSG:")));
        QCOMPARE(l.at(4), QStringLiteral("Host :  not exists."));
        QCOMPARE(l.at(5), QStringLiteral("Get all node in node:127.0.0.5"));
        QCOMPARE(l.at(6), QStringLiteral("Connection Failure! Error MSG:Connection refused"));
        QCOMPARE(l.at(7), QStringLiteral("Host : 127.0.0.5 not exists."));
        QCOMPARE(l.at(8), QStringLiteral("Get all node in node:nosuch.invalid"));
        QVERIFY(l.at(9).startsWith(QLatin1String("Connection Failure! Error MSG:")));
        QCOMPARE(l.at(10), QStringLiteral("Host : nosuch.invalid not exists."));

        // Both channels are on, so a dispatch would have mailed this message and emptied it; that
        // it is still there shows that none took place.
        QCOMPARE(PendingAlerts::get(Category::Fan), QStringLiteral("Detect FAN speed too slow."));
        QVERIFY(mails().isEmpty());
    }

    // A failure inside the poll ends the whole cycle: later entries wait for
    // the next cycle, the entry gets no dispatch, pending messages stay.
    void failureEndsCycle_data()
    {
        QTest::addColumn<QJsonObject>("faulty");
        QTest::addColumn<QString>("logged");
        QTest::newRow("fan value that cannot be read")
            << withFans(healthy(), " fail") << QStringLiteral("Monitor error message:");
        QJsonObject cut = healthy();
        // The ">" in front lets the reply count as finished, while the text stops right at the
        // keyword with nothing left to read after it.
        cut.insert(QStringLiteral("replies"), QJsonObject{{"gui temp", "cmd > gui temp"}});
        QTest::newRow("reply ending right after its keyword")
            << cut << QStringLiteral("Monitor error message:reply ends right after");
    }
    void failureEndsCycle()
    {
        QFETCH(QJsonObject, faulty);
        QFETCH(QString, logged);
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), faulty);
        sim.setScenario(QStringLiteral("127.0.0.3"), healthy("XE-B"));
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2,127.0.0.3");
        // A message left over from before makes a dispatch visible: it would have been mailed and
        // emptied.
        PendingAlerts::set(Category::Power, QStringLiteral("Detect power fail."));

        DebugCapture log;
        MonBGDo_Work(fastOptions());
        // The error has to be the last line, so nothing is logged after the failure.
        QVERIFY2(log.lines().last().startsWith(logged), qPrintable(log.text()));
        QVERIFY(!log.contains(QStringLiteral("127.0.0.3")));
        QCOMPARE(PendingAlerts::get(Category::Power), QStringLiteral("Detect power fail."));
        QVERIFY(mails().isEmpty());
    }

    // An enclosure that goes silent or closes mid-reply ends its own
    // conversation after the receive time-out; what it had judged is
    // dispatched, the next entry is polled, later cycles run alike.
    void silentOrClosingEnclosure_data()
    {
        QTest::addColumn<QJsonObject>("faulty");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QStringList>("mailed");
        QJsonObject hang = healthy();
        hang.insert(QStringLiteral("faults"), QJsonObject{{"hangAfter", 3}});
        QTest::newRow("silent after gui info")
            << hang << QStringLiteral("Monitor poll ended:127.0.0.2 sent nothing for 1500 ms")
            << QStringList();
        QJsonObject trickle = healthy();
        // Two bytes every 150 ms never leave a gap of 1500 ms, so the receive limit does not
        // strike. In 4000 ms only some 50 bytes arrive, far too few for eight replies, and the
        // conversation limit ends the poll.
        trickle.insert(QStringLiteral("faults"), QJsonObject{{"chunkBytes", 2}, {"chunkDelayMs", 150}});
        QTest::newRow("trickles without ever finishing")
            << trickle
            << QStringLiteral("Monitor poll ended:127.0.0.2 did not finish its replies within 4000 ms")
            << QStringList();
        QJsonObject locked = healthy();
        // Differs from the password that init() stores, so each login attempt is refused; the next
        // field sets after how many the enclosure closes.
        locked.insert(QStringLiteral("password"), QStringLiteral("another one"));
        locked.insert(QStringLiteral("maxPasswordAttempts"), 2);
        QTest::newRow("refuses the password, then closes")
            << locked << QStringLiteral("Monitor poll ended:127.0.0.2 closed the connection")
            << QStringList();
        // The row above already holds its own copy of the object, so changing it here affects only
        // the next row.
        locked.insert(QStringLiteral("maxPasswordAttempts"), 0);
        QTest::newRow("refuses the password for ever")
            << locked
            << QStringLiteral("Monitor poll ended:127.0.0.2 asked for the password again after 3 attempts")
            << QStringList();
        QJsonObject close = fanFailed();
        // The fan reply comes before the power reply, so the failed fan is already judged when the
        // connection closes and its alert still goes out.
        close.insert(QStringLiteral("faults"), QJsonObject{{"closeMidReply", "gui power"}});
        QTest::newRow("closes in the power reply after a failed fan")
            << close << QStringLiteral("Monitor poll ended:127.0.0.2 closed the connection")
            << QStringList{QStringLiteral("Detect FAN fail. IP:127.0.0.2")};
    }
    void silentOrClosingEnclosure()
    {
        QFETCH(QJsonObject, faulty);
        QFETCH(QString, logged);
        QFETCH(QStringList, mailed);
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.2"), faulty);
        sim.setScenario(QStringLiteral("127.0.0.3"), healthy("XE-B"));
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2,127.0.0.3");
        setChannels(true, false);

        for (int cycle = 1; cycle <= 2; ++cycle) {
            // init() runs once per data row and not once per cycle. Without this reset the slots
            // of the first cycle would satisfy the checks of the second.
            Receiver::resetAll();
            DebugCapture log;
            // The window is on the healthy neighbour, so its replies in the mailbox prove that it
            // was polled after the faulty one.
            MonitorOptions o = windowOn(QStringLiteral("127.0.0.3"));
            QStringList dispatched; // what the cut-short poll reports as sent
            o.onPoll = [&](const PollResult &r) {
                // Keeps only mails sent for the faulty enclosure, so an alert credited to the
                // neighbour would not satisfy the check.
                for (const DispatchedAlert &a : r.alerts)
                    if (r.address == QLatin1String("127.0.0.2") && a.mailSent)
                        dispatched << a.text;
            };
            MonBGDo_Work(o);
            QCOMPARE(dispatched, mailed);
            QString missing;
            QVERIFY2(inOrder(log.text(),
                             {"Get all node in node:127.0.0.2\n", "Host Exists 1\n", logged,
                              "Get all node in node:127.0.0.3\n", "Host Exists 1\n",
                              "\nUpdate voltage info\n"},
                             &missing),
                     qPrintable(missing + QStringLiteral(" not found in order in:\n") + log.text()));
            // Exactly one poll ended early: the faulty enclosure's, not its neighbour's.
            QCOMPARE(log.text().count(QLatin1String("Monitor poll ended:")), 1);
            QVERIFY(!log.contains(QStringLiteral("Monitor error message:")));
            QVERIFY(Receiver().InfoData().contains(QLatin1String("XE-B")));
            QVERIFY(Receiver().VoltageData().contains(QLatin1String("+12V")));
        }
        // The healthy enclosure re-arms every cycle, so a failure judged
        // before the conversation ended is mailed each time.
        QStringList expected;
        // Rows without an alert expect no mail at all; the row with the failed fan expects the
        // same text twice.
        for (int cycle = 1; cycle <= 2; ++cycle)
            expected += mailed;
        QCOMPARE(mailBodies(), expected);
    }
};

// Uses a QCoreApplication, so the test needs no display but still has the event loop that the QTRY
// macros and QProcess rely on.
QTEST_GUILESS_MAIN(TestMonitorCycle)
#include "tst_monitorcycle.moc"
