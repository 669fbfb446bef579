/*
 * Keeps the settings in one store for the whole process. The GUIConf getters and setters all go
 * through store(), so a short-lived GUIConf object, such as the ones confxml.cpp makes, reads and
 * changes the same values as any other.
 */
#include "config/guiconf.h"

#include "config/trapcommunities.h"
#include "platform/sharedtext.h"

namespace Xelo {
namespace {

const QString kFalse = QStringLiteral("false");

struct Store
{
    SharedText m_EnSnmp, m_SnmpRecvIp, m_EnMail, m_SmtpIp, m_SmtpPort, m_Sender, m_Recipient;
    SharedText m_FanFailSent{kFalse}, m_PwrFailSent{kFalse}, m_VoltageFailSent{kFalse},
        m_TempFailSent{kFalse};
    SharedText m_CliPassword;
    SharedText m_AlertCommunity{kBuiltInAlertCommunity}, m_TestCommunity{kBuiltInTestCommunity};
};

Store &store()
{
    // Built on the first call, once even if threads race for it. That call must come after kFalse
    // is constructed, so not from another file's static initializer.
    static Store s;
    return s;
}

} // namespace

#define XELO_SETTING(getter, setter, field)                                   \
    QString GUIConf::getter() const { return store().field.get(); }           \
    void GUIConf::setter(const QString &v) { store().field.set(v); }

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
XELO_SETTING(cliPassword, setCliPassword, m_CliPassword)
XELO_SETTING(alertCommunity, setAlertCommunity, m_AlertCommunity)
XELO_SETTING(testCommunity, setTestCommunity, m_TestCommunity)

#undef XELO_SETTING

void GUIConf::resetToDefaults()
{
    // Fields are reset one by one, not as a unit. A field added to Store needs a place here too.
    Store &s = store();
    for (SharedText *t : {&s.m_EnSnmp, &s.m_SnmpRecvIp, &s.m_EnMail, &s.m_SmtpIp, &s.m_SmtpPort,
                          &s.m_Sender, &s.m_Recipient, &s.m_CliPassword})
        t->set(QString());
    // The latches go back to the text "false"; an empty one would be saved as an empty element.
    for (SharedText *t : {&s.m_FanFailSent, &s.m_PwrFailSent, &s.m_VoltageFailSent, &s.m_TempFailSent})
        t->set(kFalse);
    s.m_AlertCommunity.set(kBuiltInAlertCommunity);
    s.m_TestCommunity.set(kBuiltInTestCommunity);
}

} // namespace Xelo
