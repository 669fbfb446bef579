// The monitoring cycle against hostile enclosures on 127.0.0.2 port 23, each
// followed by a healthy one on 127.0.0.3, an SMTP server that accepts and
// never answers, and no trap receiver; inside the private network namespace
// of netns-run. The hostile poll ends within its bound, the healthy one is
// polled in full, and a judged alert still goes out.

#include "debugcapture.h"
#include "faultsupport.h"
#include "scriptedpeer.h"
#include "simrunner.h"

#include "config/guiconf.h"
#include "link/receiver.h"
#include "monitor/cycle.h"
#include "monitor/mail.h"
#include "monitor/alertstate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QJsonArray>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace Xelo;
using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"57362655"_s;
// The expected text "sent nothing for 1500 ms" in hostileEnclosure_data() contains this value, so
// the two must change together.
constexpr int kReceiveTimeoutMs = 1500;
// What the healthy poll, the dispatch and the process start may add to a
// poll's own bound.
constexpr int kSlackMs = 8000;
// Shared by the scripted SMTP peer and the mail settings in silentMailServerAndNoTrapReceiver();
// both must name the same port.
constexpr quint16 kSilentSmtpPort = 2526;
constexpr quint16 kNoTrapReceiverPort = 16299;

QJsonObject healthy() { return SimRunner::healthyScenario(); }

// Only the conversation limit varies between rows. The large replies get 20000 ms, so that their
// size and not the clock decides how the poll ends.
MonitorOptions options(int conversationMs)
{
    MonitorOptions o;
    o.echoTimeoutMs = 1000;
    o.connectTimeoutMs = 2000;
    o.receiveTimeoutMs = kReceiveTimeoutMs;
    o.conversationTimeoutMs = conversationMs;
    o.pauseMs = 20;
    o.trapPort = kNoTrapReceiverPort;
    return o;
}

} // namespace

class TstFaultMonitor : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;

    // The relative path lands in m_work because initTestCase() has already changed the working
    // directory. Truncating replaces the previous case's list, and the file is closed on return,
    // before the cycle reads it.
    void writeIpList(const QByteArray &content)
    {
        QFile f(u"IPList.txt"_s);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), content.size());
    }

private slots:
    void initTestCase()
    {
        if (!insideTestNetns())
            QSKIP("runs only inside the private network namespace of tests/e2e/netns-run");
        QVERIFY(m_work.isValid());
        QVERIFY(QDir::setCurrent(m_work.path()));
        // The second value is the 2000 ms mail bound that silentMailServerAndNoTrapReceiver() adds
        // to its time limit.
        SetSmtpTimeouts(1000, 2000);
    }
    void init()
    {
        GUIConf::resetToDefaults();
        PendingAlerts::resetAll();
        Receiver::resetAll();
        // Set after the reset, which could otherwise undo it. The temporary object is enough
        // because the setting is not tied to its lifetime.
        GUIConf().setCliPassword(kPassword);
    }

    void hostileEnclosure_data()
    {
        QTest::addColumn<QJsonObject>("scenario"); // empty: the 10 MB peer
        QTest::addColumn<int>("conversationMs");
        QTest::addColumn<QString>("logged");       // empty: polled in full
        // With hangAfter 0 not even the greeting is sent, so the 1500 ms receive timeout ends the
        // poll well before the 4000 ms conversation limit.
        QTest::newRow("accepts and never speaks")
            << withFaults(healthy(), {{"hangAfter", 0}}) << 4000
            << u"Monitor poll ended:127.0.0.2 sent nothing for 1500 ms"_s;
        // A byte every 1000 ms keeps arriving inside the 1500 ms receive timeout, so only the
        // limit on the whole conversation can end this poll.
        QTest::newRow("trickles a byte a second")
            << withFaults(healthy(), {{"chunkBytes", 1}, {"chunkDelayMs", 1000}}) << 4000
            << u"Monitor poll ended:127.0.0.2 did not finish its replies within 4000 ms"_s;
        QTest::newRow("10 MB without a prompt")
            << QJsonObject() << 20000
            << u"Monitor poll ended:127.0.0.2 sent a reply longer than 1048576 characters without a prompt"_s;
        // The login still succeeds here; the connection drops only inside the reply to "gui fan",
        // so this ending differs from a timeout.
        QTest::newRow("closes mid-reply")
            << withFaults(healthy(), {{"closeMidReply", "gui fan"}}) << 4000
            << u"Monitor poll ended:127.0.0.2 closed the connection"_s;
        QJsonObject high = withFaults(healthy(), {{"highBytes", true}});
        // The literal operator takes its length from the literal, so the embedded NUL does not cut
        // the string. The reply still ends in a prompt and must count as complete.
        high.insert(u"replies"_s, QJsonObject{{"gui temp", u"gui temp:C\u0000PU,41,\u00ff,35,\r\ncmd >"_s}});
        QTest::newRow("bytes above 0x7F and NULs") << high << 4000 << QString();
        QJsonObject many = healthy(); // one verbatim reply: quick for the simulator to read
        // 200,000 times four characters, plus 9 for the head and 7 for the line end and prompt,
        // makes 800,016. That stays below the 1,048,576 limit that ends the flooding row, so this
        // poll must complete.
        many.insert(u"replies"_s,
                    QJsonObject{{"gui temp", u"gui temp:"_s + u"T,4,"_s.repeated(200000) + u"\r\ncmd >"_s}});
        QTest::newRow("200,000 records") << many << 20000 << QString();
    }
    void hostileEnclosure()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(int, conversationMs);
        QFETCH(QString, logged);

        SimRunner sim;
        if (!scenario.isEmpty())
            sim.setScenario(u"127.0.0.2"_s, scenario);
        sim.setScenario(u"127.0.0.3"_s, healthy());
        QVERIFY(sim.start(23));
        using Reply = ScriptedPeer::Reply;
        // Declared outside the if block so that the peer lives until the cycle has finished.
        std::unique_ptr<ScriptedPeer> flooding;
        if (scenario.isEmpty()) {
            // The first callback supplies the greeting, the second answers any line, the login
            // included, with the flood.
            flooding = std::make_unique<ScriptedPeer>(
                [](int) { return Reply{{"\r\nEnclosure CLI\r\nPassword >"}}; },
                [](int, const QString &) { return Reply{{flood()}}; }, "127.0.0.2", 23);
        }
        writeIpList("127.0.0.2,127.0.0.3");

        DebugCapture log;
        QMap<QString, PollResult> polls;
        MonitorOptions o = options(conversationMs);
        // Keyed by address so that each enclosure's result can be checked on its own after the
        // cycle.
        o.onPoll = [&](const PollResult &r) { polls.insert(r.address, r); };
        QElapsedTimer t;
        t.start();
        const CycleReport report = MonBGDo_Work(o);
        const qint64 took = t.elapsed();
        // A failed QVERIFY returns at once, so the log is printed from a guard. It is declared
        // after the log and therefore runs before the log is destroyed.
        const auto dumpOnFailure = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning("--- console log ---\n%s", qPrintable(log.text().left(4000)));
        });
        // For a 4000 ms row the limit is 4000 + 1500 + 8000 = 13500 ms; for a 20000 ms row it is
        // 29500 ms.
        QVERIFY2(took < conversationMs + kReceiveTimeoutMs + kSlackMs, qPrintable(QString::number(took)));
        QVERIFY(!report.cycleFailed);
        if (logged.isEmpty()) {
            QCOMPARE(report.polledFully, 2);
            QVERIFY2(!log.contains(u"Monitor poll ended:"_s), qPrintable(log.text().left(2000)));
        } else {
            QCOMPARE(report.polledFully, 1);
            QVERIFY2(log.contains(logged), qPrintable(log.text().left(2000)));
        }
        // The healthy enclosure after it was polled in full.
        QVERIFY(log.contains(u"Get all node in node:127.0.0.3\nHost Exists 1\n"_s));
        // An address that was never reported yields a default PollResult, whose empty replies fail
        // the content checks below.
        const PollResult after = polls.value(u"127.0.0.3"_s);
        QCOMPARE(after.ending, PollEnding::Complete);
        QVERIFY(after.replies.value(Receiver::Slot::Voltage).contains(u"+12V"_s));
        QVERIFY(after.replies.value(Receiver::Slot::Info).contains(u"SN00012345"_s));
        // One reply for each of the eight gui commands: the odd temperature reply must not cost
        // the poll any of the others.
        if (logged.isEmpty())
            QCOMPARE(polls.value(u"127.0.0.2"_s).replies.size(), 8);
    }

    // A reset in mid-reply ends only that enclosure's poll; the entries after
    // it are polled in full.
    void resettingEnclosureEndsOnlyItsPoll()
    {
        using Reply = ScriptedPeer::Reply;
        // Login and "gui info" are answered properly. The next command gets a fragment without a
        // prompt, so the poll is still waiting for the rest when the reset arrives.
        ScriptedPeer resetting([](int) { return Reply{{"\r\nEnclosure CLI\r\nPassword >"}}; },
                               [](int, const QString &line) {
                                   if (line == kPassword)
                                       return Reply{{"********\r\ncmd >"}};
                                   if (line == u"gui info"_s)
                                       return Reply{{"gui info:XE-4200,SN1,2.1\r\ncmd >"}};
                                   Reply r{{"gui dev:Disk1,"}};
                                   r.reset = true;
                                   return r;
                               },
                               "127.0.0.2", 23);
        SimRunner sim;
        sim.setScenario(u"127.0.0.3"_s, healthy());
        sim.setScenario(u"127.0.0.4"_s, healthy());
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2,127.0.0.3,127.0.0.4");

        DebugCapture log;
        QMap<QString, PollResult> polls;
        MonitorOptions o = options(4000);
        o.onPoll = [&](const PollResult &r) { polls.insert(r.address, r); };
        const CycleReport report = MonBGDo_Work(o);
        QVERIFY2(!report.cycleFailed, qPrintable(log.text().left(3000)));
        // The match stops at the opening bracket, which leaves the error detail after it open.
        QVERIFY2(log.contains(u"Monitor poll ended:127.0.0.2 connection failed ("_s), qPrintable(log.text().left(3000)));
        QVERIFY(!log.contains(u"Monitor error message:"_s));
        QCOMPARE(polls.value(u"127.0.0.2"_s).ending, PollEnding::Broken);
        QCOMPARE(report.polledFully, 2);
        QCOMPARE(polls.value(u"127.0.0.3"_s).ending, PollEnding::Complete);
        QCOMPARE(polls.value(u"127.0.0.4"_s).ending, PollEnding::Complete);
    }

    // The fan failure is judged and dispatched although the mail server
    // never answers and no one receives traps; the cycle ends in its bound.
    void silentMailServerAndNoTrapReceiver()
    {
        ScriptedPeer smtp({}, {}, "127.0.0.1", kSilentSmtpPort); // accepts, never answers
        QJsonObject fanFail = healthy();
        // Replaces the whole fan list of the healthy scenario, leaving a single failed fan to be
        // judged.
        fanFail.insert(u"fans"_s, QJsonArray{QJsonObject{{"name", "FAN1"}, {"value", "fail"}}});
        SimRunner sim;
        sim.setScenario(u"127.0.0.2"_s, fanFail);
        sim.setScenario(u"127.0.0.3"_s, healthy());
        QVERIFY(sim.start(23));
        writeIpList("127.0.0.2,127.0.0.3");
        GUIConf c;
        c.setEnMail(u"true"_s);
        c.setEnSnmp(u"true"_s);
        c.setSmtpIp(u"127.0.0.1"_s);
        c.setSmtpPort(QString::number(kSilentSmtpPort));
        c.setSender(u"console@example.com"_s);
        c.setRecipient(u"operator@example.com"_s);
        c.setSnmpRecvIp(u"127.0.0.1"_s);

        DebugCapture log;
        QElapsedTimer t;
        t.start();
        const CycleReport report = MonBGDo_Work(options(4000));
        // The limit comes to 2000 + 8000 = 10000 ms.
        QVERIFY2(t.elapsed() < 2000 /* mail bound */ + kSlackMs, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(report.polledFully, 2);
        QVERIFY(smtp.connections() >= 1);
        // Dispatched after the failed enclosure, before the next one.
        const QString text = log.text();
        // Positions in the log stand for the order of events. If the second enclosure was never
        // reached this is -1, and both comparisons below fail.
        const qsizetype next = text.indexOf(u"Get all node in node:127.0.0.3"_s);
        const qsizetype mailError = text.indexOf(u"Error MSG:"_s);
        const qsizetype trap = text.indexOf(u"SNMP trap sent"_s);
        QVERIFY2(mailError >= 0 && mailError < next, qPrintable(text));
        QVERIFY2(trap >= 0 && trap < next, qPrintable(text));
        // The alert is no longer pending after dispatch, even though its mail got no answer.
        QVERIFY(PendingAlerts::get(Category::Fan).isNull());
    }
};

// Creates a QCoreApplication, so the test needs no display. The .moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstFaultMonitor)
#include "tst_faultmonitor.moc"
