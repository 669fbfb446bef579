/*
 * Sends SNMPv2c traps through SendSnmp and SendTestTrap to receivers on loopback, then checks both
 * the octets that arrive and the debug lines or outcomes that the sender reports. In the socket
 * tests a raw datagram goes through decode(), which peels the nested BER elements into a Trap
 * whose fields are compared one by one. One test hands the traps to a TrapReceiver instead and
 * reads back what it logged. The community strings come from GUIConf, which is reset before each
 * test. Qt Test runs the slots in the order they are declared, and the test that starts threads
 * has to stay ahead of the one that starts a child process.
 */
#include "config/guiconf.h"
#include "ber.h"
#include "datagram.h"
#include "debugcapture.h"
#include "monitor/snmptrap.h"
#include "platform/tickcount.h"
#include "trapreceiver.h"
#include "trapthreads.h"

#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>


using namespace Xelo;

namespace {

// The defaults of -1 and 0 differ from the values the tests expect, so a datagram that decode()
// gives up on fails the first comparison instead of passing by chance.
struct Trap
{
    qint64 version = -1;
    QByteArray community;
    quint8 pduType = 0;
    qint64 requestId = -1, errorStatus = -1, errorIndex = -1;
    QList<std::pair<QString, Tlv>> bindings;
};

// Walks the message from outside in: one SEQUENCE (0x30) holding version, community and PDU, then
// a PDU of four parts. At the first level with the wrong shape it returns what it has so far. A
// PDU with three parts, for example, keeps version, community and PDU type, but leaves requestId
// at -1 and the bindings empty.
Trap decode(const QByteArray &datagram)
{
    Trap trap;
    const QList<Tlv> top = children(datagram);
    if (top.size() != 1 || top[0].tag != 0x30)
        return trap;
    const QList<Tlv> msg = children(top[0].value);
    if (msg.size() != 3)
        return trap;
    trap.version = integerOf(msg[0].value);
    trap.community = msg[1].value;
    trap.pduType = msg[2].tag;
    const QList<Tlv> pdu = children(msg[2].value);
    if (pdu.size() != 4)
        return trap;
    trap.requestId = integerOf(pdu[0].value);
    trap.errorStatus = integerOf(pdu[1].value);
    trap.errorIndex = integerOf(pdu[2].value);
    // A binding is kept only if it is a pair whose first element is an OBJECT IDENTIFIER (0x06).
    // Malformed ones are dropped, so they show up as a count below three.
    for (const Tlv &vb : children(pdu[3].value)) {
        const QList<Tlv> pair = children(vb.value);
        if (pair.size() == 2 && pair[0].tag == 0x06)
            trap.bindings.append({oidOf(pair[0].value), pair[1]});
    }
    return trap;
}

const QString kSysUpTime = "1.3.6.1.2.1.1.3.0";
const QString kSnmpTrapOid = "1.3.6.1.6.3.1.1.4.1.0";
const QString kTrapOid = "1.3.6.1.4.1.2021.13.1000.1.0";
// The same as kTrapOid without its last ".0", so the two are easy to mix up in a comparison.
const QString kTextOid = "1.3.6.1.4.1.2021.13.1000.1";

quint16 freeUdpPort() { return TrapReceiver::freeUdpPort(); }

} // namespace

class TestSnmpTrap final : public QObject
{
    Q_OBJECT

private slots:
    // The system proxy lookup runs a thread of its own in Qt; loopback
    // sockets need none.
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    // Default settings before every test, and before every data row. The community sizes compared
    // below hold only for these defaults.
    void init() { GUIConf::resetToDefaults(); }

    void upTime();
    void alertTrapOnTheWire_data();
    void alertTrapOnTheWire();
    void testTrapOnTheWire();
    void emptyReceiverSendsNothing();
    void receiverNotAnAddress();
    void ipv6Receiver();
    // Before any child process: ThreadSanitizer refuses new threads after a fork.
    void alertAndTestTrapsOverlap();
    void trapDaemonReceives();

};

void TestSnmpTrap::upTime()
{
    // Milliseconds become hundredths of a second by a division that drops the remainder: 1239
    // gives 123, and 9 gives 0. The largest tick count, 4294967295, gives 429496729.
    QCOMPARE(TrapUpTime(1239), 123u);
    QCOMPARE(TrapUpTime(9), 0u);
    QCOMPARE(TrapUpTime(0xFFFFFFFFu), 429496729u);
    // The tick count wraps at 32 bits: it is the boot time in ms modulo 2^32.
    const quint32 a = TickCountMs();
    const quint32 b = TickCountMs();
    // The difference is taken modulo 2^32, so it stays right across a wrap: from 0xFFFFFFFE to 3
    // it is 5.
    QVERIFY(quint32(b - a) < 1000);
}

void TestSnmpTrap::alertTrapOnTheWire_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("octets");
    QTest::newRow("power fail, 11-character address")
        << "Detect power fail. IP:192.168.1.9" << QByteArray("Detect power fail. IP:192.168.1.9");
    QTest::newRow("temperature") << "Detect the temperature reach 55 degress."
                                 << QByteArray("Detect the temperature reach 55 degress.");
    // The expected text has three question marks for three characters, although the last one takes
    // two UTF-16 units in the QString. A conversion that works unit by unit would give four.
    QTest::newRow("non-ASCII address, one octet per character")
        << QString::fromUtf8("Detect FAN fail. IP:機房\U0001F600")
        << QByteArray("Detect FAN fail. IP:???");
}

void TestSnmpTrap::alertTrapOnTheWire()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, octets);
    QUdpSocket receiver;
    // Port 0 lets the system choose a free port, which localPort() then passes to the sender. The
    // socket has to be bound before the send, or the datagram has nowhere to queue.
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    DebugCapture capture;
    // Taken on both sides of the send, so the uptime inside the trap must lie between the two
    // values.
    const quint32 before = TrapUpTime(TickCountMs());
    SendSnmp("127.0.0.1", text, GUIConf().alertCommunity(), receiver.localPort());
    const quint32 after = TrapUpTime(TickCountMs());
    QCOMPARE(capture.lines(), (QStringList{"SNMP startup success!", "SNMP trap sent."}));

    const Trap trap = decode(nextDatagram(receiver));
    QCOMPARE(trap.version, 1); // SNMPv2c
    QCOMPARE(trap.community, GUIConf().alertCommunity().toLatin1());
    QCOMPARE(trap.community.size(), 18);
    // 0xA7 is the BER tag of an SNMPv2-Trap PDU. Below, 0x43 is TimeTicks, 0x06 an OBJECT
    // IDENTIFIER and 0x04 an OCTET STRING.
    QCOMPARE(trap.pduType, quint8(0xA7));
    QCOMPARE(trap.requestId, 1);
    QCOMPARE(trap.errorStatus, 0);
    QCOMPARE(trap.errorIndex, 0);
    QCOMPARE(trap.bindings.size(), 3);
    QCOMPARE(trap.bindings[0].first, kSysUpTime);
    QCOMPARE(trap.bindings[0].second.tag, quint8(0x43));
    // TimeTicks is unsigned with 32 bits. The mask brings a value that was read with its sign
    // extended back into that range before it is compared with the two readings.
    const qint64 ticks = integerOf(trap.bindings[0].second.value) & 0xFFFFFFFF;
    QVERIFY2(ticks >= before && ticks <= after, QByteArray::number(ticks).constData());
    QCOMPARE(trap.bindings[1].first, kSnmpTrapOid);
    QCOMPARE(trap.bindings[1].second.tag, quint8(0x06));
    QCOMPARE(oidOf(trap.bindings[1].second.value), kTrapOid);
    QCOMPARE(trap.bindings[2].first, kTextOid);
    QCOMPARE(trap.bindings[2].second.tag, quint8(0x04));
    QCOMPARE(trap.bindings[2].second.value, octets);
}

void TestSnmpTrap::testTrapOnTheWire()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    DebugCapture capture;
    QList<TestTrapOutcome> outcomes;
    // The spaces around the address are deliberate input: the trap must still go out. The outcome
    // is compared right after the call, so the callback has to run before SendTestTrap returns,
    // and exactly once.
    SendTestTrap(" 127.0.0.1 ", GUIConf().testCommunity(), [&](TestTrapOutcome o) { outcomes << o; }, receiver.localPort());
    QCOMPARE(outcomes, QList<TestTrapOutcome>{TestTrapOutcome::Sent});
    // The test reports its outcome only to the caller.
    QCOMPARE(capture.lines(), QStringList{"SNMP startup success!"});

    const Trap trap = decode(nextDatagram(receiver));
    QCOMPARE(trap.pduType, quint8(0xA7));
    QCOMPARE(trap.community, GUIConf().testCommunity().toLatin1());
    QCOMPARE(trap.community.size(), 12);
    QVERIFY(trap.community != GUIConf().alertCommunity().toLatin1());
    QCOMPARE(trap.requestId, 1);
    QCOMPARE(trap.bindings.size(), 3);
    QCOMPARE(trap.bindings[2].first, kTextOid);
    QCOMPARE(trap.bindings[2].second.value, QByteArray("SNMP trap test, send by XeloGUI."));
    QCOMPARE(trap.bindings[2].second.value.size(), 32);
}

void TestSnmpTrap::emptyReceiverSendsNothing()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    {
        // The capture ends with this block, before the marker is sent, so the marker's own log
        // lines stay out of it. A null and an empty receiver must both leave the log empty.
        DebugCapture capture;
        SendSnmp(QString(), "Detect power fail.", GUIConf().alertCommunity(), receiver.localPort());
        SendSnmp("", "Detect power fail.", GUIConf().alertCommunity(), receiver.localPort());
        QCOMPARE(capture.text(), QString());
    }
    // The only datagram that arrives is the one sent afterwards.
    SendSnmp("127.0.0.1", "marker", GUIConf().alertCommunity(), receiver.localPort());
    const Trap trap = decode(nextDatagram(receiver));
    // value(2) yields an empty pair when there are fewer than three bindings, so a bad datagram
    // fails the comparison instead of indexing past the end.
    QCOMPARE(trap.bindings.value(2).second.value, QByteArray("marker"));
    QVERIFY(!receiver.hasPendingDatagrams());
}

void TestSnmpTrap::receiverNotAnAddress()
{
    DebugCapture capture;
    SendSnmp("not an address", "Detect power fail.", GUIConf().alertCommunity(), freeUdpPort());
    QCOMPARE(capture.lines(), (QStringList{"SNMP startup success!", "SNMP trap sent failure."}));

    QList<TestTrapOutcome> outcomes;
    // An address with a port attached is not accepted as a receiver either. The result is NotSent,
    // the outcome for a trap that could not go out, and the port passed separately does not change
    // that.
    SendTestTrap("127.0.0.1:99", GUIConf().testCommunity(), [&](TestTrapOutcome o) { outcomes << o; }, freeUdpPort());
    QCOMPARE(outcomes, QList<TestTrapOutcome>{TestTrapOutcome::NotSent});
}

void TestSnmpTrap::ipv6Receiver()
{
    QUdpSocket receiver;
    // A machine without IPv6 loopback cannot run this test, so a failed bind skips it and does not
    // count as a failure.
    if (!receiver.bind(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 loopback here");
    DebugCapture capture;
    SendSnmp("::1", "Detect power fail. IP:::1", GUIConf().alertCommunity(), receiver.localPort());
    QCOMPARE(capture.lines(), (QStringList{"SNMP startup success!", "SNMP trap sent."}));
    const Trap trap = decode(nextDatagram(receiver));
    QCOMPARE(trap.pduType, quint8(0xA7));
    QCOMPARE(trap.bindings.value(2).second.value, QByteArray("Detect power fail. IP:::1"));
}

void TestSnmpTrap::trapDaemonReceives()
{
    GUIConf conf;
    TrapReceiver trapd;
    // The receiver is told both communities, since one trap of each kind follows.
    QVERIFY(trapd.start({conf.alertCommunity().toLatin1(), conf.testCommunity().toLatin1()}));
    const quint16 port = trapd.port();
    DebugCapture capture;

    const QString address = "192.168.1.9"; // 11 characters
    SendSnmp("127.0.0.1", "Detect power fail. IP:" + address, GUIConf().alertCommunity(), port);
    QList<TestTrapOutcome> outcomes;
    SendTestTrap("127.0.0.1", GUIConf().testCommunity(), [&](TestTrapOutcome o) { outcomes << o; }, port);
    QCOMPARE(outcomes, QList<TestTrapOutcome>{TestTrapOutcome::Sent});
    // The alert writes two lines and the test trap only the startup line, which makes three in
    // this order.
    QCOMPARE(capture.lines(), (QStringList{"SNMP startup success!", "SNMP trap sent.",
                                           "SNMP startup success!"}));

    // Delivery is asynchronous, so the count is polled for up to 10 seconds. The receiver is
    // stopped only once both traps are in.
    QTRY_COMPARE_WITH_TIMEOUT(trapd.count(), 2, 10000);
    trapd.stop();

    const QList<TrapReceiver::Trap> traps = trapd.traps();
    QCOMPARE(traps.size(), 2);
    struct Expected
    {
        QString community;
        QByteArray text;
    } expected[] = {{conf.alertCommunity(), "Detect power fail. IP:" + address.toLatin1()},
                    {conf.testCommunity(), "SNMP trap test, send by XeloGUI."}};
    // The traps are matched by position, so the alert, sent first, must also be logged first.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(traps[i].header, "TRAP2, SNMP v2c, community " + expected[i].community);
        const QStringList &vbs = traps[i].bindings;
        QCOMPARE(vbs.size(), 3);
        // The uptime differs from run to run, so only the form of the value is checked.
        QVERIFY2(QRegularExpression("^\\.1\\.3\\.6\\.1\\.2\\.1\\.1\\.3\\.0 = Timeticks: \\(\\d+\\)")
                     .match(vbs[0]).hasMatch(), qPrintable(vbs[0]));
        QCOMPARE(vbs[1], ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.2021.13.1000.1.0");
        const QString prefix = ".1.3.6.1.4.1.2021.13.1000.1 = Hex-STRING: ";
        QVERIFY2(vbs[2].startsWith(prefix), qPrintable(vbs[2]));
        // The octets are printed in hex with white space between them. Once that is removed, only
        // upper-case digit pairs may remain: 66 digits for the alert text of 33 octets.
        const QString hex = vbs[2].mid(prefix.size()).remove(QRegularExpression("\\s"));
        QVERIFY2(QRegularExpression("^([0-9A-F]{2})+$").match(hex).hasMatch(), qPrintable(hex));
        QCOMPARE(TrapReceiver::octetsOf(vbs[2]), expected[i].text);
    }
    QCOMPARE(expected[0].text.size(), 33);
}

void TestSnmpTrap::alertAndTestTrapsOverlap()
{
    // The monitor thread's alert traps and the window's test traps run at once.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    // Nothing is read until both threads are done, so up to 50 datagrams wait in the socket. The
    // request for 1 MiB of buffer keeps them from being dropped.
    receiver.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    const quint16 port = receiver.localPort();
    constexpr int kEach = 25;
    DebugCapture capture;
    QCOMPARE(sendTrapsFromTwoThreads(port, kEach, {GUIConf().alertCommunity(), std::nullopt},
                                     {GUIConf().testCommunity(), std::nullopt}),
             kEach);
    // Only alert traps log this line, so the count equals one thread's share. Text mixed up by the
    // two threads would lower it.
    QCOMPARE(capture.text().count("SNMP trap sent.\n"), kEach);

    int alerts = 0, tests = 0;
    for (int i = 0; i < 2 * kEach; ++i) {
        const Trap trap = decode(nextDatagram(receiver));
        QCOMPARE(trap.bindings.size(), 3);
        // The two kinds may arrive in any order, so each is told apart by its community and
        // counted.
        if (trap.community == GUIConf().alertCommunity().toLatin1()) {
            QVERIFY(trap.bindings[2].second.value.startsWith("alert "));
            ++alerts;
        } else {
            QCOMPARE(trap.community, GUIConf().testCommunity().toLatin1());
            ++tests;
        }
    }
    QCOMPARE(alerts, kEach);
    QCOMPARE(tests, kEach);
}

QTEST_GUILESS_MAIN(TestSnmpTrap)
#include "tst_snmptrap.moc"
