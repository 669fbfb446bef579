#pragma once

#include "platform/icmpecho.h"

#include <QtGlobal>
#include <array>
#include <cstddef>
#include <utility>

// Internal: the echo with a chosen kind of ICMP socket, so that tests reach
// both kinds on a machine that allows both; and its parts, for a caller that
// waits on the socket with an event loop of its own.
namespace Xelo::IcmpDetail {

enum class SocketKind { Any, Datagram, Raw };

EchoStatus echo(const QString &host, int timeoutMs, SocketKind kind);

// One echo request: its identifiers and the packet to send.
struct Request
{
    quint16 id = 0;
    quint16 sequence = 0;
    std::array<quint8, 8> token{};
    std::array<quint8, 8 + 32> packet{};
};
Request makeRequest();

// An ICMP socket (SOCK_CLOEXEC, blocking) and whether it is raw (replies
// then carry the IP header). Throws EchoNotPermitted when no kind is
// allowed, Failure for any other cause (out of descriptors among them).
std::pair<int, bool> openSocket(SocketKind kind);

enum class Match { None, Reply, Unreachable, OtherError };
// Judges one received datagram against the request.
Match judge(const quint8 *p, size_t len, bool raw, const Request &req);

} // namespace Xelo::IcmpDetail
