#pragma once

#include <QString>

namespace Xelo {

inline constexpr int kEchoTimeoutMs = 5000;

enum class EchoStatus { Success, TimedOut, Unreachable, OtherFailure };

// Sends one ICMP echo request to host (dotted IPv4 or a name) and waits for
// its reply. Throws Failure when the request cannot be made (a name that does
// not resolve, no ICMP socket allowed).
EchoStatus IcmpEcho(const QString &host, int timeoutMs = kEchoTimeoutMs);

} // namespace Xelo
