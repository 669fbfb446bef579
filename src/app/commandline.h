#pragma once

#include <QString>
#include <QStringList>

namespace XeloApp {

// What the console's command line asks for. It is read before the window
// toolkit starts, so --help, --version and a refusal need no display.
struct CommandLine
{
    enum class Action { RunConsole, ShowHelp, ShowVersion, Refuse };
    Action action = Action::RunConsole;
    // Work in the user's data folder instead of the current directory.
    bool dataFolder = false;
    // Help or version (for stdout) or the refusal (for stderr), with line end.
    QString text;
};

// arguments as main() has them, the program name first.
CommandLine parseCommandLine(const QStringList &arguments);

// $XDG_DATA_HOME/xelogui; ~/.local/share/xelogui when XDG_DATA_HOME is unset
// or not absolute.
QString userDataFolder();

// Creates the user's data folder where missing (mode 0700 for what it
// creates) and makes it the working directory.
bool enterUserDataFolder(QString *error);

} // namespace XeloApp
