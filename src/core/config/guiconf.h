#pragma once

#include <QString>

namespace Xelo {

// Process-wide settings store. Every GUIConf object is a handle on the same
// values; creating one costs nothing. A null QString is "unset", distinct from
// an empty text. Each getter and setter is one atomic access (a short lock);
// settings set one after another do not change together.
//
// Threads: the UI thread (load, dialogs, configuration writer, refresh latch
// resets) and the monitor thread (enable flags, receiver, latches, mail
// settings) use it concurrently.
class GUIConf final
{
public:
    GUIConf() = default;

    QString enSnmp() const;
    void setEnSnmp(const QString &v);
    QString snmpRecvIp() const;
    void setSnmpRecvIp(const QString &v);
    QString enMail() const;
    void setEnMail(const QString &v);
    QString smtpIp() const;
    void setSmtpIp(const QString &v);
    QString smtpPort() const;
    void setSmtpPort(const QString &v);
    QString sender() const;
    void setSender(const QString &v);
    QString recipient() const;
    void setRecipient(const QString &v);

    // Sent latches, "true" / "false"; "false" at start.
    QString fanFailSent() const;
    void setFanFailSent(const QString &v);
    QString pwrFailSent() const;
    void setPwrFailSent(const QString &v);
    QString voltageFailSent() const;
    void setVoltageFailSent(const QString &v);
    QString tempFailSent() const;
    void setTempFailSent(const QString &v);

    // CLI login password. Never written to the configuration file, never shown,
    // never logged. Unset at start.
    QString cliPassword() const;
    void setCliPassword(const QString &v);

    // The SNMP communities, the built-in ones at start (trapcommunities.h); no
    // file element, no dialog.
    QString alertCommunity() const;
    void setAlertCommunity(const QString &v);
    QString testCommunity() const;
    void setTestCommunity(const QString &v);

    // Puts every value back to its start-up value (tests).
    static void resetToDefaults();
};

// An enable flag counts as on only when it is exactly "true".
inline bool isOn(const QString &flag) { return flag == QLatin1String("true"); }

} // namespace Xelo
