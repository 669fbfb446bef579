/*
 * Listens on one IPv4 address and hands each accepted connection to a thread that turns incoming
 * bytes into text lines for the test's callbacks. The constructor binds and starts the accept
 * loop, which records each socket and starts its serving thread. The callbacks run on those
 * threads and reply through sendAll, so state shared between connections needs its own protection.
 * Sockets stay open until the destructor has stopped and joined every thread, so a callback must
 * not close one itself.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A small enclosure for what the simulator's knobs cannot do (a 10 MB reply,
// a greeting of its own). One thread per connection: it sends onAccept's
// bytes, then answers every UTF-16LE line (up to LF) with onLine's bytes; an
// answer of nullopt closes the connection.
class HostilePeer final
{
public:
    using OnAccept = std::function<void(int fd)>;
    using OnLine = std::function<void(int fd, const QString &line)>;

    HostilePeer(const char *address, quint16 port, OnAccept onAccept, OnLine onLine)
        : m_onAccept(std::move(onAccept)), m_onLine(std::move(onLine))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        addr.sin_port = htons(port);
        m_ok = ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
            && ::listen(m_listen, 8) == 0;
        // With port 0 the kernel picks a free port, so the number is read back from the socket.
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        if (m_ok)
            m_acceptThread = std::thread([this] { acceptLoop(); });
    }
    ~HostilePeer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        // The thread is joinable only if bind and listen succeeded. Once it is joined, m_fds and
        // m_threads no longer change.
        if (m_acceptThread.joinable())
            m_acceptThread.join();
        {
            std::lock_guard lock(m_mutex);
            for (int fd : m_fds)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto &t : m_threads)
            t.join();
        // Closed only after the joins, so that no thread still uses a descriptor number the system
        // could hand out again.
        for (int fd : m_fds)
            ::close(fd);
        ::close(m_listen);
    }
    HostilePeer(const HostilePeer &) = delete;
    HostilePeer &operator=(const HostilePeer &) = delete;

    bool isListening() const { return m_ok; }
    quint16 port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

    // Writes all bytes; false once the other side is gone.
    static bool sendAll(int fd, const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // One send may take only part of the bytes; MSG_NOSIGNAL turns a vanished reader into
            // an error instead of a SIGPIPE that would end the test.
            const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            // A connection accepted while stopping is closed here, uncounted and without a thread.
            if (fd < 0 || m_stop) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            ++m_accepted;
            std::lock_guard lock(m_mutex);
            m_fds.push_back(fd);
            m_threads.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd)
    {
        if (m_onAccept)
            m_onAccept(fd);
        QByteArray in;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            in.append(buf, n);
            // One read can hold several lines or part of one; an unfinished line waits in the
            // buffer. "A" and LF arrive as 41 00 0A 00: the LF is at 2, the loop takes one
            // character, and 4 bytes are removed.
            for (qsizetype nl = in.indexOf('\n'); nl >= 0; nl = in.indexOf('\n')) {
                QString line;
                for (qsizetype i = 0; i + 1 < nl; i += 2)
                    line.append(QChar(char16_t(uchar(in.at(i)) | (uchar(in.at(i + 1)) << 8))));
                in.remove(0, nl + 2);
                if (line.endsWith(QLatin1Char('\r')))
                    line.chop(1);
                if (m_onLine)
                    m_onLine(fd, line);
            }
        }
    }

    OnAccept m_onAccept;
    OnLine m_onLine;
    int m_listen = -1;
    bool m_ok = false;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
};
