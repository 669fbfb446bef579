/*
 * Connects, reads and writes one IPv4 TCP stream, turning system errors into Failure and expired
 * waits into TimeoutFailure. An object goes through connectTo once, then receive and sendAll until
 * the peer closes or shutdown() is called. The socket is blocking except during the connect; poll
 * bounds the waits for the connection and for data. m_shut records our own shutdown and m_open
 * what isOpen() reports.
 */
#include "platform/tcpstream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Xelo {
namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Waits for `events` on fd; returns false when the time ran out.
bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        // Also true for an error or hang-up, so the caller must still ask the socket what
        // happened.
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            throw Failure(errnoText(errno));
    }
}

} // namespace

TcpStream::~TcpStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TcpStream::connectTo(const QString &host, quint16 port, int timeoutMs)
{
    // m_fd stays set after a failed connect, so another attempt needs a new object; a failed name
    // lookup leaves it unset.
    if (m_fd >= 0)
        throw Failure(QStringLiteral("socket already used"));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const QByteArray name = host.toUtf8();
    const int gai = ::getaddrinfo(name.constData(), nullptr, &hints, &res);
    if (gai != 0 || !res)
        throw Failure(QStringLiteral("No such host is known: %1 (%2)")
                          .arg(host, QString::fromLocal8Bit(::gai_strerror(gai))));
    sockaddr_in addr{};
    // The AF_INET hint makes this a sockaddr_in. Only the first address found is tried.
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    ::freeaddrinfo(res);
    addr.sin_port = htons(port);

    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw Failure(errnoText(errno));
    // Non-blocking for the connect alone, so that poll can limit it; the saved flags serve to
    // restore blocking mode.
    const int flags = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS)
            throw Failure(errnoText(errno));
        if (!waitFor(m_fd, POLLOUT, timeoutMs))
            throw TimeoutFailure(QStringLiteral("connection to %1 timed out").arg(host));
        // Becoming writable only says that the attempt has ended; SO_ERROR says how.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0)
            throw Failure(errnoText(err));
    }
    ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_open.store(!m_shut.load());
}

QByteArray TcpStream::receive(qsizetype maxBytes, int timeoutMs)
{
    if (m_fd < 0 || m_shut.load())
        throw Failure(QStringLiteral("the connection is closed"));
    if (!waitFor(m_fd, POLLIN, timeoutMs))
        throw TimeoutFailure(QStringLiteral("no data within %1 ms").arg(timeoutMs));
    QByteArray buf(maxBytes, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf.data(), size_t(maxBytes), 0);
        if (n >= 0) {
            // Our own shutdown also ends recv with 0, so m_shut is what tells it from the peer's
            // close.
            if (m_shut.load())
                throw Failure(QStringLiteral("the connection was closed"));
            buf.truncate(n);
            // maxBytes must be above 0, or this 0 would not mean end of stream.
            if (n == 0)
                m_open.store(false);
            return buf;
        }
        if (errno != EINTR)
            throw Failure(errnoText(errno));
    }
}

void TcpStream::sendAll(const QByteArray &bytes)
{
    if (m_fd < 0 || m_shut.load())
        throw Failure(QStringLiteral("the connection is closed"));
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE. If 600 of
        // 1000 bytes are taken, the loop goes on with the other 400.
        const ssize_t n = ::send(m_fd, p, size_t(left), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Failure(errnoText(errno));
        }
        p += n;
        left -= n;
    }
}

void TcpStream::shutdown()
{
    // Set before the socket call, so that the reader it wakes finds the flag.
    m_shut.store(true);
    m_open.store(false);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

} // namespace Xelo
