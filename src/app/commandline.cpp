/*
 * Turns the program's arguments into a CommandLine value, and finds, creates and enters the user's
 * data folder. Parsing prints nothing and touches no file: main() writes the text to stdout or
 * stderr and picks the exit code. Only when the console is to run with dataFolder set does main()
 * call enterUserDataFolder(), before any window exists.
 */
#include "commandline.h"

#include "platform/version.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace XeloApp {
namespace {

// helpText() and userDataFolder() spell this name out themselves, so a change here has to be
// repeated there.
constexpr char kProgram[] = "xelogui";

QString helpText()
{
    return QStringLiteral(
        "Usage: xelogui [--data-folder]\n"
        "Xelo GUI, a console that monitors networked disk enclosures.\n"
        "It keeps IPList.txt, IPList.txt.lock, xeloguiconf.xml and the readings history\n"
        "xelo-history.db in its working directory.\n"
        "\n"
        "Options:\n"
        "  -h, --help       Show this help and exit.\n"
        "  -v, --version    Show the version and exit.\n"
        "  --data-folder    Work in $XDG_DATA_HOME/xelogui (~/.local/share/xelogui),\n"
        "                   created if missing; the menu entry starts the console so.\n");
}

CommandLine refuse(const QString &why)
{
    CommandLine c;
    c.action = CommandLine::Action::Refuse;
    // Both values go in with one arg() call, so a "%1" typed by the user inside why is not
    // replaced in turn.
    c.text = QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(QLatin1String(kProgram), why);
    return c;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    const QCommandLineOption dataFolder(QStringLiteral("data-folder"), QString());
    parser.addOptions({help, version, dataFolder});

    // parse() hands errors back, where process() would print them and exit by itself.
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    CommandLine c;
    // Help wins over version, so "-v -h" shows the help; a stray argument has already been refused
    // above, even next to -h.
    if (parser.isSet(help)) {
        c.action = CommandLine::Action::ShowHelp;
        c.text = helpText();
    } else if (parser.isSet(version)) {
        c.action = CommandLine::Action::ShowVersion;
        c.text = QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QLatin1String(Xelo::kVersion));
    }
    c.dataFolder = parser.isSet(dataFolder);
    return c;
}

QString userDataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    // Cleaning drops doubled slashes: a base of "/data/" gives "/data/xelogui".
    return QDir::cleanPath(base + QStringLiteral("/xelogui"));
}

// error must not be null; it is written only on failure. Folders made before a failure stay.
bool enterUserDataFolder(QString *error)
{
    const QString folder = userDataFolder();
    // Each missing component is made private (0700), as XDG base directories
    // are to be created.
    QString path;
    for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        if (QFileInfo(path).isDir())
            continue;
        // EEXIST passes, as another process may have made the folder since the test. If a plain
        // file has the name, a later step fails instead.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    if (!QDir::setCurrent(folder)) {
        *error = QStringLiteral("cannot enter %1").arg(folder);
        return false;
    }
    return true;
}

} // namespace XeloApp
