/*
 * Sends real ICMP echoes to loopback addresses and checks their outcome, then the errors for hosts
 * that do not resolve, the message when no socket is permitted, and echoes running in parallel.
 * What this machine or user does not allow is skipped, not failed: cannotTry() turns exceptions
 * into a reason text, and the tests that choose a socket kind skip on it. The privilege test gives
 * up root in a forked child, so the tests after it keep their rights.
 */
#include "platform/icmpecho.h"
#include "platform/failure.h"
#include "platform/icmpecho_p.h"

#include <QtTest>

#include <atomic>
#include <grp.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Xelo;
using IcmpDetail::SocketKind;

// Lets a SocketKind travel through the test data columns, which hold their values as QVariant.
Q_DECLARE_METATYPE(SocketKind)

class TestIcmpEcho : public QObject
{
    Q_OBJECT

private:
    // Why an echo of this kind to host cannot even be tried here; empty when
    // it can (its outcome is then in *status).
    static QString cannotTry(SocketKind kind, const QString &host, EchoStatus *status = nullptr)
    {
        // The EchoNotPermitted handler stands before the one for Failure, so a missing permission
        // keeps its own text even where both would match.
        try {
            const EchoStatus s = IcmpDetail::echo(host, kEchoTimeoutMs, kind);
            if (status)
                *status = s;
            return QString();
        } catch (const EchoNotPermitted &e) {
            return QStringLiteral("no ICMP socket of this kind allowed for this user: ") + e.message();
        } catch (const Failure &e) {
            if (e.message().contains(QLatin1String("No such host")))
                return QStringLiteral("%1 does not resolve on this machine: %2").arg(host, e.message());
            return QStringLiteral("unexpected failure: ") + e.message();
        }
    }

private slots:
    void loopbackAnswers_data()
    {
        QTest::addColumn<SocketKind>("kind");
        QTest::addColumn<QString>("host");
        QTest::newRow("any 127.0.0.1") << SocketKind::Any << QStringLiteral("127.0.0.1");
        QTest::newRow("any localhost") << SocketKind::Any << QStringLiteral("localhost");
        QTest::newRow("datagram") << SocketKind::Datagram << QStringLiteral("127.0.0.1");
        QTest::newRow("raw") << SocketKind::Raw << QStringLiteral("127.0.0.1");
    }
    void loopbackAnswers()
    {
        QFETCH(SocketKind, kind);
        QFETCH(QString, host);
        // Starts as a failure, so the comparison below cannot pass on a value that no echo has
        // set.
        EchoStatus status = EchoStatus::OtherFailure;
        const QString why = cannotTry(kind, host, &status);
        // Relies on the wording cannotTry() gives its last case. If that text changes, real
        // failures would be skipped instead of reported.
        if (why.startsWith(QLatin1String("unexpected")))
            QFAIL(qPrintable(why));
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QCOMPARE(status, EchoStatus::Success);
    }

    void publicEntryPoint()
    {
        try {
            QCOMPARE(IcmpEcho(QStringLiteral("127.0.0.1")), EchoStatus::Success);
        } catch (const EchoNotPermitted &e) {
            QSKIP(qPrintable(QStringLiteral("no ICMP socket allowed for this user: ") + e.message()));
        } catch (const Failure &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    // Names that fail inside the resolver itself, without any query leaving
    // the machine: an empty text and a label longer than 63 characters.
    void unresolvableThrows_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("empty") << QString();
        QTest::newRow("long label") << QString(70, QLatin1Char('a')) + QStringLiteral(".example");
    }
    void unresolvableThrows()
    {
        QFETCH(QString, host);
        try {
            IcmpEcho(host, 1000);
            // QFAIL records the failure and returns; it throws nothing that the handler below
            // could catch.
            QFAIL("no failure thrown");
        } catch (const Failure &f) {
            QVERIFY2(f.message().contains(QLatin1String("No such host")), qPrintable(f.message()));
        }
    }

    // Without either kind of socket the echo fails with a message that says
    // what is missing. Checked in a child that gives up root.
    void noSocketAllowed()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to become an unprivileged user");
        constexpr gid_t kNobody = 65534;
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
        QVERIFY(range.open(QIODevice::ReadOnly));
        // The file holds the lowest and highest permitted group. "1 0" is an empty range: 1 <=
        // 65534 holds but 65534 <= 0 does not, so the test goes on. With "0 2147483647" both hold
        // and it is skipped.
        const QList<QByteArray> r = range.readAll().simplified().split(' ');
        QCOMPARE(r.size(), 2);
        if (r.at(0).toLongLong() <= kNobody && kNobody <= r.at(1).toLongLong())
            QSKIP("unprivileged ICMP sockets are allowed for every group here");

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child reports through its exit code alone and must leave by _exit(); returning would
        // run the rest of the tests a second time in the copy.
        if (child == 0) {
            // Exit codes: 0 the right message, 1 no exception, 2 a message lacking one of the two
            // names, 3 root could not be given up, 4 any other exception.
            int rc = 3;
            // The user goes last: once setuid() has dropped root, the process may no longer change
            // its groups.
            if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
                try {
                    IcmpEcho(QStringLiteral("127.0.0.1"), 1000);
                    rc = 1;
                } catch (const EchoNotPermitted &f) {
                    rc = f.message().contains(QLatin1String("ping_group_range"))
                                 && f.message().contains(QLatin1String("CAP_NET_RAW"))
                             ? 0
                             : 2;
                } catch (...) {
                    rc = 4; // a failure that does not say the privilege is missing
                }
            }
            ::_exit(rc);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // False if a signal ended the child, in which case there is no exit code to read.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // Several threads at once, each of which must pick its own reply among
    // the others' (a raw socket sees every reply and every request).
    void concurrentEchoes_data()
    {
        QTest::addColumn<SocketKind>("kind");
        QTest::newRow("datagram") << SocketKind::Datagram;
        QTest::newRow("raw") << SocketKind::Raw;
    }
    void concurrentEchoes()
    {
        QFETCH(SocketKind, kind);
        // One trial echo before any thread starts, so a forbidden socket kind skips the test
        // instead of counting as 120 failures.
        if (const QString why = cannotTry(kind, QStringLiteral("127.0.0.1")); !why.isEmpty())
            QSKIP(qPrintable(why));
        constexpr int kThreads = 6;
        constexpr int kRounds = 20;
        std::atomic<int> successes{0};
        std::atomic<int> others{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                const QString host = QStringLiteral("127.0.0.%1").arg(1 + t % 3);
                for (int i = 0; i < kRounds; ++i) {
                    try {
                        if (IcmpDetail::echo(host, kEchoTimeoutMs, kind) == EchoStatus::Success)
                            ++successes;
                        else
                            ++others;
                    } catch (const Failure &) {
                        ++others; // a thread must never end the process
                    }
                }
            });
        }
        // The threads hold references to the locals above, so all must be joined before the counts
        // are read or the function returns.
        for (auto &th : threads)
            th.join();
        QCOMPARE(others.load(), 0);
        QCOMPARE(successes.load(), kThreads * kRounds);
    }
};

QTEST_GUILESS_MAIN(TestIcmpEcho)
#include "tst_icmpecho.moc"
