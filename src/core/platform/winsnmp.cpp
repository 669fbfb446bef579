/*
 * Builds SNMPv2c traps from caller data and sends each over UDP through a net-snmp session opened
 * just for that message. SnmpStartup must come first, as it sets up the library. A caller then
 * makes a session, and in it an entity, a context, a binding list and a PDU, whose raw pointers
 * serve as handles. Data is copied at each step, from the caller into a binding, from the list
 * into the PDU and from there into net-snmp's own PDU. SnmpSendMsg accepts only handles owned by
 * the session it is given.
 */
#include "platform/winsnmp.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SnmpEntityObject
{
    std::string address; // literal IPv4 or IPv6 address
    bool ipv6 = false;
    unsigned port = 162;
};

// The community is kept as counted bytes, so it may contain zero bytes.
struct SnmpContextObject
{
    std::string community;
};

// A deep copy of one name and value, independent of the caller's buffers. syntax decides which
// field counts: number for integers and time ticks, oid for object identifiers, octets for
// strings.
struct Binding
{
    std::vector<smiUINT32> name;
    smiUINT32 syntax = 0;
    smiUINT32 number = 0;
    std::vector<smiUINT32> oid;
    std::string octets;
};

struct SnmpVblObject
{
    std::vector<Binding> bindings;
};

// Holds its own bindings: changing the list after SnmpCreatePdu does not alter the PDU.
struct SnmpPduObject
{
    smiINT32 type = 0;
    smiINT32 requestId = 0;
    smiINT32 errorStatus = 0;
    smiINT32 errorIndex = 0;
    std::vector<Binding> bindings;
};

// The objects sit behind unique_ptr so that their addresses, which are the handles, stay the same
// when a vector grows. Deleting the session ends every handle made in it.
struct SnmpSessionObject
{
    std::vector<std::unique_ptr<SnmpEntityObject>> entities;
    std::vector<std::unique_ptr<SnmpContextObject>> contexts;
    std::vector<std::unique_ptr<SnmpVblObject>> vbls;
    std::vector<std::unique_ptr<SnmpPduObject>> pdus;
};

namespace {

// One setting for the whole process, not per session. SnmpStartup reports it; the handling of
// addresses and communities does not depend on it.
std::atomic<smiUINT32> g_translateMode{SNMPAPI_TRANSLATED};

// Swallows the library's log lines: the console writes only its own.
int dropLog(int, int, void *, void *) { return 0; }

// Later and concurrent callers wait in call_once until the first has finished, so they read ok
// only after it is set.
bool initialiseLibrary()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // These options come ahead of the other library calls so that none of those runs with the
        // default behaviour.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
        snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, dropLog, nullptr);
        snmp_enable_calllog();
        // Only the transports: no MIB loading and no configuration files,
        // which the full library start-up would read (and print about).
        netsnmp_tdomain_init();
        // Lets the library set up its own globals here, once, not in two
        // threads' first sessions at the same time.
        netsnmp_session probe;
        snmp_sess_init(&probe);
        ok = true;
    });
    return ok;
}

// Compares addresses without looking into item, so a handle from another session is simply not
// found.
template <typename T>
bool owns(const std::vector<std::unique_ptr<T>> &list, const T *item)
{
    return std::any_of(list.begin(), list.end(), [item](const auto &p) { return p.get() == item; });
}

// Returns false for a missing part, a null pointer with a nonzero length or an unsupported syntax.
// out may then be partly filled, so callers pass a fresh Binding and drop it on failure.
bool copyBinding(Binding &out, const smiOID *name, const smiVALUE *value)
{
    if (!name || !value || (name->len && !name->ptr))
        return false;
    out = Binding{};
    out.name.assign(name->ptr, name->ptr + name->len);
    out.syntax = value->syntax;
    switch (value->syntax) {
    case SNMP_SYNTAX_INT:
        // Keeps the bits of a signed value: -1 is stored as 4294967295 and becomes -1 again in
        // addVariable.
        out.number = smiUINT32(value->value.sNumber);
        return true;
    case SNMP_SYNTAX_TIMETICKS:
        out.number = value->value.uNumber;
        return true;
    case SNMP_SYNTAX_OID:
        if (value->value.oid.len && !value->value.oid.ptr)
            return false;
        out.oid.assign(value->value.oid.ptr, value->value.oid.ptr + value->value.oid.len);
        return true;
    case SNMP_SYNTAX_OCTETS:
        if (value->value.string.len && !value->value.string.ptr)
            return false;
        out.octets.assign(reinterpret_cast<const char *>(value->value.string.ptr),
                          value->value.string.len);
        return true;
    default:
        return false;
    }
}

// Adds one binding to the net-snmp PDU, which copies name and value, so the locals here may go out
// of scope. Names are first converted element by element, because net-snmp's oid type can be wider
// than 32 bits.
bool addVariable(netsnmp_pdu *pdu, const Binding &b)
{
    std::vector<oid> name(b.name.begin(), b.name.end());
    switch (b.syntax) {
    case SNMP_SYNTAX_INT: {
        // The cast to smiINT32 brings the sign back before widening; without it a stored -1 would
        // go out as 4294967295 where long has 64 bits.
        const long v = smiINT32(b.number);
        return snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_INTEGER, &v, sizeof v);
    }
    case SNMP_SYNTAX_TIMETICKS: {
        const u_long v = b.number;
        return snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_TIMETICKS, &v, sizeof v);
    }
    case SNMP_SYNTAX_OID: {
        const std::vector<oid> v(b.oid.begin(), b.oid.end());
        // The length is in bytes, not elements: 9 elements of 8 bytes give 72.
        return snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OBJECT_ID, v.data(),
                                     v.size() * sizeof(oid));
    }
    case SNMP_SYNTAX_OCTETS:
        return snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OCTET_STR,
                                     b.octets.data(), b.octets.size());
    default:
        return false;
    }
}

} // namespace

SNMPAPI_STATUS SnmpStartup(smiUINT32 *nMajorVersion, smiUINT32 *nMinorVersion, smiUINT32 *nLevel,
                           smiUINT32 *nTranslateMode, smiUINT32 *nRetransmitMode)
{
    if (!initialiseLibrary())
        return SNMPAPI_FAILURE;
    // Every output is optional; a null pointer skips it.
    if (nMajorVersion)
        *nMajorVersion = 2;
    if (nMinorVersion)
        *nMinorVersion = 0;
    if (nLevel)
        *nLevel = 2; // SNMPv2c messages
    if (nTranslateMode)
        *nTranslateMode = g_translateMode.load();
    if (nRetransmitMode)
        *nRetransmitMode = SNMPAPI_OFF;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpCleanup()
{
    // The library stays initialised: shutting it down is not safe while
    // another thread may be in a pass of its own.
    return SNMPAPI_SUCCESS;
}

// The window, message and callback arguments are ignored, as nothing is ever received that could
// be reported. Null means that memory ran out.
HSNMP_SESSION SnmpCreateSession(void *, unsigned, SNMPAPI_CALLBACK, void *)
{
    return new (std::nothrow) SnmpSessionObject;
}

SNMPAPI_STATUS SnmpClose(HSNMP_SESSION session)
{
    if (!session)
        return SNMPAPI_FAILURE;
    delete session;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpSetTranslateMode(smiUINT32 nTranslateMode)
{
    if (nTranslateMode > SNMPAPI_UNTRANSLATED_V2)
        return SNMPAPI_FAILURE;
    g_translateMode = nTranslateMode;
    return SNMPAPI_SUCCESS;
}

HSNMP_ENTITY SnmpStrToEntity(HSNMP_SESSION session, const char *string)
{
    if (!session || !string)
        return nullptr;
    in_addr v4;
    in6_addr v6;
    auto entity = std::make_unique<SnmpEntityObject>();
    entity->address = string;
    // Only literal addresses pass, IPv4 being tried first. No name lookup takes place, so a host
    // name yields null.
    if (inet_pton(AF_INET, string, &v4) == 1)
        entity->ipv6 = false;
    else if (inet_pton(AF_INET6, string, &v6) == 1)
        entity->ipv6 = true;
    else
        return nullptr;
    session->entities.push_back(std::move(entity));
    return session->entities.back().get();
}

SNMPAPI_STATUS SnmpSetPort(HSNMP_ENTITY entity, unsigned port)
{
    if (!entity || port > 65535)
        return SNMPAPI_FAILURE;
    entity->port = port;
    return SNMPAPI_SUCCESS;
}

HSNMP_CONTEXT SnmpStrToContext(HSNMP_SESSION session, const smiOCTETS *string)
{
    if (!session || !string || (string->len && !string->ptr))
        return nullptr;
    auto context = std::make_unique<SnmpContextObject>();
    context->community.assign(reinterpret_cast<const char *>(string->ptr), string->len);
    session->contexts.push_back(std::move(context));
    return session->contexts.back().get();
}

SNMPAPI_STATUS SnmpFreeContext(HSNMP_CONTEXT context)
{
    // Contexts live in their session; freeing one only makes it unusable.
    if (!context)
        return SNMPAPI_FAILURE;
    context->community.clear();
    return SNMPAPI_SUCCESS;
}

HSNMP_VBL SnmpCreateVbl(HSNMP_SESSION session, const smiOID *name, const smiVALUE *value)
{
    if (!session)
        return nullptr;
    auto vbl = std::make_unique<SnmpVblObject>();
    // Just one of the two being null is an error, which copyBinding reports.
    if (name || value) {
        Binding b;
        if (!copyBinding(b, name, value))
            return nullptr;
        vbl->bindings.push_back(std::move(b));
    }
    session->vbls.push_back(std::move(vbl));
    return session->vbls.back().get();
}

// The status doubles as a position, 0 being failure. With two bindings, index 0 appends and
// returns 3, index 2 replaces the second and returns 2, and index 3 fails.
SNMPAPI_STATUS SnmpSetVb(HSNMP_VBL vbl, smiUINT32 index, const smiOID *name, const smiVALUE *value)
{
    if (!vbl || index > vbl->bindings.size())
        return SNMPAPI_FAILURE;
    // Copied aside first, so a refused value leaves the list unchanged.
    Binding b;
    if (!copyBinding(b, name, value))
        return SNMPAPI_FAILURE;
    if (index == 0) {
        vbl->bindings.push_back(std::move(b));
        return smiUINT32(vbl->bindings.size());
    }
    vbl->bindings[index - 1] = std::move(b);
    return index;
}

HSNMP_PDU SnmpCreatePdu(HSNMP_SESSION session, smiINT32 PDU_type, smiINT32 request_id,
                        smiINT32 error_status, smiINT32 error_index, HSNMP_VBL varbindlist)
{
    // The list must come from this same session; null is allowed and gives a PDU without bindings.
    if (!session || (varbindlist && !owns(session->vbls, varbindlist)))
        return nullptr;
    auto pdu = std::make_unique<SnmpPduObject>();
    pdu->type = PDU_type;
    pdu->requestId = request_id;
    pdu->errorStatus = error_status;
    pdu->errorIndex = error_index;
    if (varbindlist)
        pdu->bindings = varbindlist->bindings;
    session->pdus.push_back(std::move(pdu));
    return session->pdus.back().get();
}

SNMPAPI_STATUS SnmpSendMsg(HSNMP_SESSION session, HSNMP_ENTITY, HSNMP_ENTITY dstEntity,
                           HSNMP_CONTEXT context, HSNMP_PDU pdu)
{
    // The source entity is ignored; the other handles must all belong to this session.
    if (!session || !dstEntity || !context || !pdu || !owns(session->entities, dstEntity)
        || !owns(session->contexts, context) || !owns(session->pdus, pdu))
        return SNMPAPI_FAILURE;
    // Only unconfirmed traps: nothing here would ever wait for a reply.
    if (pdu->type != SNMP_PDU_TRAP)
        return SNMPAPI_FAILURE;

    netsnmp_pdu *message = snmp_pdu_create(SNMP_MSG_TRAP2);
    if (!message)
        return SNMPAPI_FAILURE;
    message->reqid = pdu->requestId;
    message->errstat = pdu->errorStatus;
    message->errindex = pdu->errorIndex;
    // Bindings go out in list order and nothing is added. The sysUpTime and snmpTrapOID bindings
    // that begin an SNMPv2c trap must therefore be supplied by the caller.
    for (const Binding &b : pdu->bindings) {
        if (!addVariable(message, b)) {
            snmp_free_pdu(message);
            return SNMPAPI_FAILURE;
        }
    }

    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    std::string peer = dstEntity->ipv6 ? "udp6:[" + dstEntity->address + "]" : "udp:" + dstEntity->address;
    peer += ":" + std::to_string(dstEntity->port);
    std::string community = context->community;

    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    // settings only points into peer and community, so both strings must live until snmp_sess_open
    // has made its own copies.
    settings.peername = peer.data();
    settings.community = reinterpret_cast<u_char *>(community.data());
    settings.community_len = community.size();
    // A trap is not acknowledged, so there is no missing reply to retry for.
    settings.retries = 0;
    void *handle = snmp_sess_open(&settings);
    if (!handle) {
        snmp_free_pdu(message);
        return SNMPAPI_FAILURE;
    }
    // The send gives the request id back, or 0 with the session's error set
    // (then the PDU is still ours to free).
    const bool sent = snmp_sess_send(handle, message) != 0
        || snmp_sess_session(handle)->s_snmp_errno == SNMPERR_SUCCESS;
    // A return of 0 alone is no proof of failure, since the request id itself may be 0. After a
    // successful send the library has taken over message, and freeing it here would free it twice.
    if (!sent)
        snmp_free_pdu(message);
    snmp_sess_close(handle);
    return sent ? SNMPAPI_SUCCESS : SNMPAPI_FAILURE;
}
