// One monitoring cycle of the console over "IPList.txt" in the working
// folder, with the console's own settings, timed. The CLI password is read
// from the file named by --cli-password-file. Prints one JSON object:
// {"entries":N,"complete":N,"seconds":S,"polls":[seconds per entry...]}.

#include "config/guiconf.h"
#include "monitor/cycle.h"
#include "platform/debugoutput.h"

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

using namespace Xelo;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    const QCommandLineOption passwordFile(QStringLiteral("cli-password-file"),
                                          QStringLiteral("File holding the CLI password."),
                                          QStringLiteral("path"));
    const QCommandLineOption debug(QStringLiteral("debug"), QStringLiteral("Keep the debug lines."));
    cli.addOptions({passwordFile, debug});
    cli.process(app);
    QFile pw(cli.value(passwordFile));
    if (!pw.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the password file: %s\n", qPrintable(pw.errorString()));
        return 2;
    }
    GUIConf().setCliPassword(QString::fromUtf8(pw.readAll()).remove(QLatin1Char('\n')));
    // The cycle's debug lines would dwarf the figures.
    if (!cli.isSet(debug))
        Debug::setSink([](const QString &) {});

    QJsonArray polls;
    QElapsedTimer poll;
    MonitorOptions options;
    options.onPoll = [&](const PollResult &) {
        polls.append(poll.nsecsElapsed() / 1e9);
        poll.restart();
    };
    QElapsedTimer cycle;
    cycle.start();
    poll.start();
    const CycleReport report = MonBGDo_Work(options);
    const double seconds = cycle.nsecsElapsed() / 1e9;

    const QJsonObject out{{"entries", polls.size()},
                          {"complete", report.polledFully},
                          {"failed", report.cycleFailed},
                          {"seconds", seconds},
                          {"polls", polls}};
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return report.cycleFailed ? 1 : 0;
}
