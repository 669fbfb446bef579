/*
 * Listens on a socket, accepts on one thread and plays scripted replies to each client from that
 * client's thread. A reply may be sent on connecting and after each complete line; what arrives is
 * recorded for the test to query. One mutex guards the connection list and the records, since the
 * test reads them while the threads add to them. Destruction stops accepting first, then wakes and
 * joins the connection threads, and closes the sockets last.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A tiny scripted enclosure on a loopback address and a port (0: an ephemeral
// one). It reads UTF-16LE lines ending in CR LF and answers each with scripted
// chunks.
// Every connection runs on a thread of its own.
class ScriptedPeer final
{
public:
    // A default reply sends nothing and leaves the connection open. When both endings are set,
    // play() takes the reset.
    struct Reply
    {
        QList<QByteArray> chunks;
        int gapMs = 0;         // pause between chunks, so they arrive as separate reads
        bool close = false;    // close the connection after the chunks
        bool reset = false;    // abort it with a reset instead
    };
    // conn is the connection's index, 0 for the first accepted.
    using OnAccept = std::function<Reply(int conn)>;
    using OnLine = std::function<Reply(int conn, const QString &line)>;

    // The callbacks run on the connection threads, possibly several at once, so state they share
    // needs its own guard. Either may be empty: without onAccept nothing is sent first, and
    // without onLine the first complete line ends the serving.
    ScriptedPeer(OnAccept onAccept, OnLine onLine, const char *address = "127.0.0.1", quint16 port = 0)
        : m_onAccept(std::move(onAccept)), m_onLine(std::move(onLine))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        addr.sin_port = htons(port);
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_listen, 8) != 0)
            qFatal("ScriptedPeer: cannot listen");
        // With port 0 the system chose the number, so it is read back from the socket.
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptThread = std::thread([this] { acceptLoop(); });
    }

    ~ScriptedPeer()
    {
        // The flag is set before the shutdown wakes accept4(), so the loop sees it and leaves.
        // Once that thread is joined, no connection or thread can be added, and m_threads can be
        // walked without the lock.
        m_stop.store(true);
        ::shutdown(m_listen, SHUT_RDWR);
        m_acceptThread.join();
        {
            // Shutting down wakes threads blocked in recv(). The lock is released before the joins
            // because serve() takes it to mark its end; holding it would deadlock. Descriptors are
            // closed only after the joins, so no thread is left using a number the system could
            // hand out again.
            std::lock_guard lock(m_mutex);
            for (const auto &c : m_conns) {
                if (c->fd >= 0)
                    ::shutdown(c->fd, SHUT_RDWR);
            }
        }
        for (auto &t : m_threads)
            t.join();
        for (const auto &c : m_conns) {
            if (c->fd >= 0)
                ::close(c->fd);
        }
        ::close(m_listen);
    }
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    quint16 port() const { return m_port; }

    int connections() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_conns.size());
    }
    // The lines received on connection conn, without CR LF.
    QStringList lines(int conn) const
    {
        std::lock_guard lock(m_mutex);
        // An index not accepted yet gives an empty list, so a test can poll before the client
        // connects.
        return conn < int(m_conns.size()) ? m_conns[conn]->lines : QStringList();
    }
    // Every byte received on connection conn.
    QByteArray received(int conn) const
    {
        std::lock_guard lock(m_mutex);
        return conn < int(m_conns.size()) ? m_conns[conn]->raw : QByteArray();
    }
    // The client closed connection conn (or the peer did).
    bool ended(int conn) const
    {
        std::lock_guard lock(m_mutex);
        return conn < int(m_conns.size()) && m_conns[conn]->ended;
    }

private:
    struct Conn
    {
        int fd = -1;
        QByteArray raw;
        QByteArray pending;
        QStringList lines;
        bool ended = false;
    };

    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 || m_stop.load()) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Held until the thread is started, so the index matches the position in m_conns. The
            // list holds pointers, so its growth does not move a Conn that a thread is using.
            std::lock_guard lock(m_mutex);
            auto c = std::make_shared<Conn>();
            c->fd = fd;
            m_conns.push_back(c);
            const int index = int(m_conns.size()) - 1;
            m_threads.emplace_back([this, c, index] { serve(*c, index); });
        }
    }

    // Returns false when the connection is to end.
    bool play(Conn &c, const Reply &r)
    {
        for (qsizetype i = 0; i < r.chunks.size(); ++i) {
            if (i > 0 && r.gapMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(r.gapMs));
            const QByteArray &b = r.chunks[i];
            qsizetype off = 0;
            while (off < b.size()) {
                // send() may take only part of a chunk, hence the offset. MSG_NOSIGNAL turns a
                // vanished client into an error return instead of a SIGPIPE that would end the
                // test process.
                const ssize_t n = ::send(c.fd, b.constData() + off, size_t(b.size() - off), MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                off += n;
            }
        }
        if (r.reset) {
            std::lock_guard lock(m_mutex);
            // Lingering for zero seconds makes close() abort the connection with a reset. The
            // descriptor becomes -1 under the same lock, so the destructor does not touch a number
            // that may have been reused.
            const linger abort{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(c.fd);
            c.fd = -1;
            return false;
        }
        // Only shut down here; the descriptor stays open until the destructor closes it.
        if (r.close) {
            ::shutdown(c.fd, SHUT_RDWR);
            return false;
        }
        return true;
    }

    void serve(Conn &c, int index)
    {
        bool alive = !m_onAccept || play(c, m_onAccept(index));
        char buf[4096];
        while (alive && !m_stop.load()) {
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            QStringList complete;
            {
                // Covers just the buffers and records. The replies are played after it is
                // released, so a callback or a pause between chunks does not block the test's
                // queries.
                std::lock_guard lock(m_mutex);
                c.raw.append(buf, n);
                c.pending.append(buf, n);
                static const QByteArray kEnd("\r\0\n\0", 4);
                for (;;) {
                    qsizetype at = -1;
                    // Steps by whole UTF-16 units, so an end mark is not found across two
                    // characters. For 41 00 0D 00 0A 00 it stops at 2: the line is one unit, "A",
                    // and six bytes are removed. An incomplete line waits in pending for the next
                    // read.
                    for (qsizetype i = 0; i + 4 <= c.pending.size(); i += 2) {
                        if (c.pending.mid(i, 4) == kEnd) {
                            at = i;
                            break;
                        }
                    }
                    if (at < 0)
                        break;
                    const QString line = QString::fromUtf16(
                        reinterpret_cast<const char16_t *>(c.pending.constData()), at / 2);
                    c.pending.remove(0, at + 4);
                    c.lines.append(line);
                    complete.append(line);
                }
            }
            for (const QString &line : complete) {
                // When a reply ends the connection, the remaining lines of this read stay recorded
                // but get no answer.
                if (!m_onLine || !(alive = play(c, m_onLine(index, line))))
                    break;
            }
        }
        std::lock_guard lock(m_mutex);
        c.ended = true;
    }

    OnAccept m_onAccept;
    OnLine m_onLine;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Conn>> m_conns;
    // Added to only by the accept thread, and joined by the destructor after that thread has
    // ended.
    std::vector<std::thread> m_threads;
    std::thread m_acceptThread;
};
