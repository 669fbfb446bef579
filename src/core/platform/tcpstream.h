#pragma once

#include "platform/failure.h"

#include <QByteArray>
#include <QString>
#include <atomic>

namespace Xelo {

// A wait that ran out of time.
class TimeoutFailure : public Failure
{
public:
    using Failure::Failure;
};

// Blocking IPv4 TCP stream on a POSIX socket. Every wait has a bound chosen by
// the caller. shutdown() may be called from another thread while one thread
// is blocked in receive(): it wakes that read. The descriptor is released only
// by the destructor, so share the object (std::shared_ptr) between threads and
// a descriptor number is never reused under a reader.
class TcpStream final
{
public:
    TcpStream() = default;
    ~TcpStream();
    TcpStream(const TcpStream &) = delete;
    TcpStream &operator=(const TcpStream &) = delete;

    // Resolves host (dotted IPv4 or a name) and connects within timeoutMs.
    // Throws Failure (TimeoutFailure when the time ran out).
    void connectTo(const QString &host, quint16 port, int timeoutMs);

    // Connected and neither shut down nor closed by the peer.
    bool isOpen() const { return m_open.load(); }

    // Reads at most maxBytes. An empty result means the peer closed its side
    // (the stream then counts as not open). timeoutMs < 0 waits without limit
    // (until data, the peer's close or shutdown()). Throws Failure on error,
    // TimeoutFailure when the time ran out, Failure when shut down meanwhile.
    QByteArray receive(qsizetype maxBytes, int timeoutMs);

    // Sends all bytes (one send call for what fits). Throws Failure on error.
    void sendAll(const QByteArray &bytes);

    // Ends the connection in both directions and wakes a blocked receive.
    void shutdown();

private:
    int m_fd = -1;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_shut{false};
};

} // namespace Xelo
