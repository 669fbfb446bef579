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
// settings and their security, the trap security, the engine ID it may make
// through snmpEngineIdOr) use it concurrently.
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

    // "true": the monitor latches alerts per enclosure and category, re-armed
    // only by that enclosure's own healthy evaluation. Unset at start (off);
    // written to the file only when on.
    QString alertOncePerEnclosure() const;
    void setAlertOncePerEnclosure(const QString &v);

    // Mail security: smtpSecurity "" or "none" (plain SMTP), "starttls" or
    // "tls"; smtpUser empty for no login; smtpCaFile a CA file trusted beside
    // the system's store. Written to the configuration file only when set.
    QString smtpSecurity() const;
    void setSmtpSecurity(const QString &v);
    QString smtpUser() const;
    void setSmtpUser(const QString &v);
    QString smtpCaFile() const;
    void setSmtpCaFile(const QString &v);

    // SNMPv3: snmpVersion "" or "2c" (community traps), "3"; the user, its
    // level ("authNoPriv", "authPriv"), authentication ("SHA-256", "SHA-1")
    // and the engine ID (hex). Written to the configuration file only when set.
    QString snmpVersion() const;
    void setSnmpVersion(const QString &v);
    QString snmpUser() const;
    void setSnmpUser(const QString &v);
    QString snmpSecurityLevel() const;
    void setSnmpSecurityLevel(const QString &v);
    QString snmpAuthProtocol() const;
    void setSnmpAuthProtocol(const QString &v);
    QString snmpEngineId() const;
    void setSnmpEngineId(const QString &v);
    // Stores v only while no engine ID is held, and returns the one held
    // afterwards: two threads that both find none agree on one.
    QString snmpEngineIdOr(const QString &v);

    // Secrets of the alert channels, kept like cliPassword: in the credential
    // store and here, never in the configuration file, never shown or logged.
    QString smtpPassword() const;
    void setSmtpPassword(const QString &v);
    QString snmpAuthKey() const;
    void setSnmpAuthKey(const QString &v);
    QString snmpPrivKey() const;
    void setSnmpPrivKey(const QString &v);

    // The fleet view: Prometheus's and, optionally, Alertmanager's URL, each
    // with a CA file trusted beside the system's store and a basic-auth user;
    // the job whose targets are the fleet (empty: "xelo"). Written to the
    // configuration file only when set; the two passwords are secrets like
    // smtpPassword.
    QString fleetPrometheusUrl() const;
    void setFleetPrometheusUrl(const QString &v);
    QString fleetPrometheusCaFile() const;
    void setFleetPrometheusCaFile(const QString &v);
    QString fleetPrometheusUser() const;
    void setFleetPrometheusUser(const QString &v);
    QString fleetPrometheusPassword() const;
    void setFleetPrometheusPassword(const QString &v);
    QString fleetAlertmanagerUrl() const;
    void setFleetAlertmanagerUrl(const QString &v);
    QString fleetAlertmanagerCaFile() const;
    void setFleetAlertmanagerCaFile(const QString &v);
    QString fleetAlertmanagerUser() const;
    void setFleetAlertmanagerUser(const QString &v);
    QString fleetAlertmanagerPassword() const;
    void setFleetAlertmanagerPassword(const QString &v);
    QString fleetJob() const;
    void setFleetJob(const QString &v);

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
