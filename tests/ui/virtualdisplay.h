#pragma once

#include <QByteArray>

#include <csignal>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// An Xvfb server of its own for one test process. Xvfb picks a free display
// number itself and reports it (-displayfd), so parallel tests never race for one.
class VirtualDisplay final
{
public:
    static constexpr int kStartTimeoutMs = 20000;

    VirtualDisplay() = default;
    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // The display name (":N"), or empty when Xvfb could not be started.
    QByteArray start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        QByteArray number;
        while (m_pid > 0 && !number.endsWith('\n')) {
            pollfd p{fds[0], POLLIN, 0};
            char c = 0;
            if (::poll(&p, 1, kStartTimeoutMs) <= 0 || ::read(fds[0], &c, 1) != 1)
                break;
            number.append(c);
        }
        ::close(fds[0]);
        number = number.trimmed();
        return number.isEmpty() ? QByteArray() : ':' + number;
    }

private:
    pid_t m_pid = -1;
};
