// The console process: started on a virtual X display and closed like a
// window manager closes it, it writes its configuration and exits with 0.
#include "uitestsupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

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

    void stopSignalClosesInOrder_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    // Stopped long before its first tick, the console closes as a logout
    // closes it: the configuration written (here from a hand-written file,
    // so the write shows), exit code 0.
    void stopSignalClosesInOrder()
    {
        QFETCH(int, sig);
        WorkDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
        const QByteArray handWritten = "<SETTING><MAIL><SMTP_IP>127.0.0.25</SMTP_IP></MAIL></SETTING>";
        QVERIFY(writeFile("xeloguiconf.xml", handWritten));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(XELOGUI_BIN, QStringList());
        QVERIFY(p.waitForStarted());
        QByteArray output;
        // The window is being made once the load step reports.
        QTRY_VERIFY_WITH_TIMEOUT((output += p.readAll()).contains("IP list loading..."), 30000);
        QCOMPARE(readFile("xeloguiconf.xml"), handWritten);
        QCOMPARE(::kill(pid_t(p.processId()), sig), 0);
        QVERIFY(p.waitForFinished(30000));
        output += p.readAll();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, output.constData());
        QVERIFY2(p.exitCode() == 0, output.constData());
        const QByteArray conf = readFile("xeloguiconf.xml");
        QVERIFY2(conf.startsWith("\xEF\xBB\xBF<?xml") && conf.contains("\r\n<SMTP_IP>127.0.0.25</SMTP_IP>\r\n"),
                 conf.constData());
    }
};

QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
