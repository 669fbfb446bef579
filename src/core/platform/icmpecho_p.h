#pragma once

#include "platform/icmpecho.h"

// Internal: the echo with a chosen kind of ICMP socket, so that tests reach
// both kinds on a machine that allows both.
namespace Xelo::IcmpDetail {

enum class SocketKind { Any, Datagram, Raw };

EchoStatus echo(const QString &host, int timeoutMs, SocketKind kind);

} // namespace Xelo::IcmpDetail
