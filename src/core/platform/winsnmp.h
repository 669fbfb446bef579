#pragma once

#include <cstdint>

// A small trap-sending layer with the shape of the classic SNMP manager API:
// start-up and clean-up, sessions owning entities, contexts, binding lists
// and PDUs, and one send per PDU. Built on net-snmp's single-session calls;
// every session is independent, so two threads may each run their own pass.
// Only what a trap sender needs is there: no receive, no replies.

using smiUINT32 = std::uint32_t;
using smiINT32 = std::int32_t;
using smiBYTE = unsigned char;
using SNMPAPI_STATUS = smiUINT32;

struct smiOID
{
    smiUINT32 len;
    smiUINT32 *ptr;
};

struct smiOCTETS
{
    smiUINT32 len;
    smiBYTE *ptr;
};

struct smiVALUE
{
    smiUINT32 syntax;
    union {
        smiINT32 sNumber;
        smiUINT32 uNumber;
        smiOCTETS string;
        smiOID oid;
    } value;
};

inline constexpr SNMPAPI_STATUS SNMPAPI_FAILURE = 0;
inline constexpr SNMPAPI_STATUS SNMPAPI_SUCCESS = 1;

inline constexpr smiUINT32 SNMPAPI_TRANSLATED = 0;
inline constexpr smiUINT32 SNMPAPI_UNTRANSLATED_V1 = 1;
inline constexpr smiUINT32 SNMPAPI_UNTRANSLATED_V2 = 2;

inline constexpr smiUINT32 SNMPAPI_OFF = 0;
inline constexpr smiUINT32 SNMPAPI_ON = 1;

inline constexpr smiUINT32 SNMP_SYNTAX_INT = 0x02;
inline constexpr smiUINT32 SNMP_SYNTAX_OCTETS = 0x04;
inline constexpr smiUINT32 SNMP_SYNTAX_OID = 0x06;
inline constexpr smiUINT32 SNMP_SYNTAX_TIMETICKS = 0x43;

inline constexpr smiINT32 SNMP_PDU_TRAP = 0xA7;

struct SnmpSessionObject;
struct SnmpEntityObject;
struct SnmpContextObject;
struct SnmpVblObject;
struct SnmpPduObject;
using HSNMP_SESSION = SnmpSessionObject *;
using HSNMP_ENTITY = SnmpEntityObject *;
using HSNMP_CONTEXT = SnmpContextObject *;
using HSNMP_VBL = SnmpVblObject *;
using HSNMP_PDU = SnmpPduObject *;

using SNMPAPI_CALLBACK = SNMPAPI_STATUS (*)(HSNMP_SESSION hSession, void *hWnd, unsigned wMsg,
                                            std::uintptr_t wParam, std::intptr_t lParam,
                                            void *lpClientData);

// Each start-up is matched by one clean-up. The library is initialised once
// per process, quietly (no configuration files, no MIB loading, no log).
SNMPAPI_STATUS SnmpStartup(smiUINT32 *nMajorVersion, smiUINT32 *nMinorVersion,
                           smiUINT32 *nLevel, smiUINT32 *nTranslateMode,
                           smiUINT32 *nRetransmitMode);
SNMPAPI_STATUS SnmpCleanup();

// A session owns everything made with it; SnmpClose releases it all.
HSNMP_SESSION SnmpCreateSession(void *hWnd, unsigned wMsg, SNMPAPI_CALLBACK fCallBack,
                                void *lpClientData);
SNMPAPI_STATUS SnmpClose(HSNMP_SESSION session);

SNMPAPI_STATUS SnmpSetTranslateMode(smiUINT32 nTranslateMode);

// Untranslated: the text is taken literally as an IPv4 or IPv6 address; any
// other text gives no entity (null). Port 162 until SnmpSetPort.
HSNMP_ENTITY SnmpStrToEntity(HSNMP_SESSION session, const char *string);
SNMPAPI_STATUS SnmpSetPort(HSNMP_ENTITY entity, unsigned port);

// Untranslated: the octets are the community.
HSNMP_CONTEXT SnmpStrToContext(HSNMP_SESSION session, const smiOCTETS *string);
SNMPAPI_STATUS SnmpFreeContext(HSNMP_CONTEXT context);

// Name and value both null give an empty list.
HSNMP_VBL SnmpCreateVbl(HSNMP_SESSION session, const smiOID *name, const smiVALUE *value);
// Index 0 appends; 1..count replaces that binding. Name and value are copied.
SNMPAPI_STATUS SnmpSetVb(HSNMP_VBL vbl, smiUINT32 index, const smiOID *name, const smiVALUE *value);

// The binding list is copied into the PDU.
HSNMP_PDU SnmpCreatePdu(HSNMP_SESSION session, smiINT32 PDU_type, smiINT32 request_id,
                        smiINT32 error_status, smiINT32 error_index, HSNMP_VBL varbindlist);

// SNMPv2c message to the entity's address and port over UDP, community from
// the context. SNMPAPI_SUCCESS when the datagram was handed to the network.
SNMPAPI_STATUS SnmpSendMsg(HSNMP_SESSION session, HSNMP_ENTITY srcEntity, HSNMP_ENTITY dstEntity,
                           HSNMP_CONTEXT context, HSNMP_PDU pdu);
