// xelo-enclosure-sim: simulated enclosures speaking the CLI the console expects.
// Usage and scenario format: README.md next to this file.

#include "scenario.h"
#include "simlog.h"
#include "simserver.h"

#include "platform/version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries a signal from the handler into the event loop: onSignal() writes to [1], the notifier in
// main() reads from [0].
int g_signalFd[2] = {-1, -1};

// Runs in signal context, where Qt calls and logging are not allowed but write() is. The byte's
// value has no meaning; its arrival wakes the event loop.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalFd[1], &c, 1);
}

// Goes to stderr, since stdout carries the "ready" line that a calling program may wait for.
void fail(const QString &text)
{
    std::fprintf(stderr, "xelo-enclosure-sim: %s\n", qPrintable(text));
}

} // namespace

// Exits with 2 for bad arguments, a log that cannot be opened or a scenario that cannot be loaded,
// with 1 if the socket pair or a listener fails, otherwise with the event loop's own code.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("xelo-enclosure-sim"));
    QCoreApplication::setApplicationVersion(QLatin1String(Xelo::kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated disk enclosures for the Xelo GUI console. Prints \"ready <port>\" on stdout "
        "once every listener is up; SIGTERM or SIGINT ends it."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOpt(QStringLiteral("port"),
                                     QStringLiteral("TCP port of every listener (default 23; 0: the "
                                                    "first listener picks a free one, the others share it)."),
                                     QStringLiteral("port"), QStringLiteral("23"));
    const QCommandLineOption listenOpt(QStringLiteral("listen"),
                                       QStringLiteral("An address and its scenario file; repeatable."),
                                       QStringLiteral("address=scenario.json"));
    const QCommandLineOption logOpt(QStringLiteral("log"),
                                    QStringLiteral("Conversation log file (default: stderr)."),
                                    QStringLiteral("file"));
    parser.addOptions({portOpt, listenOpt, logOpt});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOpt).toUInt(&portOk);
    if (!portOk || port > 65535) {
        fail(QStringLiteral("bad --port \"%1\"").arg(parser.value(portOpt)));
        return 2;
    }
    const QStringList listens = parser.values(listenOpt);
    if (listens.isEmpty()) {
        fail(QStringLiteral("at least one --listen address=scenario.json is needed"));
        return 2;
    }
    // Opened before the scenarios are read, so that their warnings reach the file too.
    if (parser.isSet(logOpt)) {
        QString error;
        if (!XeloSim::Log::open(parser.value(logOpt), &error)) {
            fail(QStringLiteral("cannot open the log %1: %2").arg(parser.value(logOpt), error));
            return 2;
        }
    }

    // Every scenario is loaded before the first port is opened, so a bad file ends the program
    // without any enclosure having been reachable.
    std::vector<std::unique_ptr<XeloSim::Listener>> listeners;
    for (const QString &spec : listens) {
        const qsizetype eq = spec.indexOf(QLatin1Char('='));
        QHostAddress address;
        if (eq <= 0 || !address.setAddress(spec.left(eq))) {
            fail(QStringLiteral("bad --listen \"%1\": expected address=scenario.json").arg(spec));
            return 2;
        }
        const QString path = spec.mid(eq + 1);
        QString error;
        auto scenario = XeloSim::loadScenario(path, &error);
        if (!scenario) {
            fail(error);
            return 2;
        }
        for (const QString &w : scenario->warnings) {
            fail(path + QStringLiteral(": ") + w);
            XeloSim::Log::line(path + QStringLiteral(": ") + w);
        }
        listeners.push_back(std::make_unique<XeloSim::Listener>(address, path, std::move(*scenario)));
    }

    // Must come before the sigaction() calls: until then the handler would write to descriptor -1
    // and the signal would be lost.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0) {
        fail(QStringLiteral("socketpair failed"));
        return 1;
    }
    QSocketNotifier signalNotifier(g_signalFd[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char c;
        // Takes the byte out of the socket; left there, it would make the notifier fire again.
        [[maybe_unused]] const auto n = ::read(g_signalFd[0], &c, 1);
        XeloSim::Log::line(QStringLiteral("signal received, stopping"));
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // System calls interrupted by the signal are resumed where the platform supports it, instead
    // of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a connection the client has closed then gives an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    quint16 shared = quint16(port);
    for (auto &l : listeners) {
        QString error;
        if (!l->listen(shared, &error)) {
            fail(QStringLiteral("cannot listen on %1 port %2: %3").arg(l->name()).arg(shared).arg(error));
            return 1;
        }
        // With --port 0 the first listener gets a free port, say 40123, and the next ones are
        // asked for 40123 on their own addresses. With a fixed port the value stays the same.
        shared = l->port();
    }
    std::printf("ready %u\n", unsigned(shared));
    // Stdout is buffered when it is a pipe, so without the flush a waiting parent would not see
    // the line.
    std::fflush(stdout);

    const int rc = app.exec();
    // Destroyed here rather than at the end of main(), so "stopped" is logged once the listeners
    // are gone.
    listeners.clear();
    XeloSim::Log::line(QStringLiteral("stopped"));
    return rc;
}
