#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace Xelo {

inline constexpr quint16 kTrapPort = 162;
// The shortest passphrase that makes an SNMPv3 key.
inline constexpr int kMinTrapKeyLength = 8;

// SNMPv3 settings of a trap. The keys are the passphrases (at least 8
// characters), never logged.
struct TrapV3
{
    QString user;
    bool privacy = true; // authPriv (AES-128); authNoPriv when false
    bool sha256 = true;  // SHA-1 for older receivers when false
    QByteArray engineId; // the console's engine, 5 to 32 octets
    QString authKey;
    QString privKey;
};

// The trap security as the settings store holds it (texts of GUIConf).
struct TrapSettings
{
    QString version, user, level, authProtocol, engineId, authKey, privKey;

    static TrapSettings stored();
    bool isV3() const; // any version but "" and "2c"
};

// How a trap is sent: SNMPv2c with the community, or SNMPv3 when v3 is set.
struct TrapSecurity
{
    QString community;
    std::optional<TrapV3> v3;

    // From settings, with community for SNMPv2c. A version other than "" and
    // "2c" counts as SNMPv3, so an unreadable setting never sends a community
    // in clear; so do a level other than "authNoPriv" (authPriv) and an
    // authentication other than "SHA-1" (SHA-256).
    static TrapSecurity from(const TrapSettings &settings, const QString &community);
    // From the stored settings; an SNMPv3 setting without an engine ID gets
    // one first (EnsureEngineId), and engineIdMade says so.
    static TrapSecurity stored(const QString &community, bool *engineIdMade = nullptr);
};

// The engine ID as shown and stored: upper-case hex, no prefix. A new one is
// the enterprise-specific form 80001F88 05, then 12 random octets.
QString NewEngineId();
// The stored engine ID; a new one is stored first when there is none, and
// made says whether this call made it.
QString EnsureEngineId(bool *made = nullptr);
// Octets of a stored engine ID ("0x" prefix allowed); empty when it is not
// hex of 5 to 32 octets.
QByteArray EngineIdOctets(const QString &text);

// Sends one alert trap with the caller's community. Never fails towards the
// caller; writes only the debug lines of the trap steps. An empty receiver
// sends and writes nothing. Returns whether the trap went out.
bool SendSnmp(const QString &receiver, const QString &text, const QString &community,
              quint16 port = kTrapPort);
// The same, SNMPv2c or SNMPv3 as security says; failure, when given,
// receives why the trap did not go out (also for an empty receiver).
bool SendSnmp(const QString &receiver, const QString &text, const TrapSecurity &security,
              quint16 port = kTrapPort, QString *failure = nullptr);

// SecurityFailed: the SNMPv3 keys could not be made (a key too short, no
// user or engine ID); nothing was sent.
enum class TestTrapOutcome { StartupFailed, NoSession, Sent, NotSent, SecurityFailed };

// The test trap of the SNMP dialog to the (trimmed, non-empty) receiver, with
// the test community. `report` is called with the outcome before the trap
// layer's resources are released (the dialog shows its box from there).
void SendTestTrap(const QString &receiver, const QString &community,
                  const std::function<void(TestTrapOutcome)> &report, quint16 port = kTrapPort);
void SendTestTrap(const QString &receiver, const TrapSecurity &security,
                  const std::function<void(TestTrapOutcome)> &report, quint16 port = kTrapPort);
// The sysUpTime value of a trap: hundredths of a second, remainder dropped.
quint32 TrapUpTime(quint32 tickCountMs);

} // namespace Xelo
