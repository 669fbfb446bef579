/*
 * Keeps each setting in one field of a single Store object that store() builds on first use. The
 * accessors are generated by a macro and carry no logic: each picks its field and makes one call
 * on that SharedText, which the threads share. Only snmpEngineIdOr joins a test and a write in one
 * call. resetToDefaults repeats by hand the start values that Store's initialisers give, so the
 * two have to be changed together.
 */
#include "config/guiconf.h"

#include "config/trapcommunities.h"
#include "platform/sharedtext.h"

namespace Xelo {
namespace {

// Used both for the latches' start value and by resetToDefaults, so the two cannot drift apart.
const QString kFalse = QStringLiteral("false");

// A field without an initialiser starts unset. Only the sent latches and the communities start
// with a text.
struct Store
{
    SharedText m_EnSnmp, m_SnmpRecvIp, m_EnMail, m_SmtpIp, m_SmtpPort, m_Sender, m_Recipient;
    SharedText m_FanFailSent{kFalse}, m_PwrFailSent{kFalse}, m_VoltageFailSent{kFalse},
        m_TempFailSent{kFalse};
    SharedText m_AlertOncePerEnclosure;
    SharedText m_CliPassword;
    SharedText m_SmtpSecurity, m_SmtpUser, m_SmtpCaFile, m_SmtpPassword;
    SharedText m_SnmpVersion, m_SnmpUser, m_SnmpSecurityLevel, m_SnmpAuthProtocol, m_SnmpEngineId,
        m_SnmpAuthKey, m_SnmpPrivKey;
    SharedText m_FleetPrometheusUrl, m_FleetPrometheusCaFile, m_FleetPrometheusUser, m_FleetPrometheusPassword,
        m_FleetAlertmanagerUrl, m_FleetAlertmanagerCaFile, m_FleetAlertmanagerUser, m_FleetAlertmanagerPassword,
        m_FleetJob;
    SharedText m_AlertCommunity{kBuiltInAlertCommunity}, m_TestCommunity{kBuiltInTestCommunity};
};

// The static is built on the first call, and the language makes other threads wait until that is
// done, so no start-up call is needed before the first getter.
Store &store()
{
    static Store s;
    return s;
}

} // namespace

// XELO_SETTING(enSnmp, setEnSnmp, m_EnSnmp) defines GUIConf::enSnmp() and GUIConf::setEnSnmp(),
// both on store().m_EnSnmp. A value set through one GUIConf object is therefore read back through
// any other.
#define XELO_SETTING(getter, setter, field)                                   \
    QString GUIConf::getter() const { return store().field.get(); }           \
    void GUIConf::setter(const QString &v) { store().field.set(v); }

// A new setting needs its declarations in the class, a field in Store, a line here and an entry in
// resetToDefaults. The compiler does not report a forgotten reset entry.
XELO_SETTING(enSnmp, setEnSnmp, m_EnSnmp)
XELO_SETTING(snmpRecvIp, setSnmpRecvIp, m_SnmpRecvIp)
XELO_SETTING(enMail, setEnMail, m_EnMail)
XELO_SETTING(smtpIp, setSmtpIp, m_SmtpIp)
XELO_SETTING(smtpPort, setSmtpPort, m_SmtpPort)
XELO_SETTING(sender, setSender, m_Sender)
XELO_SETTING(recipient, setRecipient, m_Recipient)
XELO_SETTING(fanFailSent, setFanFailSent, m_FanFailSent)
XELO_SETTING(pwrFailSent, setPwrFailSent, m_PwrFailSent)
XELO_SETTING(voltageFailSent, setVoltageFailSent, m_VoltageFailSent)
XELO_SETTING(tempFailSent, setTempFailSent, m_TempFailSent)
XELO_SETTING(alertOncePerEnclosure, setAlertOncePerEnclosure, m_AlertOncePerEnclosure)
XELO_SETTING(cliPassword, setCliPassword, m_CliPassword)
XELO_SETTING(smtpSecurity, setSmtpSecurity, m_SmtpSecurity)
XELO_SETTING(smtpUser, setSmtpUser, m_SmtpUser)
XELO_SETTING(smtpCaFile, setSmtpCaFile, m_SmtpCaFile)
XELO_SETTING(smtpPassword, setSmtpPassword, m_SmtpPassword)
XELO_SETTING(snmpVersion, setSnmpVersion, m_SnmpVersion)
XELO_SETTING(snmpUser, setSnmpUser, m_SnmpUser)
XELO_SETTING(snmpSecurityLevel, setSnmpSecurityLevel, m_SnmpSecurityLevel)
XELO_SETTING(snmpAuthProtocol, setSnmpAuthProtocol, m_SnmpAuthProtocol)
XELO_SETTING(snmpEngineId, setSnmpEngineId, m_SnmpEngineId)
XELO_SETTING(snmpAuthKey, setSnmpAuthKey, m_SnmpAuthKey)
XELO_SETTING(snmpPrivKey, setSnmpPrivKey, m_SnmpPrivKey)
XELO_SETTING(fleetPrometheusUrl, setFleetPrometheusUrl, m_FleetPrometheusUrl)
XELO_SETTING(fleetPrometheusCaFile, setFleetPrometheusCaFile, m_FleetPrometheusCaFile)
XELO_SETTING(fleetPrometheusUser, setFleetPrometheusUser, m_FleetPrometheusUser)
XELO_SETTING(fleetPrometheusPassword, setFleetPrometheusPassword, m_FleetPrometheusPassword)
XELO_SETTING(fleetAlertmanagerUrl, setFleetAlertmanagerUrl, m_FleetAlertmanagerUrl)
XELO_SETTING(fleetAlertmanagerCaFile, setFleetAlertmanagerCaFile, m_FleetAlertmanagerCaFile)
XELO_SETTING(fleetAlertmanagerUser, setFleetAlertmanagerUser, m_FleetAlertmanagerUser)
XELO_SETTING(fleetAlertmanagerPassword, setFleetAlertmanagerPassword, m_FleetAlertmanagerPassword)
XELO_SETTING(fleetJob, setFleetJob, m_FleetJob)
XELO_SETTING(alertCommunity, setAlertCommunity, m_AlertCommunity)
XELO_SETTING(testCommunity, setTestCommunity, m_TestCommunity)

#undef XELO_SETTING

QString GUIConf::snmpEngineIdOr(const QString &v)
{
    // Calling snmpEngineId() and then setSnmpEngineId() instead would let a second thread store
    // its own ID between the two.
    return store().m_SnmpEngineId.setIfEmptyAndGet(v);
}

// Each field is set on its own, so a thread reading meanwhile can see some values reset and others
// not yet.
void GUIConf::resetToDefaults()
{
    Store &s = store();
    for (SharedText *t : {&s.m_EnSnmp, &s.m_SnmpRecvIp, &s.m_EnMail, &s.m_SmtpIp, &s.m_SmtpPort,
                          &s.m_Sender, &s.m_Recipient, &s.m_CliPassword, &s.m_SmtpSecurity, &s.m_SmtpUser,
                          &s.m_SmtpCaFile, &s.m_SmtpPassword, &s.m_SnmpVersion, &s.m_SnmpUser,
                          &s.m_SnmpSecurityLevel, &s.m_SnmpAuthProtocol, &s.m_SnmpEngineId, &s.m_SnmpAuthKey,
                          &s.m_SnmpPrivKey, &s.m_AlertOncePerEnclosure, &s.m_FleetPrometheusUrl,
                          &s.m_FleetPrometheusCaFile, &s.m_FleetPrometheusUser, &s.m_FleetPrometheusPassword,
                          &s.m_FleetAlertmanagerUrl, &s.m_FleetAlertmanagerCaFile, &s.m_FleetAlertmanagerUser,
                          &s.m_FleetAlertmanagerPassword, &s.m_FleetJob})
        t->set(QString());
    // The latches go back to the text "false", not to unset: isOn() reads both as off, but the
    // getters would return a different value than at start.
    for (SharedText *t : {&s.m_FanFailSent, &s.m_PwrFailSent, &s.m_VoltageFailSent, &s.m_TempFailSent})
        t->set(kFalse);
    s.m_AlertCommunity.set(kBuiltInAlertCommunity);
    s.m_TestCommunity.set(kBuiltInTestCommunity);
}

} // namespace Xelo
