// A stop signal while a dialog is open: the dialog closes as cancelled, then
// the window closes in order (its configuration written), on the window's
// thread, as main() sets it up.
#include "closesignals.h"
#include "uitestsupport.h"

#include "mailform.h"

#include "config/guiconf.h"

#include <QLineEdit>
#include <QTest>

#include <csignal>

class TestCloseSignals final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void signalClosesAnOpenDialogThenTheWindow()
    {
        WorkDir dir;
        QVERIFY(dir.isValid());
        Console c;
        c->MonTimer->stop();
        c->UpGridTimer->stop();
        c->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
        QString error;
        bool stopped = false;
        // The handling main() installs, and a mark that it ran.
        QVERIFY2(XeloApp::closeOnSignals(qApp,
                                         [&] {
                                             stopped = true;
                                             QApplication::closeAllWindows();
                                             QCoreApplication::exit(0);
                                         },
                                         &error),
                 qPrintable(error));
        Xelo::GUIConf().setSmtpIp("127.0.0.25");
        int result = -1;
        QVERIFY(withModal<XeloForm::MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                              [&](XeloForm::MailForm *d) {
                                                  QObject::connect(d, &QDialog::finished, [&](int r) { result = r; });
                                                  d->txtSmtpIp->setText("127.0.0.99");
                                                  QCOMPARE(::raise(SIGTERM), 0);
                                                  QTRY_VERIFY(stopped);
                                              }));
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!c->isVisible());
        // What the dialog held was not accepted; the store as it was is in the file.
        QCOMPARE(Xelo::GUIConf().smtpIp(), QStringLiteral("127.0.0.25"));
        const QByteArray conf = readFile("xeloguiconf.xml");
        QVERIFY2(conf.startsWith("\xEF\xBB\xBF<?xml") && conf.contains("<SMTP_IP>127.0.0.25</SMTP_IP>"),
                 conf.constData());
    }
};

QTEST_MAIN(TestCloseSignals)
#include "tst_closesignals.moc"
