#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// A loopback listener whose accept queue is full: the kernel drops further
// connection requests without an answer, so a connect to it hangs until the
// caller's own time-out, as with an address whose packets vanish.
class FullListener final
{
public:
    FullListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_fd, 0) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        // Connections the kernel completes fill the queue; the first one left
        // unanswered shows it is full.
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const int r = ::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            pollfd p{c, POLLOUT, 0};
            if (r != 0 && ::poll(&p, 1, 200) == 0) {
                ::close(c);
                m_full = true;
                return;
            }
            m_fillers.push_back(c);
        }
    }
    ~FullListener()
    {
        for (const int c : m_fillers)
            ::close(c);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    // False where the kernel accepts connections beyond the backlog.
    bool full() const { return m_full; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};
