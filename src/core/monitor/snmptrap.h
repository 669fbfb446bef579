#pragma once

#include <QString>
#include <functional>

namespace Xelo {

inline constexpr quint16 kTrapPort = 162;

// Sends one alert trap with the caller's community. Never fails towards the
// caller; writes only the debug lines of the trap steps. An empty receiver
// sends and writes nothing. Returns whether the trap went out.
bool SendSnmp(const QString &receiver, const QString &text, const QString &community,
              quint16 port = kTrapPort);

enum class TestTrapOutcome { StartupFailed, NoSession, Sent, NotSent };

// The test trap of the SNMP dialog to the (trimmed, non-empty) receiver, with
// the test community. `report` is called with the outcome before the trap
// layer's resources are released (the dialog shows its box from there).
void SendTestTrap(const QString &receiver, const QString &community,
                  const std::function<void(TestTrapOutcome)> &report, quint16 port = kTrapPort);
// The sysUpTime value of a trap: hundredths of a second, remainder dropped.
quint32 TrapUpTime(quint32 tickCountMs);

} // namespace Xelo
