// The selected enclosure's sequence is bounded in time: one that streams
// without ever finishing its reply, or answers too slowly, has its connection
// closed at the bound (the log and the window are told) and nothing more is
// read from it; one that finishes inside the bound is read in full. Against a
// scripted peer on loopback, with the link's default bound.

#include "config/guiconf.h"
#include "debugcapture.h"
#include "link/enclosurelink.h"
#include "link/receiver.h"
#include "linksupport.h"
#include "scriptedpeer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>

using namespace Xelo;
using namespace Qt::StringLiterals;
using Reply = ScriptedPeer::Reply;

namespace {

const QString kPassword = u"57362655"_s;
const QString kLocal = u"127.0.0.1"_s;
const QString kTimedOut = u"Error MSG:the enclosure did not finish its replies within 15000 ms; connection closed"_s;
// Far above the bound and what follows it.
constexpr int kWaitMs = 30000;

QByteArray replyTo(const QString &line)
{
    if (line == kPassword)
        return "57362655\r\ncmd >";
    const QString keyword = line.section(u' ', 1);
    return (line + u"\r\n"_s + keyword + u":A,1,\r\ncmd >"_s).toLatin1();
}

// Every line answered after delayMs.
ScriptedPeer::OnLine answeringAfter(int delayMs)
{
    return [delayMs](int, const QString &line) {
        Reply r{{QByteArray(), replyTo(line)}};
        r.gapMs = delayMs;
        return r;
    };
}

struct Watched
{
    std::atomic<int> timeouts{0};
    std::atomic<quint64> connection{0};
};

void watch(EnclosureLink &link, Watched &w)
{
    link.setSequenceTimeoutHandler([&w](quint64 c) {
        w.connection.store(c);
        ++w.timeouts;
    });
}

} // namespace

class TestSequenceBound : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        GUIConf::resetToDefaults();
        Receiver::resetAll();
        GUIConf().setCliPassword(kPassword);
    }

    // After the login an endless reply without a prompt, 4 KiB every 10 ms
    // (slow enough for any reader to keep up, so that the closed connection
    // answers the next write with a reset).
    void streamingEnclosureIsCutAtTheBound()
    {
        ScriptedPeer peer([](int) { return Reply{{">"}}; },
                          [](int, const QString &line) {
                              if (line != kPassword)
                                  return Reply{};
                              Reply r{QList<QByteArray>(6000, QByteArray(4096, 'x'))};
                              r.gapMs = 10;
                              return r;
                          });
        DebugCapture debug;
        EnclosureLink link(peer.port());
        Watched w;
        watch(link, w);
        QElapsedTimer t;
        selectEnclosure(link, kLocal);
        t.start();
        QVERIFY(link.isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(w.timeouts.load() == 1, kWaitMs);
        QVERIFY2(t.elapsed() >= EnclosureLink::kSequenceTimeoutMs - 100, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(w.connection.load(), link.connectionSerial());
        QVERIFY(!link.isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(link.isReaderIdle(), kWaitMs);
        // The peer's writes fail once the connection is closed: nothing more is read.
        QTRY_VERIFY_WITH_TIMEOUT(peer.ended(0), kWaitMs);
        QCOMPARE(debug.text().count(kTimedOut), 1);
        QCOMPARE(Receiver().SendFinish(), false);
    }

    // Nine answers 1.4 s apart: about 12.6 s, inside the bound.
    void slowSequenceFinishingJustInsideTheBound()
    {
        ScriptedPeer peer([](int) { return Reply{{">"}}; }, answeringAfter(1400));
        DebugCapture debug;
        EnclosureLink link(peer.port());
        Watched w;
        watch(link, w);
        selectEnclosure(link, kLocal);
        QTRY_VERIFY_WITH_TIMEOUT(Receiver().SendFinish(), kWaitMs);
        QVERIFY(Receiver().VoltageData().contains(u"voltage:A,1,"_s));
        QCOMPARE(w.timeouts.load(), 0);
        QVERIFY(!debug.contains(kTimedOut));
    }

    // Nine answers 1.8 s apart: about 16.2 s, past the bound; cut before the last.
    void slowSequenceFinishingJustPastTheBound()
    {
        ScriptedPeer peer([](int) { return Reply{{">"}}; }, answeringAfter(1800));
        DebugCapture debug;
        EnclosureLink link(peer.port());
        Watched w;
        watch(link, w);
        selectEnclosure(link, kLocal);
        QTRY_VERIFY_WITH_TIMEOUT(w.timeouts.load() == 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(link.isReaderIdle(), kWaitMs);
        QVERIFY(debug.contains(kTimedOut));
        QCOMPARE(Receiver().SendFinish(), false);
        QVERIFY(Receiver().VoltageData().isNull());
        QVERIFY(Receiver().InfoData().contains(u"info:A,1,"_s));
        QVERIFY(!link.isOpen());
    }
};

QTEST_GUILESS_MAIN(TestSequenceBound)
#include "tst_sequencebound.moc"
