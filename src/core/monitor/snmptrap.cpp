/*
 * Builds SNMP traps and sends them through the WinSNMP calls, as SNMPv2c with a community or as
 * SNMPv3 with user keys. TrapSecurity carries that choice from the stored settings to makeContext,
 * and buildTrap assembles the same three variables for alert and test traps. Both senders start
 * the layer, open a session, build, send, and then release context, session and layer in that
 * order. SendSnmp turns failures into a false result with an optional reason, while SendTestTrap
 * reports an outcome through a callback.
 */
#include "monitor/snmptrap.h"

#include "config/guiconf.h"
#include "platform/debugoutput.h"
#include "platform/failure.h"
#include "platform/tickcount.h"
#include "platform/winsnmp.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>

namespace Xelo {
namespace {

// 1.3.6.1.2.1.1.3.0, 1.3.6.1.6.3.1.1.4.1.0, 1.3.6.1.4.1.2021.13.1000.1.0
smiUINT32 kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
smiUINT32 kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
smiUINT32 kTrapOid[] = {1, 3, 6, 1, 4, 1, 2021, 13, 1000, 1, 0};
constexpr smiUINT32 kTextOidLength = 10; // the trap OID without its last ".0"

// Gives the session a callback to notify instead of a window. It has nothing to do, because a trap
// gets no response.
SNMPAPI_STATUS cbFunc(HSNMP_SESSION, void *, unsigned, std::uintptr_t, std::intptr_t, void *)
{
    return SNMPAPI_SUCCESS;
}

// One octet per character: ASCII as is, anything else as '?'.
QByteArray singleByteCopy(const QString &text)
{
    QByteArray out;
    // Going through UCS-4 makes a character outside the basic plane, two QChars long, a single '?'
    // rather than two.
    for (const char32_t cp : text.toUcs4())
        out += cp < 0x80 ? char(cp) : '?';
    return out;
}

// The result points into bytes without owning anything, so bytes must stay alive and unchanged for
// as long as the descriptor is used.
smiOCTETS octetsOf(QByteArray &bytes)
{
    return {smiUINT32(bytes.size()), reinterpret_cast<smiBYTE *>(bytes.data())};
}

// The community's context, or the SNMPv3 one (null when its keys cannot be
// made). The copies of the keys are wiped once the context holds them.
HSNMP_CONTEXT makeContext(HSNMP_SESSION session, const TrapSecurity &security)
{
    if (!security.v3) {
        QByteArray community = singleByteCopy(security.community);
        smiOCTETS contextName = octetsOf(community);
        return SnmpStrToContext(session, &contextName);
    }
    const TrapV3 &v3 = *security.v3;
    QByteArray user = v3.user.toUtf8();
    // A copy, because octetsOf needs a writable array and v3 is const; data() detaches it from the
    // caller's engine ID.
    QByteArray engineId = v3.engineId;
    QByteArray authKey = v3.authKey.toUtf8();
    QByteArray privKey = v3.privKey.toUtf8();
    SnmpUsm usm;
    usm.userName = octetsOf(user);
    usm.privacy = v3.privacy;
    usm.sha256 = v3.sha256;
    usm.engineId = octetsOf(engineId);
    usm.authPassphrase = octetsOf(authKey);
    usm.privPassphrase = octetsOf(privKey);
    HSNMP_CONTEXT context = SnmpCreateUsmContext(session, &usm);
    // Runs after the context is made, because usm points into these arrays until then. The fill
    // overwrites them in place, as nothing else shares their buffers.
    for (QByteArray *key : {&authKey, &privKey})
        key->fill('\0');
    return context;
}

// Steps from the translate mode to the PDU, shared by both traps.
HSNMP_PDU buildTrap(HSNMP_SESSION session, const QByteArray &receiver, quint16 port,
                    const TrapSecurity &security, QByteArray &text, HSNMP_ENTITY &entity,
                    HSNMP_CONTEXT &context)
{
    // Must come before the entity and the context are made: in this mode the receiver is taken as
    // a literal address and the community as literal octets.
    SnmpSetTranslateMode(SNMPAPI_UNTRANSLATED_V1);
    entity = SnmpStrToEntity(session, receiver.constData());
    SnmpSetPort(entity, port);

    context = makeContext(session, security);

    HSNMP_VBL vbl = SnmpCreateVbl(session, nullptr, nullptr);

    smiOID name{9, kSysUpTime};
    smiVALUE value{};
    value.syntax = SNMP_SYNTAX_TIMETICKS;
    value.value.uNumber = TrapUpTime(TickCountMs());
    // Index 0 appends to the list, so the order of the three calls is the order in the trap.
    // SNMPv2 notifications require sysUpTime first and snmpTrapOID second.
    SnmpSetVb(vbl, 0, &name, &value);

    // The first number is the count of identifiers in the array and must be changed together with
    // it.
    name = {11, kSnmpTrapOid};
    value = {};
    value.syntax = SNMP_SYNTAX_OID;
    value.value.oid = {11, kTrapOid};
    SnmpSetVb(vbl, 0, &name, &value);

    // Passing 10 of the 11 identifiers names the text variable 1.3.6.1.4.1.2021.13.1000.1 from the
    // same array as the trap OID.
    name = {kTextOidLength, kTrapOid};
    value = {};
    value.syntax = SNMP_SYNTAX_OCTETS;
    value.value.string = {smiUINT32(text.size()), reinterpret_cast<smiBYTE *>(text.data())};
    SnmpSetVb(vbl, 0, &name, &value);

    // The request ID can be the constant 1 because no response has to be matched to it; error
    // status and error index are 0.
    return SnmpCreatePdu(session, SNMP_PDU_TRAP, 1, 0, 0, vbl);
}

// The NUL-terminated copy of the receiver: an inner NUL must not cut it short.
QByteArray addressCopy(const QString &receiver)
{
    QByteArray out = singleByteCopy(receiver);
    // SnmpStrToEntity reads up to the first NUL, so a receiver "a", NUL, "b" would otherwise
    // address host "a"; here it becomes "a?b".
    out.replace('\0', '?');
    return out;
}

} // namespace

// 12345 ms gives 1234. The 32-bit millisecond count wraps after about 49.7 days, and the result
// then starts again from 0.
quint32 TrapUpTime(quint32 tickCountMs) { return tickCountMs / 10; }

QString NewEngineId()
{
    // These 5 fixed octets and the 12 random ones make 17, or 34 hex digits, within the limits
    // EngineIdOctets checks.
    QByteArray id = QByteArray::fromHex("80001F8805");
    quint32 random[3];
    QRandomGenerator::system()->fillRange(random);
    id.append(reinterpret_cast<const char *>(random), sizeof random);
    return QString::fromLatin1(id.toHex().toUpper());
}

QString EnsureEngineId(bool *made)
{
    const QString fresh = NewEngineId();
    const QString held = GUIConf().snmpEngineIdOr(fresh);
    // The store hands back either the candidate or the ID it already held, so equality shows that
    // this call supplied it. With 96 random bits a chance match can be ruled out in practice.
    if (made)
        *made = held == fresh;
    return held;
}

QByteArray EngineIdOctets(const QString &text)
{
    QString hex = text;
    if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    // Measured after the prefix is gone: 10 to 64 digits are 5 to 32 octets, and an odd count
    // would leave half an octet.
    if (hex.size() % 2 || hex.size() < 10 || hex.size() > 64)
        return {};
    // QByteArray::fromHex skips characters it does not know, so "80001F88ZZ" would come out one
    // octet short instead of being refused.
    for (QChar c : hex) {
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return {};
    }
    return QByteArray::fromHex(hex.toLatin1());
}

TrapSettings TrapSettings::stored()
{
    const GUIConf conf;
    // The values fill the members by position. All of them are QStrings, so a changed order here
    // or in the struct would still compile and mix up the settings.
    return {conf.snmpVersion(), conf.snmpUser(),    conf.snmpSecurityLevel(), conf.snmpAuthProtocol(),
            conf.snmpEngineId(), conf.snmpAuthKey(), conf.snmpPrivKey()};
}

bool TrapSettings::isV3() const
{
    return !version.isEmpty() && version != QLatin1String("2c");
}

TrapSecurity TrapSecurity::from(const TrapSettings &settings, const QString &community)
{
    if (!settings.isV3())
        return {community, std::nullopt};
    TrapV3 v3;
    v3.user = settings.user;
    v3.privacy = settings.level != QLatin1String("authNoPriv");
    v3.sha256 = settings.authProtocol != QLatin1String("SHA-1");
    // A malformed engine ID becomes an empty array here without any report from this function.
    v3.engineId = EngineIdOctets(settings.engineId);
    v3.authKey = settings.authKey;
    v3.privKey = settings.privKey;
    // The community is carried along with v3 too, but makeContext ignores it whenever v3 is set.
    return {community, v3};
}

TrapSecurity TrapSecurity::stored(const QString &community, bool *engineIdMade)
{
    TrapSettings settings = TrapSettings::stored();
    // Set before the version check, because EnsureEngineId, which otherwise writes the flag, is
    // not called for SNMPv2c.
    if (engineIdMade)
        *engineIdMade = false;
    if (settings.isV3())
        settings.engineId = EnsureEngineId(engineIdMade);
    return from(settings, community);
}

bool SendSnmp(const QString &receiver, const QString &text, const QString &community, quint16 port)
{
    return SendSnmp(receiver, text, TrapSecurity{community, std::nullopt}, port);
}

bool SendSnmp(const QString &receiver, const QString &text, const TrapSecurity &security, quint16 port,
              QString *failure)
{
    // Returns false so that a failing path can record its reason and leave in one statement. On
    // success the caller's failure string is left untouched.
    const auto failed = [failure](const QString &why) {
        if (failure)
            *failure = why;
        return false;
    };
    if (receiver.isEmpty())
        return failed(QStringLiteral("no trap receiver is set"));
    // Both live outside the try block so that the handler knows how far the pass got and releases
    // only what was obtained.
    HSNMP_SESSION session = nullptr;
    bool started = false;
    try {
        const QByteArray address = addressCopy(receiver);
        QByteArray octets = singleByteCopy(text);
        smiUINT32 major, minor, level, translate, retransmit;
        if (SnmpStartup(&major, &minor, &level, &translate, &retransmit) != SNMPAPI_SUCCESS)
            return failed(QStringLiteral("the SNMP layer could not start"));
        started = true;
        Debug::line(QStringLiteral("SNMP startup success!"));
        session = SnmpCreateSession(nullptr, 0, cbFunc, nullptr);
        if (!session) {
            Debug::line(QStringLiteral("SnmpCreateSession() failed!"));
            // The layer did start, so it must be shut down even though there is no session to
            // close.
            SnmpCleanup();
            return failed(QStringLiteral("no SNMP session could be created"));
        }
        HSNMP_ENTITY entity = nullptr;
        HSNMP_CONTEXT context = nullptr;
        HSNMP_PDU pdu = buildTrap(session, address, port, security, octets, entity, context);
        const bool sent = SnmpSendMsg(session, nullptr, entity, context, pdu) == SNMPAPI_SUCCESS;
        if (sent)
            Debug::line(QStringLiteral("SNMP trap sent."));
        else
            Debug::line(QStringLiteral("SNMP trap sent failure."));
        SnmpFreeContext(context);
        SnmpClose(session);
        // Cleared so that an exception from a later line does not make the handler close the
        // session a second time.
        session = nullptr;
        SnmpCleanup();
        // The reason is built only when sending failed, since the right side is not evaluated for
        // a sent trap.
        return sent || failed(QStringLiteral("the trap could not be sent to ") + receiver);
    } catch (const std::exception &e) {
        Debug::line(QLatin1String("Error MSG") + failureText(e));
        // Release what the pass holds so no trap state outlives it.
        if (session)
            SnmpClose(session);
        if (started)
            SnmpCleanup();
        return failed(failureText(e));
    }
}

void SendTestTrap(const QString &receiver, const QString &community,
                  const std::function<void(TestTrapOutcome)> &report, quint16 port)
{
    SendTestTrap(receiver, TrapSecurity{community, std::nullopt}, report, port);
}

void SendTestTrap(const QString &receiver, const TrapSecurity &security,
                  const std::function<void(TestTrapOutcome)> &report, quint16 port)
{
    const QString trimmed = receiver.trimmed();
    // Returns without calling report, so a caller must not wait for an outcome when the receiver
    // is blank.
    if (trimmed.isEmpty())
        return;
    const QByteArray address = addressCopy(trimmed);
    smiUINT32 major, minor, level, translate, retransmit;
    if (SnmpStartup(&major, &minor, &level, &translate, &retransmit) != SNMPAPI_SUCCESS) {
        if (report)
            report(TestTrapOutcome::StartupFailed);
        return;
    }
    Debug::line(QStringLiteral("SNMP startup success!"));
    HSNMP_SESSION session = SnmpCreateSession(nullptr, 0, cbFunc, nullptr);
    if (!session) {
        Debug::line(QStringLiteral("SnmpCreateSession() failed!"));
        SnmpCleanup();
        if (report)
            report(TestTrapOutcome::NoSession);
        return;
    }
    // Released however the pass ends, the report included.
    struct Release
    {
        HSNMP_SESSION session;
        HSNMP_CONTEXT context = nullptr;
        // Frees the context while its session is still open, and shuts the layer down last.
        ~Release()
        {
            SnmpFreeContext(context);
            SnmpClose(session);
            SnmpCleanup();
        }
    } release{session};

    HSNMP_ENTITY entity = nullptr;
    QByteArray octets("SNMP trap test, send by XeloGUI.");
    // buildTrap writes the context straight into release, so the destructor finds it on each later
    // way out, an exception included.
    HSNMP_PDU pdu = buildTrap(session, address, port, security, octets, entity, release.context);
    // For SNMPv3 a null context means that the keys could not be made. This is known only once
    // buildTrap has returned, so the check stands here, just before sending.
    if (security.v3 && !release.context) {
        if (report)
            report(TestTrapOutcome::SecurityFailed);
        return;
    }
    const bool sent = SnmpSendMsg(session, nullptr, entity, release.context, pdu) == SNMPAPI_SUCCESS;
    if (report)
        report(sent ? TestTrapOutcome::Sent : TestTrapOutcome::NotSent);
}

} // namespace Xelo
