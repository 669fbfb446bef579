#include "closesignals.h"
#include "commandline.h"
#include "dialogstyle.h"
#include "form1.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const XeloApp::CommandLine commandLine = XeloApp::parseCommandLine(arguments);
    switch (commandLine.action) {
    case XeloApp::CommandLine::Action::ShowHelp:
    case XeloApp::CommandLine::Action::ShowVersion:
        std::fputs(qPrintable(commandLine.text), stdout);
        return 0;
    case XeloApp::CommandLine::Action::Refuse:
        std::fputs(qPrintable(commandLine.text), stderr);
        return 2;
    case XeloApp::CommandLine::Action::RunConsole:
        break;
    }
    if (commandLine.dataFolder) {
        QString error;
        if (!XeloApp::enterUserDataFolder(&error)) {
            std::fprintf(stderr, "xelogui: %s\n", qPrintable(error));
            return 1;
        }
    }

    QApplication app(argc, argv);
    XeloForm::useDesignFont();
    // A stop request closes the window as the operator's close does: the
    // configuration written, the history flushed; open dialogs and boxes
    // close as cancelled.
    QString signalError;
    if (!XeloApp::closeOnSignals(&app, [] { QApplication::closeAllWindows(); QCoreApplication::exit(0); },
                                 &signalError))
        std::fprintf(stderr, "xelogui: stop signals end the console at once: %s\n", qPrintable(signalError));
    {
        XeloForm::Form1 w;
        w.show();
        app.exec();
        // The closing step has written the configuration. The reader loop
        // never ends and a monitoring cycle may be blocked on an enclosure;
        // destroying the window would join them, so the process ends here
        // without waiting, as the workers are meant to end with it.
        std::fflush(nullptr);
        std::_Exit(0);
    }
}
