/*
 * Sends one ICMP echo request over IPv4 and waits for its answer within a time limit. echo
 * resolves the host, opens a datagram or raw socket, builds a request and then receives until
 * judge recognises an answer or the deadline passes. The raw flag from openSocket travels to
 * judge, since it decides whether an IP header comes first and whether the identifier can be
 * compared. Trouble with the name or the socket is thrown as a Failure; later results come back as
 * an EchoStatus.
 */
#include "platform/icmpecho.h"

#include "platform/deadline.h"

#include "platform/failure.h"
#include "platform/icmpecho_p.h"

#include <QRandomGenerator>
#include <QStringList>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Xelo {
namespace {


constexpr quint8 kEchoReply = 0;
constexpr quint8 kDestUnreachable = 3;
constexpr quint8 kEchoRequest = 8;
constexpr quint8 kTimeExceeded = 11;
constexpr int kHeaderSize = 8;
constexpr int kTokenSize = 8;
constexpr int kPayloadSize = 32;
constexpr int kReceiveBufferSize = 2048;

// Distinguishes concurrent echoes of this process (several threads, each with
// its own socket, all seeing every reply on a raw socket).
std::atomic<quint16> g_nextSequence{1};

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Owns one descriptor and closes it on every way out of echo. Copying is disabled because two
// owners would close the same number twice.
class Fd final
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Gives the first IPv4 address found. An empty host skips the lookup and is treated as an unknown
// name, so it ends in the same Failure.
sockaddr_in resolve(const QString &host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    const QByteArray name = host.toUtf8();
    const int gai = host.isEmpty() ? EAI_NONAME : ::getaddrinfo(name.constData(), nullptr, &hints, &res);
    if (gai != 0 || !res) {
        if (res)
            ::freeaddrinfo(res);
        throw Failure(QStringLiteral("No such host is known: %1 (%2)")
                          .arg(host, QString::fromLocal8Bit(::gai_strerror(gai))));
    }
    sockaddr_in addr{};
    // Copied out before the list is freed, since ai_addr points into it.
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    ::freeaddrinfo(res);
    return addr;
}

} // namespace

namespace IcmpDetail {

// Tries the unprivileged datagram socket first and the raw one second, unless kind limits it to
// one. The second value is true for a raw socket. The caller owns the descriptor.
std::pair<int, bool> openSocket(SocketKind kind)
{
    using IcmpDetail::SocketKind;
    int dgramErr = 0;
    if (kind != SocketKind::Raw) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0)
            return {fd, false};
        dgramErr = errno;
    }
    int rawErr = 0;
    if (kind != SocketKind::Datagram) {
        const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0)
            return {fd, true};
        rawErr = errno;
    }
    // Out of descriptors is no permission problem; say so, not ping_group_range.
    const auto exhausted = [](int err) { return err == EMFILE || err == ENFILE; };
    if (exhausted(dgramErr) || exhausted(rawErr))
        throw Failure(QStringLiteral("Cannot send an ICMP echo; too many open files: %1")
                          .arg(errnoText(exhausted(dgramErr) ? dgramErr : rawErr)));
    QStringList why;
    if (kind != SocketKind::Raw)
        why << QStringLiteral("unprivileged ICMP socket not allowed for this group "
                              "(net.ipv4.ping_group_range): %1").arg(errnoText(dgramErr));
    if (kind != SocketKind::Datagram)
        why << QStringLiteral("raw socket needs root or CAP_NET_RAW: %1").arg(errnoText(rawErr));
    const QString text = QStringLiteral("Cannot send an ICMP echo; ") + why.join(QStringLiteral("; "));
    // Zero means that kind was not tried, so it does not stand in the way. With only the datagram
    // kind tried, EACCES gives EchoNotPermitted, while EAFNOSUPPORT gives a plain Failure.
    const auto denied = [](int err) { return err == 0 || err == EPERM || err == EACCES; };
    if (denied(dgramErr) && denied(rawErr))
        throw EchoNotPermitted(text);
    throw Failure(text);
}

} // namespace IcmpDetail

namespace {

// Internet checksum over big-endian 16-bit words, an odd last byte counting as the high half. For
// 08 00 ff ff the sum is 0x107ff, folding the carry gives 0x0800, and the complement is 0xf7ff.
quint16 checksum(const quint8 *data, size_t len)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += quint32(data[i]) << 8 | data[i + 1];
    if (len & 1)
        sum += quint32(data[len - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

quint16 be16(const quint8 *p) { return quint16(p[0] << 8 | p[1]); }

} // namespace

namespace IcmpDetail {

// Judges one received datagram against our request.
Match judge(const quint8 *p, size_t len, bool raw, const Request &req)
{
    if (raw) {
        if (len < 20)
            return Match::None;
        // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
        // Options make the header longer, so the ICMP part must be found by this length.
        const size_t ihl = size_t(p[0] & 0x0f) * 4;
        if (ihl < 20 || len < ihl + kHeaderSize)
            return Match::None;
        p += ihl;
        len -= ihl;
    } else if (len < size_t(kHeaderSize)) {
        return Match::None;
    }
    const quint8 type = p[0];
    if (type == kEchoReply) {
        // A datagram socket's identifier is chosen by the kernel, which also
        // filters replies by it.
        if ((raw && be16(p + 4) != req.id) || be16(p + 6) != req.sequence)
            return Match::None;
        // The sequence has 16 bits and comes round again, so the random token is what ties a reply
        // to this very request.
        if (len < size_t(kHeaderSize + kTokenSize)
            || std::memcmp(p + kHeaderSize, req.token.data(), kTokenSize) != 0)
            return Match::None;
        return Match::Reply;
    }
    if (raw && (type == kDestUnreachable || type == kTimeExceeded)) {
        // The error quotes our IP header and the first 8 bytes of our request.
        const quint8 *q = p + kHeaderSize;
        // Cannot wrap below zero: both branches above have made sure that at least kHeaderSize
        // bytes remain.
        size_t left = len - kHeaderSize;
        if (left < 20)
            return Match::None;
        const size_t ihl = size_t(q[0] & 0x0f) * 4;
        if (ihl < 20 || left < ihl + kHeaderSize)
            return Match::None;
        q += ihl;
        // The quote is only sure to hold the first 8 bytes of the request, so the token cannot be
        // checked and type, identifier and sequence must do.
        if (q[0] != kEchoRequest || be16(q + 4) != req.id || be16(q + 6) != req.sequence)
            return Match::None;
        return type == kDestUnreachable ? Match::Unreachable : Match::OtherError;
    }
    return Match::None; // our own request on loopback, other traffic
}

Request makeRequest()
{
    Request req;
    // Only the low 16 bits fit the field: process 70000 sends 4464.
    req.id = quint16(::getpid() & 0xffff);
    // Relaxed order is enough, as threads need only distinct numbers and share no other data
    // through the counter.
    req.sequence = g_nextSequence.fetch_add(1, std::memory_order_relaxed);
    const quint64 token = QRandomGenerator::global()->generate64();
    std::memcpy(req.token.data(), &token, kTokenSize);

    auto &packet = req.packet;
    packet[0] = kEchoRequest;
    packet[4] = quint8(req.id >> 8);
    packet[5] = quint8(req.id);
    packet[6] = quint8(req.sequence >> 8);
    packet[7] = quint8(req.sequence);
    std::memcpy(packet.data() + kHeaderSize, req.token.data(), kTokenSize);
    // Fills the payload after the token with letters that repeat after 23: index 8 gives 'i', 22
    // gives 'w' and 23 starts again at 'a'.
    for (int i = kTokenSize; i < kPayloadSize; ++i)
        packet[size_t(kHeaderSize + i)] = quint8('a' + i % 23);
    // Covers the whole packet, so it has to come after every other byte is set.
    const quint16 sum = checksum(packet.data(), packet.size());
    packet[2] = quint8(sum >> 8);
    packet[3] = quint8(sum);
    return req;
}

EchoStatus echo(const QString &host, int timeoutMs, SocketKind kind)
{
    // The lookup runs before the deadline starts, so a slow name server adds to the total time
    // beyond timeoutMs.
    const sockaddr_in target = resolve(host);
    const auto [fdNum, raw] = openSocket(kind);
    const Fd fd(fdNum);
    const Request req = makeRequest();
    const auto &packet = req.packet;

    // A negative timeout counts as 0: the request is still sent, then the wait ends at once with
    // TimedOut.
    const Deadline deadline(std::max(0, timeoutMs));
    for (;;) {
        const ssize_t n = ::sendto(fd.get(), packet.data(), packet.size(), 0,
                                   reinterpret_cast<const sockaddr *>(&target), sizeof target);
        if (n >= 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EHOSTUNREACH || errno == ENETUNREACH)
            return EchoStatus::Unreachable;
        return EchoStatus::OtherFailure;
    }

    std::array<quint8, kReceiveBufferSize> buf{};
    for (;;) {
        // Worked out anew each round, so unrelated traffic cannot prolong the wait. With a timeout
        // of 1500 ms and 600 ms gone, poll gets 900.
        const int left = deadline.remainingMs(std::max(0, timeoutMs));
        if (left == 0)
            return EchoStatus::TimedOut;
        pollfd p{fd.get(), POLLIN, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return EchoStatus::OtherFailure;
        }
        if (r == 0)
            return EchoStatus::TimedOut;
        const ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            // A network error held for the socket can surface as a failed recv. These codes settle
            // the result; other errors lead back to waiting until the deadline.
            if (errno == EHOSTUNREACH || errno == ENETUNREACH || errno == ECONNREFUSED)
                return EchoStatus::Unreachable;
            continue;
        }
        switch (judge(buf.data(), size_t(n), raw, req)) {
        case Match::Reply:
            return EchoStatus::Success;
        case Match::Unreachable:
            return EchoStatus::Unreachable;
        case Match::OtherError:
            return EchoStatus::OtherFailure;
        case Match::None:
            // Leaves only the switch, so the loop goes on to the next datagram.
            break;
        }
    }
}

} // namespace IcmpDetail

EchoStatus IcmpEcho(const QString &host, int timeoutMs)
{
    return IcmpDetail::echo(host, timeoutMs, IcmpDetail::SocketKind::Any);
}

} // namespace Xelo
