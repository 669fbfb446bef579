// The reader loop of the selected enclosure against hostile peers: silent,
// trickling, 10 MB without a prompt, closing mid-reply, high bytes and NULs,
// 200,000 records. Nothing may hang past its bound, crash, or lose a reply
// that arrived whole.

#include "debugcapture.h"
#include "faultsupport.h"
#include "linksupport.h"
#include "scriptedpeer.h"
#include "simrunner.h"

#include "config/guiconf.h"
#include "link/enclosurelink.h"
#include "link/receiver.h"
#include "link/records.h"
#include "monitor/alertstate.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

using namespace Xelo;
using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"57362655"_s;
const QString kLocal = u"127.0.0.1"_s;
// The longest any single step here may take; far above what each needs.
constexpr int kStepBoundMs = 10000;
constexpr int kFirstPromptBoundMs = 1000;



} // namespace

class TstFaultLink : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        GUIConf::resetToDefaults();
        Receiver::resetAll();
        PendingAlerts::resetAll();
        GUIConf().setCliPassword(kPassword);
    }

    // Accepts and never speaks: the first-prompt wait gives up at its bound
    // and leaves the connection closed; the reader then idles.
    void silentPeer()
    {
        SimRunner sim;
        sim.setScenario(kLocal, withFaults(SimRunner::healthyScenario(), {{"hangAfter", 0}}));
        QVERIFY(sim.start());
        DebugCapture debug;
        EnclosureLink link(sim.port());
        link.setFirstPromptTimeoutMs(kFirstPromptBoundMs);
        QElapsedTimer t;
        t.start();
        selectEnclosure(link, kLocal);
        QVERIFY(t.elapsed() < kFirstPromptBoundMs + 2000);
        QVERIFY(!link.isOpen());
        QVERIFY(debug.contains(u"Error MSG:no prompt from the enclosure within 1000 ms"_s));
        QTRY_VERIFY_WITH_TIMEOUT(link.isReaderIdle(), kStepBoundMs);
    }

    // A byte now and then: the reader waits on it without holding anything,
    // and closing the connection frees it at once.
    void tricklingPeer()
    {
        SimRunner sim;
        QJsonObject s = SimRunner::healthyScenario();
        s.insert(u"greeting"_s, u">"_s);
        sim.setScenario(kLocal, withFaults(s, {{"chunkBytes", 1}, {"chunkDelayMs", 1000}}));
        QVERIFY(sim.start());
        EnclosureLink link(sim.port());
        link.setFirstPromptTimeoutMs(kStepBoundMs);
        selectEnclosure(link, kLocal);
        QVERIFY(link.isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(sim.log().contains(u"send chunk 2/"_s), kStepBoundMs);
        QVERIFY(!link.isReaderIdle());
        QElapsedTimer t;
        t.start();
        link.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(link.isReaderIdle(), kStepBoundMs);
        QVERIFY(t.elapsed() < 1000);
        QCOMPARE(Receiver().SendFinish(), false);
    }

    // 10 MB without ">", then the login reply: the oversized text is dropped
    // once, with one line, and the login step is still found in what follows.
    void tenMegabytesWithoutPrompt()
    {
        using Reply = ScriptedPeer::Reply;
        ScriptedPeer peer([](int) { return Reply{{">"}}; },
                          [](int, const QString &line) {
                              if (line != kPassword)
                                  return Reply{};
                              return Reply{{flood(), (u"\r\n"_s + kPassword + u"\r\ncmd >"_s).toLatin1()}};
                          });
        DebugCapture debug;
        EnclosureLink link(peer.port());
        link.setFirstPromptTimeoutMs(kStepBoundMs);
        selectEnclosure(link, kLocal);
        QTRY_VERIFY_WITH_TIMEOUT(link.XeloCmdNum() == 1, 30000); // the login step counted
        QCOMPARE(debug.text().count(u"reply longer than 1048576 characters without a prompt, dropped"_s), 1);
        QVERIFY(!debug.contains(kPassword));
    }

    // Closes halfway through the temperature reply: what came whole before
    // stays, the reader idles, a new selection runs the sequence in full.
    void closesMidReply()
    {
        SimRunner sim;
        sim.setScenario(kLocal, withFaults(SimRunner::healthyScenario(), {{"closeMidReply", "gui temp"}}));
        QVERIFY(sim.start());
        EnclosureLink link(sim.port());
        selectEnclosure(link, kLocal);
        QTRY_VERIFY_WITH_TIMEOUT(!link.isOpen() && link.isReaderIdle(), kStepBoundMs);
        QVERIFY(Receiver().PhyData().contains(u"gui counters"_s));
        QVERIFY(Receiver().TempData().isNull());
        QCOMPARE(Receiver().SendFinish(), false);

        sim.setScenario(kLocal, SimRunner::healthyScenario());
        selectEnclosure(link, kLocal);
        QTRY_VERIFY_WITH_TIMEOUT(Receiver().SendFinish(), kStepBoundMs);
        QVERIFY(Receiver().VoltageData().contains(u"+12V"_s));
    }

    // Telnet bytes above 0x7F in front of every message and NULs in a reply:
    // decoded, stored, never a crash; the sequence completes.
    void highBytesAndNuls()
    {
        SimRunner sim;
        QJsonObject s = SimRunner::healthyScenario();
        s.insert(u"replies"_s, QJsonObject{{"gui dev", u"gui dev:Disk\u00001,OK,\u00ff\u0080,OK,\r\ncmd >"_s}});
        sim.setScenario(kLocal, withFaults(s, {{"highBytes", true}}));
        QVERIFY(sim.start());
        EnclosureLink link(sim.port());
        selectEnclosure(link, kLocal);
        QTRY_VERIFY_WITH_TIMEOUT(Receiver().SendFinish(), kStepBoundMs);
        const QString dev = Receiver().DevData();
        QVERIFY(dev.startsWith(u"??\u0001gui dev:Disk"_s)); // FF FB 01
        QVERIFY(dev.contains(u"Disk\u00001,OK,??,OK"_s));
        const auto records = Records::extract(dev, u"dev"_s, 4, 2);
        QCOMPARE(records.size(), 2);
    }

    // 200,000 temperature records in one reply: stored whole, cut and judged.
    void twoHundredThousandRecords()
    {
        constexpr int kRecords = 200000;
        QJsonObject s = SimRunner::healthyScenario(); // one verbatim reply: quick for the simulator to read
        s.insert(u"replies"_s,
                 QJsonObject{{"gui temp", u"gui temp:"_s + u"T,4,"_s.repeated(kRecords) + u"\r\ncmd >"_s}});
        SimRunner sim;
        sim.setScenario(kLocal, s);
        QVERIFY(sim.start());
        EnclosureLink link(sim.port());
        selectEnclosure(link, kLocal);
        QTRY_VERIFY_WITH_TIMEOUT(Receiver().SendFinish(), kStepBoundMs);
        const QString temp = Receiver().TempData();
        QVERIFY(temp.endsWith(u"cmd >"_s));
        QCOMPARE(EvaluateReply(Category::Temperature, temp, Variant::refresh()).records.size(), kRecords);
        QVERIFY(JudgeReply(Category::Temperature, temp, Variant::refresh()));
        QVERIFY(PendingAlerts::get(Category::Temperature).isNull());
    }
};

QTEST_GUILESS_MAIN(TstFaultLink)
#include "tst_faultlink.moc"
