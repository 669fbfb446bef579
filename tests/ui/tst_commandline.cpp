// The console's command line: read before the window toolkit starts, so help,
// version and refusals work without a display; --data-folder makes the
// user's data folder the working directory.
#include "commandline.h"

#include "platform/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using XeloApp::CommandLine;
using Action = CommandLine::Action;

namespace {

// Sets an environment variable for one scope; an empty value unsets it.
class EnvValue final
{
public:
    // Only a null QByteArray unsets the variable; QByteArray("") is not null and sets it to an
    // empty string, which is what separates the "unset" and "empty" rows of userDataFolder_data.
    // The old value is saved by the initializers, before the body changes anything.
    EnvValue(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        set(value.isNull() ? std::nullopt : std::optional<QByteArray>(value));
    }
    // m_had decides, not the old text, so a variable that was set but empty comes back empty
    // instead of vanishing.
    ~EnvValue() { set(m_had ? std::optional<QByteArray>(m_old) : std::nullopt); }
    Q_DISABLE_COPY_MOVE(EnvValue)

private:
    void set(const std::optional<QByteArray> &v)
    {
        if (v)
            qputenv(m_name, *v);
        else
            qunsetenv(m_name);
    }
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Returns the permission, setuid, setgid and sticky bits without the file type, so a folder with
// st_mode 040755 gives 0755. A failed stat gives -1, which no real mode can equal.
int modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The console's environment without any display or platform choice.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a value such as offscreen would let the toolkit start without a
    // display and hide that it was started at all.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

} // namespace

// Tests at three levels: the parser as a plain function, the folder functions inside this process
// under a changed environment, and the built program as a child process. The slots share one
// process, so environment changes are scoped with EnvValue and the working directory is put back
// after a successful enter.
class TestCommandLine final : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("dataFolder");
        // A fragment that the text must contain; an empty one demands that there is no text at
        // all.
        QTest::addColumn<QString>("text");

        const QString version = QStringLiteral("xelogui %1\n").arg(QLatin1String(Xelo::kVersion));
        QTest::newRow("nothing: the console") << QStringList{} << int(Action::RunConsole) << false << "";
        QTest::newRow("data folder") << QStringList{"--data-folder"} << int(Action::RunConsole) << true << "";
        QTest::newRow("--help") << QStringList{"--help"} << int(Action::ShowHelp) << false << "Usage: xelogui";
        QTest::newRow("-h") << QStringList{"-h"} << int(Action::ShowHelp) << false << "--data-folder";
        QTest::newRow("help names the history") << QStringList{"-h"} << int(Action::ShowHelp) << false
                                                << "xelo-history.db";
        QTest::newRow("--version") << QStringList{"--version"} << int(Action::ShowVersion) << false << version;
        QTest::newRow("-v") << QStringList{"-v"} << int(Action::ShowVersion) << false << version;
        // The action and the folder flag are reported independently: dataFolder stays true
        // although only the version is shown.
        QTest::newRow("version wins over data folder")
            << QStringList{"--data-folder", "--version"} << int(Action::ShowVersion) << true << version;
        QTest::newRow("unknown option") << QStringList{"--bogus"} << int(Action::Refuse) << false
                                        << "xelogui: Unknown option 'bogus'.\nTry 'xelogui --help'.\n";
        QTest::newRow("stray argument") << QStringList{"IPList.txt"} << int(Action::Refuse) << false
                                        << "xelogui: unexpected argument 'IPList.txt'\n";
        // After "--" everything is a plain argument, so "--help" is refused here as a stray one.
        QTest::newRow("argument after --") << QStringList{"--", "--help"} << int(Action::Refuse) << false
                                           << "unexpected argument '--help'";
        QTest::newRow("toolkit option not taken") << QStringList{"-platform", "offscreen"} << int(Action::Refuse)
                                                  << false << "Unknown option";
        QTest::newRow("value on a flag") << QStringList{"--data-folder=/tmp"} << int(Action::Refuse) << false
                                         << "Unexpected value after '--data-folder'";
        // The valid option comes first here, so the parser must look at all arguments before it
        // settles on help.
        QTest::newRow("refusal beats help") << QStringList{"--help", "--bogus"} << int(Action::Refuse) << false
                                            << "Unknown option 'bogus'";
    }

    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(bool, dataFolder);
        QFETCH(QString, text);

        // The program's name takes the first place, as in argv.
        const CommandLine c = XeloApp::parseCommandLine(QStringList{"xelogui"} + args);
        QCOMPARE(int(c.action), action);
        QCOMPARE(c.dataFolder, dataFolder);
        // Each string contains the empty string, so the rows without text need a check of their
        // own.
        if (text.isEmpty())
            QVERIFY(c.text.isEmpty());
        else
            QVERIFY2(c.text.contains(text), qPrintable(c.text));
        if (!c.text.isEmpty())
            QVERIFY(c.text.endsWith(QLatin1Char('\n')));
    }

    void userDataFolder_data()
    {
        QTest::addColumn<QByteArray>("xdgDataHome");
        QTest::addColumn<QString>("expected"); // below HOME when relative

        QTest::newRow("set") << QByteArray("/srv/data") << "/srv/data/xelogui";
        QTest::newRow("trailing slash") << QByteArray("/srv/data/") << "/srv/data/xelogui";
        QTest::newRow("unset") << QByteArray() << ".local/share/xelogui";
        QTest::newRow("empty") << QByteArray("") << ".local/share/xelogui";
        QTest::newRow("relative is ignored") << QByteArray("data") << ".local/share/xelogui";
    }

    void userDataFolder()
    {
        QFETCH(QByteArray, xdgDataHome);
        QFETCH(QString, expected);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // HOME points into a temporary folder, so the fallback rows don't depend on who runs the
        // test. Both variables are restored before that folder is removed, since locals are
        // destroyed in reverse order.
        EnvValue h("HOME", QFile::encodeName(home.path()));
        EnvValue x("XDG_DATA_HOME", xdgDataHome);
        if (!expected.startsWith(QLatin1Char('/')))
            expected = home.path() + QLatin1Char('/') + expected;
        QCOMPARE(XeloApp::userDataFolder(), expected);
    }

    // Every missing folder is created private; one already there keeps its mode.
    void enterCreatesMissingFolders()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QVERIFY(QDir(tmp.path()).mkdir("shared"));
        // Qt's flags use one hex digit each for owner, user, group and other, so 0x7755 is mode
        // 0755 on disk. It has to differ from 0700, or tightening an existing folder would go
        // unnoticed.
        QVERIFY(QFile::setPermissions(tmp.filePath("shared"), QFile::Permissions(0x7755)));
        const int sharedMode = modeOf(tmp.filePath("shared"));
        // Only "shared" exists, so three levels have to be made: a, b and xelogui.
        EnvValue x("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("shared/a/b")));
        const QString before = QDir::currentPath();

        QString error;
        QVERIFY2(XeloApp::enterUserDataFolder(&error), qPrintable(error));
        // The canonical path is taken only after the call, because it is empty for a folder that
        // doesn't exist. It also resolves symbolic links, as the reported working directory does.
        const QString target = QFileInfo(tmp.filePath("shared/a/b/xelogui")).canonicalFilePath();
        QCOMPARE(QDir::currentPath(), target);
        QDir::setCurrent(before);
        // Each level is checked by itself, since the folders above the last one could be made with
        // another mode.
        for (const char *created : {"shared/a", "shared/a/b", "shared/a/b/xelogui"})
            QCOMPARE(modeOf(tmp.filePath(created)), 0700);
        QCOMPARE(modeOf(tmp.filePath("shared")), sharedMode);

        // A second start finds the folder and enters it again.
        QVERIFY2(XeloApp::enterUserDataFolder(&error), qPrintable(error));
        QCOMPARE(QDir::currentPath(), target);
        QDir::setCurrent(before);
    }

    void enterFailsOnAFileInTheWay()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // A regular file where a folder is needed makes creation fail even for root, which a
        // folder without write permission would not.
        QFile blocker(tmp.filePath("data"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        EnvValue x("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("data")));
        const QString before = QDir::currentPath();

        QString error;
        QVERIFY(!XeloApp::enterUserDataFolder(&error));
        QVERIFY2(error.contains(tmp.filePath("data/xelogui")), qPrintable(error));
        // A failed call must leave the working directory as it was.
        QCOMPARE(QDir::currentPath(), before);
    }

    // The program itself, with no display to open: these must not start the toolkit.
    void withoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << QByteArray("xelogui ") + Xelo::kVersion + "\n" << QByteArray();
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: xelogui [--data-folder]\n")
                              << QByteArray();
        QTest::newRow("refused") << QStringList{"--monitor-only"} << 2 << QByteArray()
                                 << QByteArray("xelogui: Unknown option 'monitor-only'.\nTry 'xelogui --help'.\n");
    }

    void withoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);

        QProcess p;
        // The leading :: is needed because this slot has the same name as the helper and hides it.
        p.setProcessEnvironment(::withoutDisplay());
        p.start(XELOGUI_BIN, args);
        // This also fails when the program could not be started at all.
        QVERIFY(p.waitForFinished(30000));
        const QByteArray stdOut = p.readAllStandardOutput();
        const QByteArray stdErr = p.readAllStandardError();
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == exitCode, stdErr.constData());
        if (out.isEmpty())
            QVERIFY(stdOut.isEmpty());
        else
            QVERIFY2(stdOut.startsWith(out), stdOut.constData());
        // Standard error is compared whole, so even a stray toolkit warning fails the row, while
        // standard output only has to begin as given.
        QCOMPARE(stdErr, err);
    }

    // Started as the menu entry starts it, the console works in the user's
    // data folder, made for it.
    void dataFolderBecomesTheWorkingDirectory()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", tmp.path());
        // The data folder differs from the folder the program starts in, so the checks below can
        // tell the two apart.
        env.insert("XDG_DATA_HOME", tmp.filePath("data"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(tmp.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(XELOGUI_BIN, {"--data-folder"});
        QVERIFY(p.waitForStarted());
        // This link shows the child's working directory as the kernel sees it. The process id
        // exists only once the child has started.
        const QString cwdLink = QStringLiteral("/proc/%1/cwd").arg(p.processId());
        // The kernel's link is already resolved, so the temporary folder must be too. The rest is
        // appended as text, because it may not exist yet and would then have no canonical path.
        const QString expected = QFileInfo(tmp.path()).canonicalFilePath() + QStringLiteral("/data/xelogui");
        // The child starts in the temporary folder and changes over later, so the link is read
        // afresh until it matches.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(cwdLink).symLinkTarget(), expected, 30000);
        // The window looks for its list there, not where it was started.
        QByteArray output;
        // The output is gathered over the retries, so a message split between two reads is still
        // found.
        QTRY_VERIFY_WITH_TIMEOUT((output += p.readAll()).contains("IP list loading..."), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(expected + QStringLiteral("/IPList.txt.lock")), 30000);
        // Checked after the lock has appeared in the data folder, so its absence here is not just
        // a matter of being too early.
        QVERIFY(!QFile::exists(tmp.filePath("IPList.txt.lock")));
        QVERIFY2(p.state() == QProcess::Running, output.constData());
        // The console keeps running, so it is killed, and waited for so that it is gone before its
        // folder is removed.
        p.kill();
        QVERIFY(p.waitForFinished(30000));
    }
};

// The test itself needs no window system; only the programs it starts might.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
