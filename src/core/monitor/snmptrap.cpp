/*
 * Builds and sends SNMP traps through the WinSNMP calls. Both senders follow the same path:
 * startup, session, buildTrap, send, then release in the order context, session, library. SendSnmp
 * turns standard exceptions into a debug line and false, while SendTestTrap reports its outcome
 * through a callback and leaves the release to a guard object. Each successful startup is paired
 * with one cleanup, and that pairing must survive any new exit path.
 */
#include "monitor/snmptrap.h"

#include "platform/debugoutput.h"
#include "platform/failure.h"
#include "platform/tickcount.h"
#include "platform/winsnmp.h"

#include <QByteArray>
#include <QList>

namespace Xelo {
namespace {

// 1.3.6.1.2.1.1.3.0, 1.3.6.1.6.3.1.1.4.1.0, 1.3.6.1.4.1.2021.13.1000.1.0
smiUINT32 kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
smiUINT32 kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
smiUINT32 kTrapOid[] = {1, 3, 6, 1, 4, 1, 2021, 13, 1000, 1, 0};
// Lets one array serve as two OIDs: all 11 numbers are the trap's identity, the first 10 name the
// variable that carries the text.
constexpr smiUINT32 kTextOidLength = 10; // the trap OID without its last ".0"

// The session is created with a callback in place of a window. Traps get no answer, so there is
// nothing to handle.
SNMPAPI_STATUS cbFunc(HSNMP_SESSION, void *, unsigned, std::uintptr_t, std::intptr_t, void *)
{
    return SNMPAPI_SUCCESS;
}

// One octet per character: ASCII as is, anything else as '?'.
QByteArray singleByteCopy(const QString &text)
{
    QByteArray out;
    // Going through UCS-4 makes a character outside the basic plane one '?' and not two, as its
    // surrogate pair would in UTF-16.
    for (const char32_t cp : text.toUcs4())
        out += cp < 0x80 ? char(cp) : '?';
    return out;
}

// Steps from the translate mode to the PDU, shared by both traps.
HSNMP_PDU buildTrap(HSNMP_SESSION session, const QByteArray &receiver, quint16 port,
                    const QByteArray &community, QByteArray &text, HSNMP_ENTITY &entity,
                    HSNMP_CONTEXT &context)
{
    // Set before the entity and context are made, because the mode decides how their strings are
    // read: here as a literal address and a literal community.
    SnmpSetTranslateMode(SNMPAPI_UNTRANSLATED_V1);
    entity = SnmpStrToEntity(session, receiver.constData());
    SnmpSetPort(entity, port);

    // The descriptor needs a writable pointer and the parameter is const, so a local copy supplies
    // the bytes.
    QByteArray communityOctets = community;
    smiOCTETS contextName{smiUINT32(communityOctets.size()),
                          reinterpret_cast<smiBYTE *>(communityOctets.data())};
    context = SnmpStrToContext(session, &contextName);

    HSNMP_VBL vbl = SnmpCreateVbl(session, nullptr, nullptr);

    // An SNMPv2 notification starts with sysUpTime.0 and then snmpTrapOID.0, so the order of these
    // additions matters. The lengths 9 and 11 must match the arrays.
    smiOID name{9, kSysUpTime};
    smiVALUE value{};
    value.syntax = SNMP_SYNTAX_TIMETICKS;
    value.value.uNumber = TrapUpTime(TickCountMs());
    // Index 0 appends to the list, so each call adds a variable instead of replacing the one
    // before.
    SnmpSetVb(vbl, 0, &name, &value);

    name = {11, kSnmpTrapOid};
    value = {};
    value.syntax = SNMP_SYNTAX_OID;
    value.value.oid = {11, kTrapOid};
    SnmpSetVb(vbl, 0, &name, &value);

    name = {kTextOidLength, kTrapOid};
    value = {};
    value.syntax = SNMP_SYNTAX_OCTETS;
    // Points at the caller's buffer without copying it here, which is why text comes in as a
    // modifiable reference.
    value.value.string = {smiUINT32(text.size()), reinterpret_cast<smiBYTE *>(text.data())};
    SnmpSetVb(vbl, 0, &name, &value);

    return SnmpCreatePdu(session, SNMP_PDU_TRAP, 1, 0, 0, vbl);
}

// The NUL-terminated copy of the receiver: an inner NUL must not cut it short.
QByteArray addressCopy(const QString &receiver)
{
    QByteArray out = singleByteCopy(receiver);
    out.replace('\0', '?');
    return out;
}

} // namespace

// 12345 ms gives 1234. The input has 32 bits, so the result is at most 429496729 and starts again
// from 0 when the count wraps.
quint32 TrapUpTime(quint32 tickCountMs) { return tickCountMs / 10; }

bool SendSnmp(const QString &receiver, const QString &text, const QString &community, quint16 port)
{
    if (receiver.isEmpty())
        return false;
    HSNMP_SESSION session = nullptr;
    bool started = false;
    try {
        const QByteArray address = addressCopy(receiver);
        QByteArray octets = singleByteCopy(text);
        smiUINT32 major, minor, level, translate, retransmit;
        if (SnmpStartup(&major, &minor, &level, &translate, &retransmit) != SNMPAPI_SUCCESS)
            return false;
        // Set only after a successful startup, so the catch block cleans up exactly when there is
        // something to undo.
        started = true;
        Debug::line(QStringLiteral("SNMP startup success!"));
        session = SnmpCreateSession(nullptr, 0, cbFunc, nullptr);
        if (!session) {
            Debug::line(QStringLiteral("SnmpCreateSession() failed!"));
            SnmpCleanup();
            return false;
        }
        HSNMP_ENTITY entity = nullptr;
        HSNMP_CONTEXT context = nullptr;
        HSNMP_PDU pdu = buildTrap(session, address, port, singleByteCopy(community),
                                  octets, entity, context);
        // Success means the library accepted the message. A trap is not acknowledged, so this says
        // nothing about its arrival.
        const bool sent = SnmpSendMsg(session, nullptr, entity, context, pdu) == SNMPAPI_SUCCESS;
        if (sent)
            Debug::line(QStringLiteral("SNMP trap sent."));
        else
            Debug::line(QStringLiteral("SNMP trap sent failure."));
        SnmpFreeContext(context);
        SnmpClose(session);
        // Nulled once closed, so the catch block cannot close the same session again.
        session = nullptr;
        SnmpCleanup();
        return sent;
    } catch (const std::exception &e) {
        Debug::line(QLatin1String("Error MSG") + failureText(e));
        // Release what the pass holds so no trap state outlives it.
        if (session)
            SnmpClose(session);
        if (started)
            SnmpCleanup();
        return false;
    }
}

void SendTestTrap(const QString &receiver, const QString &community,
                  const std::function<void(TestTrapOutcome)> &report, quint16 port)
{
    const QString trimmed = receiver.trimmed();
    // A blank receiver ends the call without any report, so a caller must not wait for one.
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
        // Declared before the trap is built, so an exception from there or from report still
        // releases everything. buildTrap fills context through a reference, and the destructor
        // therefore sees the final handle.
        HSNMP_SESSION session;
        HSNMP_CONTEXT context = nullptr;
        ~Release()
        {
            SnmpFreeContext(context);
            SnmpClose(session);
            SnmpCleanup();
        }
    } release{session};

    HSNMP_ENTITY entity = nullptr;
    QByteArray octets("SNMP trap test, send by XeloGUI.");
    HSNMP_PDU pdu = buildTrap(session, address, port, singleByteCopy(community),
                              octets, entity, release.context);
    const bool sent = SnmpSendMsg(session, nullptr, entity, release.context, pdu) == SNMPAPI_SUCCESS;
    if (report)
        report(sent ? TestTrapOutcome::Sent : TestTrapOutcome::NotSent);
}

} // namespace Xelo
