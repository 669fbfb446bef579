#pragma once

#include "platform/failure.h"

#include <QString>

namespace Xelo {

inline constexpr int kEchoTimeoutMs = 5000;

enum class EchoStatus { Success, TimedOut, Unreachable, OtherFailure };

// This process may open no ICMP socket (ping_group_range, CAP_NET_RAW).
class EchoNotPermitted final : public Failure
{
public:
    using Failure::Failure;
};

// Sends one ICMP echo request to host (dotted IPv4 or a name) and waits for
// its reply. Throws Failure when the request cannot be made (a name that does
// not resolve), EchoNotPermitted when no ICMP socket is allowed.
EchoStatus IcmpEcho(const QString &host, int timeoutMs = kEchoTimeoutMs);

} // namespace Xelo
