#pragma once

#include "monitor/snmptrap.h"

#include <atomic>
#include <thread>

// The monitor thread's alert traps ("alert 0", "alert 1", ...) and the
// window's test traps, count of each, sent from two threads at once to
// 127.0.0.1:port. Returns how many test traps reported Sent.
inline int sendTrapsFromTwoThreads(quint16 port, int count, const Xelo::TrapSecurity &alert,
                                   const Xelo::TrapSecurity &test)
{
    std::atomic<int> sent{0};
    std::thread monitor([&] {
        for (int i = 0; i < count; ++i)
            Xelo::SendSnmp(QStringLiteral("127.0.0.1"), QStringLiteral("alert %1").arg(i), alert, port);
    });
    std::thread window([&] {
        for (int i = 0; i < count; ++i)
            Xelo::SendTestTrap(QStringLiteral("127.0.0.1"), test, [&](Xelo::TestTrapOutcome o) {
                if (o == Xelo::TestTrapOutcome::Sent)
                    ++sent;
            }, port);
    });
    monitor.join();
    window.join();
    return sent.load();
}
