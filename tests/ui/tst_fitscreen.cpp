// Every window fits the screen's available area at scale 1, 1.5 and 2: the
// main window, the History window and the dialogs, on a 1280 x 900 screen.
// Each scale runs in a child process, since the factor is read at start.
#include "uitestsupport.h"

#include "addipform.h"
#include "clipasswordform.h"
#include "dialogstyle.h"
#include "historyform.h"
#include "mailform.h"
#include "problemspanel.h"
#include "snmpform.h"

#include <QHeaderView>
#include <QProcess>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include <cstdio>

namespace {

// Set in the child's environment by everyWindowFits(). main() asks only whether it is set, not for
// its value, so one executable is both the test and the process that measures.
const char *const kChildVariable = "XELO_FITSCREEN_CHILD";

// Shows each window and prints one line per window; returns the misfits.
int childMain(int argc, char *argv[])
{
    QApplication app(argc, argv);
    XeloForm::useDesignFont();
    WorkDir dir;
    writeFile("IPList.txt", "127.0.0.2");
    Console c;
    // With both timers stopped, neither can fire while the waits below run the event loop.
    c->MonTimer->stop();
    c->UpGridTimer->stop();
    XeloForm::HistoryForm history(QStringLiteral("xelo-history.db"));
    // Locals are destroyed in reverse order, so these forms go before the console whose resource
    // manager and window they were given.
    XeloForm::AddIPForm add(&c->parts().rscMgr, c.window.get());
    XeloForm::CliPasswordForm password(&c->parts().rscMgr, c.window.get());
    XeloForm::MailForm mail(&c->parts().rscMgr, c.window.get());
    XeloForm::SNMPForm snmp(&c->parts().rscMgr, c.window.get());
    const QList<std::pair<const char *, QWidget *>> windows = {
        {"main", c.window.get()}, {"history", &history}, {"add", &add},
        {"password", &password},  {"mail", &mail},       {"snmp", &snmp}};
    int misfits = 0;
    for (const auto &[name, w] : windows) {
        w->show();
        // A window that never appears counts as a misfit, since its frame would prove nothing.
        if (!QTest::qWaitForWindowExposed(w)) {
            std::printf("%s not exposed\n", name);
            ++misfits;
            continue;
        }
        const QRect available = w->screen()->availableGeometry();
        const QRect frame = w->frameGeometry();
        // The frame includes the title bar and borders. Touching edges still count as inside, so a
        // window exactly as large as the available area fits.
        const bool fits = available.contains(frame);
        misfits += fits ? 0 : 1;
        std::printf("%s %s frame %d,%d %dx%d in %dx%d\n", name, fits ? "fits" : "OUT", frame.x(), frame.y(),
                    frame.width(), frame.height(), available.width(), available.height());
        w->hide();
    }
    // The main window with its Problems list open: the list shows its header
    // and rows, and the window still fits.
    c->show();
    if (QTest::qWaitForWindowExposed(c.window.get())) {
        // The event loop must run once after the trigger, so that the layout has settled before
        // the sizes are read.
        c->problemsToolStripMenuItem->trigger();
        QCoreApplication::processEvents();
        const QRect available = c->screen()->availableGeometry();
        const QRect frame = c->frameGeometry();
        const QTableView *list = c->problemsPanel->problemsView;
        // The viewport excludes the header, so three rows of default height must fit below it:
        // with 24 pixel rows it needs at least 72.
        const bool fits = available.contains(frame) && list->isVisible()
            && list->viewport()->height() >= 3 * list->verticalHeader()->defaultSectionSize();
        misfits += fits ? 0 : 1;
        std::printf("problems %s frame %d,%d %dx%d list %d high in %dx%d\n", fits ? "fits" : "OUT", frame.x(),
                    frame.y(), frame.width(), frame.height(), list->viewport()->height(), available.width(),
                    available.height());
    } else {
        std::printf("problems not exposed\n");
        ++misfits;
    }
    // Becomes the exit code. With seven checks it is 0 to 7, and 0 means that all passed.
    return misfits;
}

} // namespace

class TestFitScreen final : public QObject
{
    Q_OBJECT

private slots:
    void everyWindowFits_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::newRow("scale 1") << "1";
        QTest::newRow("scale 1.5") << "1.5";
        QTest::newRow("scale 2") << "2";
    }

    void everyWindowFits()
    {
        QFETCH(QString, scale);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        // The macro must be a string literal, as it is joined to the text before it at compile
        // time.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=" XELO_SCREEN_CONFIG));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        // Also false if the child could not be started.
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(child.readAll());
        // The exit code means something only after a normal exit, so that is tested first. On
        // failure the child's lines name the window.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
        // Six windows plus the Problems check. The count catches a child that exits with 0 without
        // measuring everything.
        QCOMPARE(out.count(QStringLiteral(" fits ")), 7);
    }
};

int main(int argc, char *argv[])
{
    // Must come before the QApplication below, since childMain() creates its own and a process may
    // have just one.
    if (qEnvironmentVariableIsSet(kChildVariable))
        return childMain(argc, argv);
    QApplication app(argc, argv);
    TestFitScreen t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_fitscreen.moc"
