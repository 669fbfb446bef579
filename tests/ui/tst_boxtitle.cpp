// Message boxes on a real X server: the title a window manager would show.
#include "uitestsupport.h"
#include "virtualdisplay.h"

#include <QMessageBox>
#include <QProcess>
#include <QTest>

#include <cstdio>

// Opens each kind of message box on a private X server and compares the window name found there
// with the expected caption. The main function starts the display first and exports DISPLAY and
// QT_QPA_PLATFORM before QApplication is built, because the platform plugin is chosen in that
// constructor. The slot then runs once per data row, and a separate Python process looks the
// window up by its id while the box is still open.
class TestBoxTitle final : public QObject
{
    Q_OBJECT

private slots:
    void shownTitle_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("title");
        QTest::newRow("text alone") << "text" << "";
        QTest::newRow("validation") << "error" << "ERROR";
        QTest::newRow("result") << "information" << "Information";
        QTest::newRow("question") << "question" << "Delete IP Confirm";
    }

    // What the X window's name says, so what the title bar shows; a box
    // without a caption must not fall back to the program's name.
    void shownTitle()
    {
        QFETCH(QString, call);
        QFETCH(QString, title);
        XeloForm::QtBoxPresenter boxes;
        QString shown;
        // A QVERIFY in the callback would return from the callback alone, so a failure is noted
        // here and checked once the box has closed.
        QString failure;
        QVERIFY(withModal<QMessageBox>(
            [&] { showBox(boxes, call, QStringLiteral("Host: 127.0.0.2 not exists."), title); },
            [&](QMessageBox *m) {
                if (!QTest::qWaitForWindowExposed(m)) {
                    failure = QStringLiteral("box not exposed");
                    return;
                }
                QProcess p;
                p.start(QStringLiteral("/usr/bin/python3"),
                        {XELO_FIXTURES "/ui/wmname.py", QString::number(m->winId())});
                if (!p.waitForFinished(20000) || p.exitCode() != 0)
                    failure = QString::fromUtf8(p.readAllStandardError());
                shown = QString::fromUtf8(p.readAllStandardOutput()).chopped(1);
            }));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(shown != QCoreApplication::applicationName(), qPrintable(shown));
        // Trimming lets a name made only of blanks count as no caption, as the "text alone" row
        // expects.
        QCOMPARE(shown.trimmed(), title);
    }
};

int main(int argc, char *argv[])
{
    VirtualDisplay xvfb;
    const QByteArray display = xvfb.start();
    if (display.isEmpty()) {
        std::puts("skipped: Xvfb (package xvfb) could not be started");
        // An exit code of its own lets a test runner tell a skip from a pass or a failure.
        return 77;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestBoxTitle test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_boxtitle.moc"
