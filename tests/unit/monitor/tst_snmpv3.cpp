// SNMPv3 traps: the engine ID, the message on the wire, and a real snmptrapd
// with the console's user decoding the three bindings or refusing a wrong key.
#include "ber.h"
#include "config/guiconf.h"
#include "datagram.h"
#include "debugcapture.h"
#include "monitor/snmptrap.h"
#include "secretscan.h"
#include "trapreceiver.h"
#include "trapthreads.h"

#include <QDir>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTest>
#include <QUdpSocket>


using namespace Xelo;

namespace {

const QString kAuthKey = QStringLiteral("pw-Auth-4Rt7mQ");
const QString kPrivKey = QStringLiteral("pw-Priv-9Lz2wX");
// 34 hex digits, so 17 octets: the same layout and length that NewEngineId() produces.
const QString kEngineId = QStringLiteral("80001F880511223344556677889900AABB");

// Builds the security settings for one trap. The community is filled in as well, although SNMPv3
// has no use for it, so that onTheWire() can check that it stays out of the datagram.
TrapSecurity v3(const QString &user, bool privacy, bool sha256, const QString &authKey = kAuthKey,
                const QString &privKey = kPrivKey)
{
    TrapV3 v;
    v.user = user;
    v.privacy = privacy;
    v.sha256 = sha256;
    v.engineId = EngineIdOctets(kEngineId);
    v.authKey = authKey;
    v.privKey = privKey;
    return {QStringLiteral("never-sent-community"), v};
}

// The createUser arguments for snmptrapd.
QString createUser(const QString &user, bool privacy, bool sha256)
{
    // The sender of a trap is the authoritative engine in SNMPv3, and keys are localized to its
    // engine ID. The receiver therefore has to be given the same ID as v3() uses, or it could not
    // match the user's keys.
    QString line = QStringLiteral("-e 0x%1 %2 %3 %4").arg(kEngineId, user, sha256 ? "SHA-256" : "SHA", kAuthKey);
    if (privacy)
        line += QStringLiteral(" AES ") + kPrivKey;
    return line;
}

// The parts of an SNMPv3 message this test looks at.
struct V3Message
{
    // Stays at -1 if the outer structure does not decode, so the comparison with 3 fails.
    qint64 version = -1;
    QByteArray engineId;
    QByteArray userName;
    QByteArray authParams;
    QByteArray privParams;
    quint8 dataTag = 0; // 0x30 plain scoped PDU, 0x04 encrypted
};

// An SNMPv3 message has four parts: version, header, security parameters and data. If one of the
// two outer levels has the wrong shape, a default V3Message comes back. If only the security
// parameters do not parse, version and dataTag are still set and the other fields stay empty.
V3Message decodeV3(const QByteArray &datagram)
{
    V3Message m;
    const QList<Tlv> top = children(datagram);
    if (top.size() != 1)
        return m;
    const QList<Tlv> msg = children(top[0].value);
    if (msg.size() != 4)
        return m;
    m.version = integerOf(msg[0].value);
    // The security parameters are an OCTET STRING that holds a BER SEQUENCE of its own, which is
    // why children() is applied twice to reach the six fields. Fields 1 and 2, the engine boots
    // and time, are passed over.
    const QList<Tlv> sec = children(msg[2].value);
    if (sec.size() == 1) {
        const QList<Tlv> usm = children(sec[0].value);
        if (usm.size() == 6) {
            m.engineId = usm[0].value;
            m.userName = usm[3].value;
            m.authParams = usm[4].value;
            m.privParams = usm[5].value;
        }
    }
    m.dataTag = msg[3].tag;
    return m;
}

// The keys in the form in which they would appear in a datagram, a file or the log.
QList<QByteArray> secrets() { return {kAuthKey.toUtf8(), kPrivKey.toUtf8()}; }

} // namespace

class TestSnmpV3 final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    // Runs before each test and each data row, so m_log holds only the lines of the current one
    // and the tests can compare it whole.
    void init()
    {
        GUIConf::resetToDefaults();
        m_log.clear();
    }
    // Saves the log before the next init() clears it. Without this the last test could search only
    // its own output.
    void cleanup() { m_allOutput += m_log.text(); }

    void engineId();
    void engineIdOctets_data();
    void engineIdOctets();
    void storedSecurity();
    void onTheWire_data();
    void onTheWire();
    void keysThatCannotBeUsed_data();
    void keysThatCannotBeUsed();
    // Before any child process: ThreadSanitizer refuses new threads after a fork.
    void alertAndTestTrapsOverlap();
    void trapDaemonDecodes_data();
    void trapDaemonDecodes();
    void wrongKeyNotAccepted_data();
    void wrongKeyNotAccepted();
    void communityTrapsAsToday();
    void keysInNoFileOrOutput();

private:
    DebugCapture m_log;
    // Grows over the whole run, because Qt Test uses one object for all slots.
    // keysInNoFileOrOutput() searches it at the end.
    QString m_allOutput;
};

void TestSnmpV3::engineId()
{
    const QString id = NewEngineId();
    // Five fixed octets followed by 12 that vary, together 17. The next check asks for a second ID
    // that differs from the first.
    QVERIFY2(QRegularExpression("^80001F8805[0-9A-F]{24}$").match(id).hasMatch(), qPrintable(id));
    QVERIFY(NewEngineId() != id);
    QCOMPARE(EngineIdOctets(id).size(), 17);
    // Made once, then the same for every later trap.
    QVERIFY(GUIConf().snmpEngineId().isNull());
    const QString first = EnsureEngineId();
    QCOMPARE(GUIConf().snmpEngineId(), first);
    QCOMPARE(EnsureEngineId(), first);
    // An ID that is already stored wins: EnsureEngineId() must return it and not make a new one.
    GUIConf().setSnmpEngineId(kEngineId);
    QCOMPARE(EnsureEngineId(), kEngineId);
}

void TestSnmpV3::engineIdOctets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("octets"); // 0: refused
    // The rows sit on both sides of the limits of 5 and 32 octets: 10 digits give 5 and are
    // accepted, while 8 digits give 4 and 66 give 33, and both are refused. A refusal is an empty
    // result, not a shortened one.
    QTest::newRow("stored form") << kEngineId << 17;
    QTest::newRow("0x prefix, lower case") << "0x80001f8805aabbccdd" << 9;
    QTest::newRow("five octets") << "8000000001" << 5;
    QTest::newRow("four octets") << "80000000" << 0;
    QTest::newRow("33 octets") << QString(66, QLatin1Char('A')) << 0;
    QTest::newRow("odd digits") << "80001F88051" << 0;
    // The number of digits is even and the length would be in range, so only the check for hex
    // characters can refuse this one.
    QTest::newRow("not hex") << "80001F8805XY" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestSnmpV3::engineIdOctets()
{
    QFETCH(QString, text);
    QFETCH(int, octets);
    QCOMPARE(EngineIdOctets(text).size(), octets);
}

void TestSnmpV3::storedSecurity()
{
    GUIConf conf;
    // With no version set, and again with "2c", v3 stays empty and the community is what counts.
    QVERIFY(!TrapSecurity::stored("c").v3);
    conf.setSnmpVersion("2c");
    QVERIFY(!TrapSecurity::stored("c").v3);
    QCOMPARE(TrapSecurity::stored("c").community, QStringLiteral("c"));
    conf.setSnmpVersion("3");
    conf.setSnmpUser("xelo");
    conf.setSnmpSecurityLevel("authNoPriv");
    conf.setSnmpAuthProtocol("SHA-1");
    conf.setSnmpAuthKey(kAuthKey);
    // Reads the settings as they are at this moment. It also has a side effect: with version 3 and
    // no engine ID stored yet, it makes one and saves it, as the checks below show.
    const TrapSecurity s = TrapSecurity::stored("c");
    QVERIFY(s.v3);
    QCOMPARE(s.v3->user, QStringLiteral("xelo"));
    QVERIFY(!s.v3->privacy);
    QVERIFY(!s.v3->sha256);
    QCOMPARE(s.v3->authKey, kAuthKey);
    QCOMPARE(s.v3->engineId.size(), 17); // made on first use
    QVERIFY(!conf.snmpEngineId().isEmpty());
    // An unreadable version never falls back to a community in clear.
    conf.setSnmpVersion("v3");
    QVERIFY(TrapSecurity::stored("c").v3);
}

void TestSnmpV3::onTheWire_data()
{
    QTest::addColumn<bool>("privacy");
    QTest::addColumn<bool>("sha256");
    // The size follows from the hash: HMAC-SHA-256 is cut to 24 octets here and HMAC-SHA-1 to 12.
    QTest::addColumn<int>("authParamsSize");
    QTest::newRow("authPriv, SHA-256") << true << true << 24;
    QTest::newRow("authPriv, SHA-1") << true << false << 12;
    QTest::newRow("authNoPriv, SHA-256") << false << true << 24;
}

void TestSnmpV3::onTheWire()
{
    QFETCH(bool, privacy);
    QFETCH(bool, sha256);
    QFETCH(int, authParamsSize);
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    const QByteArray text = "Detect power fail. IP:192.168.1.9";
    QVERIFY(SendSnmp("127.0.0.1", QString::fromLatin1(text), v3("xelo", privacy, sha256), receiver.localPort()));
    QCOMPARE(m_log.lines(), (QStringList{"SNMP startup success!", "SNMP trap sent."}));
    const QByteArray datagram = nextDatagram(receiver);
    const V3Message m = decodeV3(datagram);
    QCOMPARE(m.version, 3);
    QCOMPARE(m.engineId, EngineIdOctets(kEngineId));
    QCOMPARE(m.userName, QByteArray("xelo"));
    QCOMPARE(m.authParams.size(), authParamsSize);
    // With AES the privacy parameters carry a salt of 8 octets. Without privacy the field is
    // present but empty.
    QCOMPARE(m.privParams.size(), privacy ? 8 : 0);
    // Encrypted data travels as an OCTET STRING, plain data as a SEQUENCE, so the tag alone tells
    // which was sent.
    QCOMPARE(m.dataTag, privacy ? quint8(0x04) : quint8(0x30));
    // With privacy the text is not readable on the wire; the keys never are.
    QCOMPARE(datagram.contains(text), !privacy);
    QVERIFY(!datagram.contains("never-sent-community"));
    for (const QByteArray &k : secrets())
        QVERIFY(!datagram.contains(k));
}

void TestSnmpV3::keysThatCannotBeUsed_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("authKey");
    QTest::addColumn<QString>("privKey");
    QTest::addColumn<bool>("badEngine");
    // Seven characters is one below the minimum of eight that SNMPv3 sets for a password. Each key
    // is tried short while the other one is good, so both checks are covered.
    QTest::newRow("authentication key of 7") << "xelo" << "1234567" << kPrivKey << false;
    QTest::newRow("privacy key of 7") << "xelo" << kAuthKey << "1234567" << false;
    QTest::newRow("no keys") << "xelo" << "" << "" << false;
    QTest::newRow("no user") << "" << kAuthKey << kPrivKey << false;
    QTest::newRow("no engine ID") << "xelo" << kAuthKey << kPrivKey << true;
}

void TestSnmpV3::keysThatCannotBeUsed()
{
    QFETCH(QString, user);
    QFETCH(QString, authKey);
    QFETCH(QString, privKey);
    QFETCH(bool, badEngine);
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    // Privacy is on, so both keys are needed and a fault in either must stop the trap.
    TrapSecurity security = v3(user, true, true, authKey, privKey);
    // v3() fills in a usable engine ID each time, so the row without one has to clear it
    // afterwards.
    if (badEngine)
        security.v3->engineId.clear();
    QVERIFY(!SendSnmp("127.0.0.1", "Detect power fail.", security, receiver.localPort()));
    QCOMPARE(m_log.lines(), (QStringList{"SNMP startup success!", "SNMP trap sent failure."}));
    QList<TestTrapOutcome> outcomes;
    SendTestTrap("127.0.0.1", security, [&](TestTrapOutcome o) { outcomes << o; }, receiver.localPort());
    // SecurityFailed, not NotSent: the caller can tell unusable security settings from a bad
    // address.
    QCOMPARE(outcomes, QList<TestTrapOutcome>{TestTrapOutcome::SecurityFailed});
    // Nothing went out, not even as SNMPv2c.
    QVERIFY(!receiver.waitForReadyRead(200));
}

void TestSnmpV3::alertAndTestTrapsOverlap()
{
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    receiver.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    const quint16 port = receiver.localPort();
    constexpr int kEach = 20;
    // The two threads use different users, hashes and privacy settings. If one thread's settings
    // leaked into the other's message, a user name would arrive with the wrong size of
    // authentication parameters: "alerts" must come with 24 octets and "tests" with 12.
    QCOMPARE(sendTrapsFromTwoThreads(port, kEach, v3("alerts", true, true), v3("tests", false, false)), kEach);
    QCOMPARE(m_log.text().count("SNMP trap sent.\n"), kEach);
    int alerts = 0, tests = 0;
    // Both threads send 20 traps, so 40 datagrams are read, in whatever order they arrived.
    for (int i = 0; i < 2 * kEach; ++i) {
        const V3Message m = decodeV3(nextDatagram(receiver));
        QCOMPARE(m.version, 3);
        if (m.userName == "alerts") {
            QCOMPARE(m.authParams.size(), 24);
            ++alerts;
        } else {
            QCOMPARE(m.userName, QByteArray("tests"));
            QCOMPARE(m.authParams.size(), 12);
            ++tests;
        }
    }
    QCOMPARE(alerts, kEach);
    QCOMPARE(tests, kEach);
}

void TestSnmpV3::trapDaemonDecodes_data()
{
    QTest::addColumn<bool>("privacy");
    QTest::addColumn<bool>("sha256");
    QTest::newRow("authPriv, SHA-256, AES-128") << true << true;
    QTest::newRow("authPriv, SHA-1, AES-128") << true << false;
    QTest::newRow("authNoPriv, SHA-256") << false << true;
}

void TestSnmpV3::trapDaemonDecodes()
{
    QFETCH(bool, privacy);
    QFETCH(bool, sha256);
    TrapReceiver trapd;
    // No community is given, so only the SNMPv3 user can get a trap accepted. Receiver and sender
    // are built from the same two flags and have to agree on them.
    QVERIFY(trapd.start({}, {createUser("xelo-traps", privacy, sha256)}));
    const QString address = "192.168.1.9";
    QVERIFY(SendSnmp("127.0.0.1", "Detect power fail. IP:" + address, v3("xelo-traps", privacy, sha256),
                     trapd.port()));
    QList<TestTrapOutcome> outcomes;
    SendTestTrap("127.0.0.1", v3("xelo-traps", privacy, sha256), [&](TestTrapOutcome o) { outcomes << o; },
                 trapd.port());
    QCOMPARE(outcomes, QList<TestTrapOutcome>{TestTrapOutcome::Sent});
    QTRY_COMPARE_WITH_TIMEOUT(trapd.count(), 2, 10000);
    trapd.stop();
    // The receiver's configuration, log and saved state hold no key as typed.
    QCOMPARE(filesHolding(trapd.folder(), secrets()), QStringList());

    const QList<TrapReceiver::Trap> traps = trapd.traps();
    QCOMPARE(traps.size(), 2);
    const QByteArray texts[] = {"Detect power fail. IP:" + address.toLatin1(), "SNMP trap test, send by XeloGUI."};
    // Matched by position: the alert was sent first, the test trap second.
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(traps[i].header.startsWith("TRAP2, SNMP v3, user xelo-traps"), qPrintable(traps[i].header));
        const QStringList &vbs = traps[i].bindings;
        QCOMPARE(vbs.size(), 3);
        QVERIFY2(QRegularExpression("^\\.1\\.3\\.6\\.1\\.2\\.1\\.1\\.3\\.0 = Timeticks: \\(\\d+\\)")
                     .match(vbs[0]).hasMatch(), qPrintable(vbs[0]));
        QCOMPARE(vbs[1], ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.2021.13.1000.1.0");
        QVERIFY2(vbs[2].startsWith(".1.3.6.1.4.1.2021.13.1000.1 = Hex-STRING: "), qPrintable(vbs[2]));
        QCOMPARE(TrapReceiver::octetsOf(vbs[2]), texts[i]);
    }
}

void TestSnmpV3::wrongKeyNotAccepted_data()
{
    QTest::addColumn<QString>("authKey");
    QTest::addColumn<QString>("privKey");
    QTest::addColumn<QString>("user");
    // Each row spoils one thing and leaves the rest right, so a refusal can be put down to that
    // one value.
    QTest::newRow("wrong authentication key") << "pw-Wrong-1234" << kPrivKey << "xelo-traps";
    QTest::newRow("wrong privacy key") << kAuthKey << "pw-Wrong-1234" << "xelo-traps";
    QTest::newRow("unknown user") << kAuthKey << kPrivKey << "someone-else";
}

void TestSnmpV3::wrongKeyNotAccepted()
{
    QFETCH(QString, authKey);
    QFETCH(QString, privKey);
    QFETCH(QString, user);
    TrapReceiver trapd;
    QVERIFY(trapd.start({}, {createUser("xelo-traps", true, true)}));
    // The send still succeeds, because a trap is not acknowledged and the sender cannot learn that
    // it was refused. Only the receiver's side shows it.
    QVERIFY(SendSnmp("127.0.0.1", "wrong", v3(user, true, true, authKey, privKey), trapd.port()));
    // Traps arrive in order: once the marker is logged, the first was refused.
    QVERIFY(SendSnmp("127.0.0.1", "marker", v3("xelo-traps", true, true), trapd.port()));
    QTRY_COMPARE_WITH_TIMEOUT(trapd.count(), 1, 10000);
    trapd.stop();
    const QList<TrapReceiver::Trap> traps = trapd.traps();
    QCOMPARE(traps.size(), 1);
    QCOMPARE(TrapReceiver::octetsOf(traps[0].bindings.value(2)), QByteArray("marker"));
    // The receiver logs the text as hex, so the search is for "77 72 6F 6E 67" and not for the
    // word itself. This also covers a trap that was logged without being counted.
    QVERIFY(!trapd.logText().contains(QByteArray("wrong").toHex(' ').toUpper()));
}

void TestSnmpV3::communityTrapsAsToday()
{
    // The same receiver takes the community traps of a console left at v2c.
    GUIConf conf;
    TrapReceiver trapd;
    QVERIFY(trapd.start({conf.alertCommunity().toLatin1()}, {createUser("xelo-traps", true, true)}));
    // After the reset no version is stored, so stored() gives plain community settings and the
    // trap goes out as v2c, even though the receiver also knows an SNMPv3 user.
    QVERIFY(SendSnmp("127.0.0.1", "Detect power fail.", TrapSecurity::stored(conf.alertCommunity()), trapd.port()));
    QTRY_COMPARE_WITH_TIMEOUT(trapd.count(), 1, 10000);
    trapd.stop();
    QCOMPARE(trapd.traps().value(0).header, "TRAP2, SNMP v2c, community " + conf.alertCommunity());
    QVERIFY(conf.snmpEngineId().isNull()); // no engine ID for a console without SNMPv3
}

void TestSnmpV3::keysInNoFileOrOutput()
{
    // Runs last: every trap of the run is behind it.
    QVERIFY(m_allOutput.contains("SNMP trap sent."));
    for (const QByteArray &k : secrets())
        QVERIFY(!m_allOutput.toUtf8().contains(k));
    // Searches the working directory of the run for files in which either key appears as typed.
    QCOMPARE(filesHolding(QDir::currentPath(), secrets()), QStringList());
}

QTEST_GUILESS_MAIN(TestSnmpV3)
#include "tst_snmpv3.moc"
