#include "link/enclosurelink.h"

#include "config/guiconf.h"
#include "debugcapture.h"
#include "fulllistener.h"
#include "link/receiver.h"
#include "link/wire.h"
#include "linksupport.h"
#include "scriptedpeer.h"

#include <QElapsedTimer>
#include <QMap>
#include <QtTest>

using namespace Xelo;
using Reply = ScriptedPeer::Reply;
using ExpectedMap = QMap<QString, QString>;
Q_DECLARE_METATYPE(ScriptedPeer::Reply)

namespace {

const QString kPassword = QStringLiteral("57362655");
const QString kSentinel = QStringLiteral("earlier reply");
const QString kLocal = QStringLiteral("127.0.0.1");
constexpr int kWaitMs = 10000;

const QStringList kStatusLines = {
    QStringLiteral("gui info"),  QStringLiteral("gui dev"),  QStringLiteral("gui counters"),
    QStringLiteral("gui temp"),  QStringLiteral("gui link"), QStringLiteral("gui fan"),
    QStringLiteral("gui power"), QStringLiteral("gui voltage"),
};

// Slot names in the order of the status lines above.
const QStringList kSlots = {
    QStringLiteral("InfoData"), QStringLiteral("DevData"),  QStringLiteral("PhyData"),
    QStringLiteral("TempData"), QStringLiteral("LinkData"), QStringLiteral("FanData"),
    QStringLiteral("PwrData"),  QStringLiteral("VoltageData"),
};

const QMap<QString, QString> kReplies = {
    {QStringLiteral("gui info"), QStringLiteral("gui info\r\ninfo:XL-4000,SN0001,FW1.2\r\ncmd >")},
    {QStringLiteral("gui dev"), QStringLiteral("gui dev\r\ndev:Disk1,OK,Disk2,OK,\r\ncmd >")},
    {QStringLiteral("gui counters"), QStringLiteral("gui counters\r\ncounters:0,1,0,0,0,0,\r\ncmd >")},
    {QStringLiteral("gui temp"), QStringLiteral("gui temp\r\ntemp:CPU,40,\r\ncmd >")},
    {QStringLiteral("gui link"), QStringLiteral("gui link\r\nlink:up,\r\ncmd >")},
    {QStringLiteral("gui fan"), QStringLiteral("gui fan\r\nfan:FAN1,3000 RPM,\r\ncmd >")},
    {QStringLiteral("gui power"), QStringLiteral("gui power\r\npower:PSU1,OK,\r\ncmd >")},
    {QStringLiteral("gui voltage"), QStringLiteral("gui voltage\r\nvoltage:+5V,5.01,\r\ncmd >")},
};

const QByteArray kGreeting("Welcome\r\nPassword:>");

QByteArray ascii(const QString &s) { return s.toLatin1(); }

Reply text(const QString &s) { return Reply{{ascii(s)}}; }

// The enclosure's usual answer: the login line's echo, or the status reply.
Reply standardReply(const QString &line)
{
    if (kReplies.contains(line))
        return text(kReplies.value(line));
    return text(line + QStringLiteral("\r\nLogin OK\r\ncmd >"));
}

Reply greet(int) { return Reply{{kGreeting}}; }

QStringList fullSequence(const QString &password)
{
    return QStringList{password} + kStatusLines;
}

QString slotValue(const QString &name)
{
    Receiver r;
    static const QMap<QString, QString (Receiver::*)() const> getters = {
        {QStringLiteral("InfoData"), &Receiver::InfoData}, {QStringLiteral("DevData"), &Receiver::DevData},
        {QStringLiteral("PhyData"), &Receiver::PhyData},   {QStringLiteral("TempData"), &Receiver::TempData},
        {QStringLiteral("LinkData"), &Receiver::LinkData}, {QStringLiteral("FanData"), &Receiver::FanData},
        {QStringLiteral("PwrData"), &Receiver::PwrData},   {QStringLiteral("VoltageData"), &Receiver::VoltageData},
    };
    return (r.*getters.value(name))();
}

void fillSlots(const QString &v)
{
    Receiver r;
    r.setInfoData(v);
    r.setDevData(v);
    r.setPhyData(v);
    r.setTempData(v);
    r.setLinkData(v);
    r.setFanData(v);
    r.setPwrData(v);
    r.setVoltageData(v);
}


} // namespace

class TestEnclosureLink : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        Receiver::resetAll();
        GUIConf::resetToDefaults();
        GUIConf().setCliPassword(kPassword);
    }

    void wholeSequence_data();
    void wholeSequence();
    void replyInTwoChunks();
    void classification_data();
    void classification();
    void oversizedReplyIsDropped();
    void echoedLoginLineIsMasked();
    void loginLineEchoedOneBytePerSegmentIsMasked_data();
    void loginLineEchoedOneBytePerSegmentIsMasked();
    void refusedConnection();
    void rescanWithoutAddress();
    void closeAndReplaceWhileBlocked();
    void peerCloses_data();
    void peerCloses();
    void peerClosesBeforePrompt();
    void hungPeerBeforePrompt();
    void connectTimesOut_data();
    void connectTimesOut();
};

void TestEnclosureLink::wholeSequence_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("password") << kPassword;
    QTest::newRow("unset password") << QString();
    QTest::newRow("empty password") << QStringLiteral("");
}

// One selection, then Rescan: the second connection's greeting reaches the
// reader, which drops it.
void TestEnclosureLink::wholeSequence()
{
    QFETCH(QString, password);
    GUIConf().setCliPassword(password);
    DebugCapture capture;
    ScriptedPeer peer(greet, [](int, const QString &line) { return standardReply(line); });
    EnclosureLink link(peer.port());

    for (int conn = 0; conn < 2; ++conn) {
        Receiver::resetAll();
        capture.clear();
        if (conn == 0) {
            link.setNowConIp(kLocal);
            selectEnclosure(link, kLocal);
        } else {
            link.btnRescan_Click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(Receiver().SendFinish(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(peer.ended(conn), kWaitMs);
        QCOMPARE(peer.lines(conn), fullSequence(password));
        for (int i = 0; i < kSlots.size(); ++i) {
            // Without a password a later connection's greeting can be the login
            // step; the login line's own prompt then may arrive together with
            // the "gui info" reply, as one reply.
            if (conn == 1 && password.isEmpty() && i == 0)
                QVERIFY(slotValue(kSlots[i]).endsWith(kReplies.value(kStatusLines[i])));
            else
                QCOMPARE(slotValue(kSlots[i]), kReplies.value(kStatusLines[i]));
        }
        QCOMPARE(link.XeloCmdNum(), 0);
        QVERIFY(!link.isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(link.isReaderIdle(), kWaitMs);
        QVERIFY(capture.lines().contains(QStringLiteral("Sync Test")));
        QVERIFY(!capture.contains(QStringLiteral("Error MSG:")));
        if (!password.isEmpty()) {
            QVERIFY(!capture.contains(password));
            QVERIFY(capture.contains(QStringLiteral("********\r\nLogin OK\r\ncmd >\n")));
        }
    }
    // On the wire, "gui info" is exactly these 20 bytes, right after the login line.
    const QByteArray login = Wire::encodeUtf16le(password + QStringLiteral("\r\n"));
    QCOMPARE(peer.received(0).mid(login.size(), 20),
             QByteArray::fromHex("670075006900200069006e0066006f000d000a00"));
    QCOMPARE(peer.received(0).size(), Wire::encodeUtf16le(fullSequence(password).join(QStringLiteral("\r\n"))).size() + 4);
    // The greeting of the second connection was read and dropped by the reader.
    QVERIFY(capture.contains(QStringLiteral("\nWelcome\r\nPassword:>")));
}

void TestEnclosureLink::replyInTwoChunks()
{
    DebugCapture capture;
    ScriptedPeer peer(greet, [](int, const QString &line) {
        if (line == QLatin1String("gui temp"))
            return Reply{{"gui temp\r\ntemp:CPU,4", "0,\r\ncmd >"}, 150};
        return standardReply(line);
    });
    EnclosureLink link(peer.port());
    selectEnclosure(link, kLocal);
    QTRY_VERIFY_WITH_TIMEOUT(Receiver().SendFinish(), kWaitMs);
    QCOMPARE(Receiver().TempData(), kReplies.value(QStringLiteral("gui temp")));
    QCOMPARE(peer.lines(0), fullSequence(kPassword));
    // One debug line for the whole reply, none for its first part.
    QCOMPARE(capture.text().count(QStringLiteral("temp:CPU,4")), 1);
    QVERIFY(capture.contains(QStringLiteral("\ngui temp\r\ntemp:CPU,40,\r\ncmd >\n")));
}

void TestEnclosureLink::classification_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Reply>("reply");
    // Slot -> final text where it differs from the standard reply.
    QTest::addColumn<ExpectedMap>("expected");

    const QString countersWithDev = QStringLiteral("gui counters\r\ncounters:dev0,0,0,0,0,0,\r\ncmd >");
    QTest::newRow("counters reply containing dev")
        << QStringLiteral("gui counters") << text(countersWithDev)
        << QMap<QString, QString>{{QStringLiteral("DevData"), countersWithDev},
                                  {QStringLiteral("PhyData"), kSentinel}};
    QTest::newRow("unmatched reply, then the match")
        << QStringLiteral("gui temp")
        << Reply{{"noise\r\ncmd >", ascii(kReplies.value(QStringLiteral("gui temp")))}, 150}
        << QMap<QString, QString>{};
    QTest::newRow("reply containing the password is the login step")
        << QStringLiteral("gui info") << text(QStringLiteral("gui info\r\ninfo:%1,SN,FW\r\ncmd >").arg(kPassword))
        << QMap<QString, QString>{{QStringLiteral("InfoData"), kSentinel}};
    const QString linkWithVoltage = QStringLiteral("gui link\r\nlink:voltage-ok,\r\ncmd >");
    QTest::newRow("link is tested last")
        << QStringLiteral("gui link") << text(linkWithVoltage)
        << QMap<QString, QString>{{QStringLiteral("LinkData"), kSentinel}};
}

// Replies are told apart by their keywords in a fixed order; the sequence
// advances one line per matching reply, whatever it matched.
void TestEnclosureLink::classification()
{
    QFETCH(QString, line);
    QFETCH(Reply, reply);
    QFETCH(ExpectedMap, expected);
    fillSlots(kSentinel);
    ScriptedPeer peer(greet, [line, reply](int, const QString &l) {
        return l == line ? reply : standardReply(l);
    });
    EnclosureLink link(peer.port());
    selectEnclosure(link, kLocal);
    QTRY_VERIFY_WITH_TIMEOUT(Receiver().SendFinish(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(peer.ended(0), kWaitMs);
    QCOMPARE(peer.lines(0), fullSequence(kPassword));
    for (int i = 0; i < kSlots.size(); ++i)
        QCOMPARE(slotValue(kSlots[i]), expected.value(kSlots[i], kReplies.value(kStatusLines[i])));
}

void TestEnclosureLink::oversizedReplyIsDropped()
{
    DebugCapture capture;
    // Three times the bound: dropped once, with one line.
    const QByteArray endless(3 * int(EnclosureLink::kMaxReplyChars) + 100, 'x');
    ScriptedPeer peer(greet, [endless](int, const QString &line) {
        if (line == QLatin1String("gui info"))
            return Reply{{endless, ascii(kReplies.value(line))}, 100};
        return standardReply(line);
    });
    EnclosureLink link(peer.port());
    selectEnclosure(link, kLocal);
    QTRY_VERIFY_WITH_TIMEOUT(Receiver().SendFinish(), kWaitMs);
    QCOMPARE(capture.text().count(QStringLiteral("Error MSG:reply longer than 1048576 characters without a prompt, dropped")), 1);
    const QString info = Receiver().InfoData();
    QVERIFY(info.endsWith(kReplies.value(QStringLiteral("gui info"))));
    QVERIFY(info.size() < EnclosureLink::kMaxReplyChars);
    QCOMPARE(peer.lines(0), fullSequence(kPassword));
}

// An enclosure that echoes the login line byte for byte sends the password
// back as UTF-16LE; the reply line must not show it in any form.
void TestEnclosureLink::echoedLoginLineIsMasked()
{
    DebugCapture capture;
    ScriptedPeer peer(greet, [](int, const QString &line) {
        if (line == kPassword)
            return Reply{{Wire::encodeUtf16le(line + Wire::kLineEnd) + "cmd >"}};
        return standardReply(line);
    });
    EnclosureLink link(peer.port());
    selectEnclosure(link, kLocal);
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QStringLiteral("cmd >")), kWaitMs);
    const QString echoed = Wire::decodeAscii(Wire::encodeUtf16le(kPassword));
    QVERIFY(!capture.text().contains(echoed.left(6)));
    QVERIFY(!capture.text().contains(kPassword.left(4)));
    QVERIFY(capture.contains(QStringLiteral("\n********")));
}

void TestEnclosureLink::loginLineEchoedOneBytePerSegmentIsMasked_data()
{
    QTest::addColumn<QByteArray>("echo");
    QTest::newRow("plain") << QByteArray(kPassword.toLatin1() + "\r\n");
    QTest::newRow("utf-16") << Wire::encodeUtf16le(kPassword + Wire::kLineEnd);
}

// The same echo one byte per segment: the reply line masks the whole reply.
void TestEnclosureLink::loginLineEchoedOneBytePerSegmentIsMasked()
{
    QFETCH(QByteArray, echo);
    DebugCapture capture;
    ScriptedPeer peer(greet, [echo](int, const QString &line) {
        if (line != kPassword)
            return standardReply(line);
        Reply r;
        for (const char c : echo + "cmd >")
            r.chunks.append(QByteArray(1, c));
        r.gapMs = 3;
        return r;
    });
    EnclosureLink link(peer.port());
    selectEnclosure(link, kLocal);
    // The UTF-16LE echo holds no plain password, so the sequence stops at the login.
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QStringLiteral("cmd >")), kWaitMs);
    const QString all = capture.text() + Receiver().InfoData() + Receiver().DevData();
    for (const QString &form : Wire::passwordForms(kPassword))
        QVERIFY2(!all.contains(form), qPrintable(all));
    QVERIFY(capture.contains(QStringLiteral("\n********")));
}

// 127.0.0.2 has no listener on the peer's port: the connection is refused.
void TestEnclosureLink::refusedConnection()
{
    DebugCapture capture;
    QStringList boxes;
    ScriptedPeer peer(greet, [](int, const QString &line) {
        if (line == QLatin1String("gui info"))
            return Reply{}; // hangs: the reader stays blocked in its read
        return standardReply(line);
    });
    EnclosureLink link(peer.port(), [&boxes](const QString &t) { boxes.append(t); });

    // The process's first connection refused: box, nothing open, the reader idles.
    selectEnclosure(link, QStringLiteral("127.0.0.2"));
    QCOMPARE(boxes, QStringList{QStringLiteral("Connection Failure! msg:Connection refused")});
    QVERIFY(!link.isOpen());
    QVERIFY(link.isReaderRunning());
    QTRY_VERIFY_WITH_TIMEOUT(link.isReaderIdle(), kWaitMs);
    QCOMPARE(capture.text(), QString());

    // A sequence under way, then Rescan to a refusing address: the old
    // connection is closed first and nothing more is sent anywhere.
    boxes.clear();
    link.ConnectSocket(kLocal); // the reader runs: no first-prompt wait
    link.setXeloCmdNum(0);
    link.SendMessage(Wire::XeloCmd(0));
    QTRY_COMPARE_WITH_TIMEOUT(peer.lines(0).size(), 2, kWaitMs);
    link.setNowConIp(QStringLiteral("127.0.0.2"));
    link.btnRescan_Click();
    QCOMPARE(boxes, QStringList{QStringLiteral("Connection Failure! msg:Connection refused")});
    QTRY_VERIFY_WITH_TIMEOUT(peer.ended(0), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(link.isReaderIdle(), kWaitMs);
    link.SendMessage(Wire::XeloCmd(1));
    link.SendMessage(QString());
    QCOMPARE(peer.lines(0), (QStringList{kPassword, QStringLiteral("gui info")}));
    QCOMPARE(peer.connections(), 1);
    QVERIFY(!capture.contains(QStringLiteral("Rescan Failure! msg:")));
}

void TestEnclosureLink::rescanWithoutAddress()
{
    DebugCapture capture;
    QStringList boxes;
    ScriptedPeer peer(greet, [](int, const QString &line) { return standardReply(line); });
    EnclosureLink link(peer.port(), [&boxes](const QString &t) { boxes.append(t); });
    link.btnRescan_Click();
    QVERIFY(!link.isReaderRunning());
    QCOMPARE(peer.connections(), 0);
    QVERIFY(boxes.isEmpty());
    QCOMPARE(capture.text(), QString());
}

// The reader is blocked in a read while the UI thread closes or replaces its
// connection; neither hangs, and the destructor wakes and joins the reader.
void TestEnclosureLink::closeAndReplaceWhileBlocked()
{
    DebugCapture capture;
    ScriptedPeer peer(greet, [](int, const QString &line) {
        if (line == QLatin1String("gui info"))
            return Reply{};
        return standardReply(line);
    });
    constexpr int kReplacements = 20;
    {
        EnclosureLink link(peer.port());
        selectEnclosure(link, kLocal);
        QTRY_COMPARE_WITH_TIMEOUT(peer.lines(0).size(), 2, kWaitMs);
        const qsizetype before = capture.lines().size();
        link.closeConnection();
        QTRY_VERIFY_WITH_TIMEOUT(link.isReaderIdle(), kWaitMs);
        // The peer has the next line, but the reader may still be on its way
        // back from sending it: woken in its read, stopped at the read's
        // start, or finding the connection closed before it reads. Any other
        // error, or none of these, is a fault.
        const QStringList errors = capture.lines().mid(before).filter(QStringLiteral("Error MSG:"));
        QVERIFY2(errors.size() <= 1, qPrintable(errors.join(QLatin1Char('|'))));
        for (const QString &e : errors)
            QVERIFY2(e == QLatin1String("Error MSG:the connection was closed")
                         || e == QLatin1String("Error MSG:the connection is closed"),
                     qPrintable(e));
        QTRY_VERIFY_WITH_TIMEOUT(peer.ended(0), kWaitMs);

        for (int i = 1; i <= kReplacements; ++i) {
            selectEnclosure(link, kLocal);
            QVERIFY(link.isOpen());
            if (i % 2 == 0) // sometimes with the reader already blocked on it
                QTRY_COMPARE_WITH_TIMEOUT(peer.lines(i).size(), 2, kWaitMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(peer.lines(kReplacements).size(), 2, kWaitMs);
    } // destroyed with the reader blocked in a read
    for (int i = 0; i <= kReplacements; ++i)
        QTRY_VERIFY_WITH_TIMEOUT(peer.ended(i), kWaitMs);
    for (int i = 0; i <= kReplacements; ++i) {
        // Never a line of one connection's sequence on another.
        const QStringList lines = peer.lines(i);
        QVERIFY2(lines.size() <= 2, qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY(lines.isEmpty() || lines.first() == kPassword);
    }
}

void TestEnclosureLink::peerCloses_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Reply>("reply");
    QTest::newRow("closes instead of the login reply") << kPassword << Reply{{}, 0, true};
    QTest::newRow("closes in the middle of a reply")
        << QStringLiteral("gui dev") << Reply{{"gui dev\r\ndev:Disk1,O"}, 0, true};
    QTest::newRow("resets in the middle of a reply")
        << QStringLiteral("gui dev") << Reply{{"gui dev\r\ndev:Disk1,O", QByteArray()}, 100, false, true};
}

// The reader idles after the enclosure closed its side, and the next
// connection runs its sequence from the start, without the partial reply.
void TestEnclosureLink::peerCloses()
{
    QFETCH(QString, line);
    QFETCH(Reply, reply);
    DebugCapture capture;
    // The second greeting comes late, after the login line went out: it and
    // the login reply may then arrive as one reply.
    auto greetLateOnSecond = [](int conn) {
        return conn == 1 ? Reply{{QByteArray(), kGreeting}, 200} : greet(conn);
    };
    ScriptedPeer peer(greetLateOnSecond, [line, reply](int conn, const QString &l) {
        return conn == 0 && l == line ? reply : standardReply(l);
    });
    EnclosureLink link(peer.port());
    link.setNowConIp(kLocal);
    selectEnclosure(link, kLocal);
    QTRY_VERIFY_WITH_TIMEOUT(peer.ended(0), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!link.isOpen(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(link.isReaderIdle(), kWaitMs);
    QVERIFY(link.isReaderRunning());
    QVERIFY(!Receiver().SendFinish());
    // A broken connection is reported once, not read again and again.
    QVERIFY(capture.text().count(QStringLiteral("Error MSG:")) <= 1);

    Receiver::resetAll();
    link.btnRescan_Click();
    QTRY_VERIFY_WITH_TIMEOUT(Receiver().SendFinish(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(peer.ended(1), kWaitMs);
    QCOMPARE(peer.lines(1), fullSequence(kPassword));
    for (int i = 0; i < kSlots.size(); ++i)
        QCOMPARE(slotValue(kSlots[i]), kReplies.value(kStatusLines[i]));
}

void TestEnclosureLink::peerClosesBeforePrompt()
{
    DebugCapture capture;
    ScriptedPeer peer([](int) { return Reply{{}, 0, true}; }, {});
    EnclosureLink link(peer.port());
    selectEnclosure(link, kLocal);
    QVERIFY(!link.isOpen());
    QCOMPARE(capture.lines(), QStringList{QStringLiteral("Error MSG:the enclosure closed the connection")});
    QTRY_VERIFY_WITH_TIMEOUT(link.isReaderIdle(), kWaitMs);
}

void TestEnclosureLink::hungPeerBeforePrompt()
{
    DebugCapture capture;
    ScriptedPeer peer({}, {});
    EnclosureLink link(peer.port());
    link.setFirstPromptTimeoutMs(300);
    QElapsedTimer t;
    t.start();
    link.ConnectSocket(kLocal);
    QVERIFY(t.elapsed() < 5000);
    QVERIFY(!link.isOpen());
    QCOMPARE(capture.lines(), QStringList{QStringLiteral("Error MSG:no prompt from the enclosure within 300 ms")});
    QTRY_VERIFY_WITH_TIMEOUT(peer.ended(0), kWaitMs);
}

void TestEnclosureLink::connectTimesOut_data()
{
    QTest::addColumn<int>("setMs"); // 0: the default is left alone
    QTest::addColumn<int>("boundMs");
    QTest::newRow("set") << 300 << 300;
    QTest::newRow("default 10 s") << 0 << 10000;
}

// A listener whose accept queue is full drops further connection requests,
// so the connect itself has to time out: not before the bound, and soon after.
void TestEnclosureLink::connectTimesOut()
{
    QFETCH(int, setMs);
    QFETCH(int, boundMs);
    FullListener full;
    if (!full.full())
        QSKIP("this kernel accepts connections beyond the listen backlog");
    const quint16 port = full.port();

    DebugCapture capture;
    QStringList boxes;
    EnclosureLink link(port, [&boxes](const QString &t) { boxes.append(t); });
    if (setMs)
        link.setConnectTimeoutMs(setMs);
    QElapsedTimer t;
    t.start();
    link.ConnectSocket(kLocal);
    const qint64 took = t.elapsed();
    // Deadlines count in whole milliseconds, so a few may be lost in rounding.
    QVERIFY2(took >= boundMs - 50 && took < boundMs + 5000, QByteArray::number(took).constData());
    QVERIFY(!link.isOpen());
    QCOMPARE(boxes, QStringList{QStringLiteral("Connection Failure! msg:connection to 127.0.0.1 timed out")});
    QVERIFY(capture.lines().isEmpty());
}

QTEST_GUILESS_MAIN(TestEnclosureLink)
#include "tst_enclosurelink.moc"
