// The console process: started on a virtual X display and closed like a
// window manager closes it, it writes its configuration and exits with 0.
#include "uitestsupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class TestApp final : public QObject
{
    Q_OBJECT

private slots:
    void closeWritesConfigurationAndExitsZero()
    {
        const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
        if (xvfbRun.isEmpty())
            QSKIP("xvfb-run (package xvfb) is not installed");
        WorkDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile("IPList.txt", "127.0.0.2"));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // The console in the background, then the close request; a failed
        // request ends the console so the test does not wait for a person.
        p.start(xvfbRun, {"-a", "sh", "-c", "\"$0\" & pid=$!; /usr/bin/python3 \"$1\" 'Xelo GUI' || kill $pid; wait $pid",
                          XELOGUI_BIN, XELO_FIXTURES "/ui/wmclose.py"});
        QVERIFY(p.waitForStarted());
        QVERIFY(p.waitForFinished(90000));
        const QByteArray output = p.readAll();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, output.constData());
        QVERIFY2(p.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("IP list loading..."), output.constData());
        const QByteArray conf = readFile("xeloguiconf.xml");
        QVERIFY2(conf.startsWith("\xEF\xBB\xBF<?xml"), output.constData());
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
