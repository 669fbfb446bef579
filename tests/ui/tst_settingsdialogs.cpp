// The mail and SNMP settings dialogs, opened through the real menu: layout,
// validation, what OK stores, Cancel, and the test buttons against a real
// SMTP server (aiosmtpd) and a real snmptrapd on loopback.
#include "uitestsupport.h"

#include "debugcapture.h"
#include "mailform.h"
#include "snmpform.h"

#include "config/guiconf.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

using XeloForm::BoxRequest;
using XeloForm::MailForm;
using XeloForm::SNMPForm;

namespace {

int closedTcpPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

int freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// Widgets that take the keyboard focus, in Tab order, from first.
QStringList focusChain(QWidget *dialog, QWidget *first)
{
    QStringList out;
    QWidget *w = first;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && dialog->isAncestorOf(w))
            out << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first && out.size() < 20);
    return out;
}

struct MailState
{
    QString enMail, smtpIp, smtpPort, sender, recipient;
    static MailState current()
    {
        const Xelo::GUIConf c;
        return {c.enMail(), c.smtpIp(), c.smtpPort(), c.sender(), c.recipient()};
    }
    bool operator==(const MailState &o) const
    {
        auto same = [](const QString &a, const QString &b) { return a == b && a.isNull() == b.isNull(); };
        return same(enMail, o.enMail) && same(smtpIp, o.smtpIp) && same(smtpPort, o.smtpPort) &&
               same(sender, o.sender) && same(recipient, o.recipient);
    }
};

char *describe(const MailState &s)
{
    auto q = [](const QString &v) { return v.isNull() ? QStringLiteral("<unset>") : '"' + v + '"'; };
    const QString text = QStringList{q(s.enMail), q(s.smtpIp), q(s.smtpPort), q(s.sender), q(s.recipient)}
                             .join(", ");
    return qstrdup(text.toUtf8().constData());
}

void fillMail(MailForm *d, bool checked, const QString &server, const QString &port, const QString &sender,
              const QString &recipients)
{
    d->chkMail->setChecked(checked);
    d->txtSmtpIp->clear();
    QTest::keyClicks(d->txtSmtpIp, server);
    d->txtSmtpPort->clear();
    QTest::keyClicks(d->txtSmtpPort, port);
    d->txtSender->clear();
    QTest::keyClicks(d->txtSender, sender);
    d->rTxtRecipient->setPlainText(recipients);
}

} // namespace

namespace QTest {
template <>
char *toString(const MailState &s)
{
    return describe(s);
}
} // namespace QTest

class TestSettingsDialogs final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { resetProcessState(); }

    void mailLayout();
    void mailOk_data();
    void mailOk();
    void mailCancelAndFreshDialog();
    void mailSendTest_data();
    void mailSendTest();

    void snmpLayout();
    void snmpOk_data();
    void snmpOk();
    void snmpCancelAndFreshDialog();
    void snmpSendTest_data();
    void snmpSendTest();

    void enterAcceptsEscapeCancels_data();
    void enterAcceptsEscapeCancels();

private:
    QStringList deliveredMails() const { return QDir(m_mailOut.path()).entryList({"*.json"}, QDir::Files); }
    QString trapLog()
    {
        m_traps += QString::fromUtf8(m_trapd.readAllStandardOutput());
        return m_traps;
    }

    QTemporaryDir m_mailOut;
    QProcess m_smtp;
    int m_smtpPort = 0;
    QTemporaryDir m_trapDir;
    QProcess m_trapd;
    int m_trapPort = 0;
    QString m_traps;
};

void TestSettingsDialogs::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(m_mailOut.isValid());
    m_smtp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_smtp.start("/usr/bin/python3", {XELO_FIXTURES "/monitor/smtpsink.py", m_mailOut.path()});
    QVERIFY(m_smtp.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_smtp.canReadLine() || m_smtp.state() != QProcess::Running, 15000);
    const QByteArray line = m_smtp.readLine().trimmed();
    QVERIFY2(line.startsWith("PORT "), line.constData());
    m_smtpPort = line.mid(5).toInt();

    QVERIFY(m_trapDir.isValid());
    const QString conf = m_trapDir.filePath("snmptrapd.conf");
    QVERIFY(writeFile(conf, "disableAuthorization yes\n"));
    m_trapPort = freeUdpPort();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIBS", "");
    m_trapd.setProcessEnvironment(env);
    m_trapd.setProcessChannelMode(QProcess::MergedChannels);
    m_trapd.start("snmptrapd", {"-f", "-Lo", "-n", "-C", "-c", conf, "-F", "TRAP %P|%v\n",
                                QString("udp:127.0.0.1:%1").arg(m_trapPort)});
    QVERIFY2(m_trapd.waitForStarted(), "snmptrapd (package snmptrapd) must be installed");
    QTRY_VERIFY_WITH_TIMEOUT(trapLog().contains("NET-SNMP version"), 15000);
}

void TestSettingsDialogs::cleanupTestCase()
{
    m_smtp.closeWriteChannel();
    m_smtp.terminate();
    if (!m_smtp.waitForFinished(5000))
        m_smtp.kill();
    m_trapd.terminate();
    if (!m_trapd.waitForFinished(5000))
        m_trapd.kill();
}

void TestSettingsDialogs::mailLayout()
{
    WorkDir dir;
    Console c;
    QString title;
    QSize size;
    bool resizable = false;
    QStringList texts, chain;
    QString focused;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    title = d->windowTitle();
                                    size = d->size();
                                    resizable = d->minimumSize() != d->maximumSize();
                                    texts = {d->chkMail->text(), d->label1->text(), d->labPort->text(),
                                             d->label2->text(), d->labRecipient->text(), d->btnSendTest->text(),
                                             d->btnOk->text(), d->button2->text()};
                                    focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
                                    chain = focusChain(d, d->txtSender);
                                    // The recipients box hands Tab on instead of typing it.
                                    d->rTxtRecipient->setFocus();
                                    QTest::keyClick(d->rTxtRecipient, Qt::Key_Tab);
                                    texts << d->rTxtRecipient->toPlainText();
                                }));
    QCOMPARE(title, QStringLiteral("Mail Setting"));
    QCOMPARE(size, QSize(272, 341));
    QVERIFY(resizable); // the toolkit's default border
    QCOMPARE(texts, (QStringList{"Enable Mail Notification", "SMTP Server :", "Port :", "Sender :", "Recipient :",
                                 "Send Test Mail", "OK", "Cancel", ""}));
    QCOMPARE(focused, QStringLiteral("txtSender"));
    QCOMPARE(chain, (QStringList{"txtSender", "txtSmtpIp", "txtSmtpPort", "rTxtRecipient", "btnOk", "button2",
                                 "btnSendTest", "chkMail"}));
}

void TestSettingsDialogs::mailOk_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("message"); // null: accepted

    QTest::newRow("box cleared, all empty") << false << "" << "" << "" << "" << QString();
    QTest::newRow("box cleared, partial values") << false << "" << " 25" << "" << "" << QString();
    QTest::newRow("ticked, all empty") << true << "" << "" << "" << "" << "Please insert SMTP IP address.";
    QTest::newRow("ticked, port only spaces") << true << "127.0.0.1" << "   " << "" << ""
                                              << "Please insert SMTP port.";
    QTest::newRow("ticked, sender blank") << true << "127.0.0.1" << "25" << "  " << "ops@example.test"
                                          << "Please insert sender.";
    QTest::newRow("ticked, no recipients") << true << "127.0.0.1" << "25" << "xelo@example.test" << ""
                                           << "Please insert recipient.";
    QTest::newRow("ticked, recipients blank") << true << "127.0.0.1" << "25" << "xelo@example.test" << "   "
                                              << QString();
    QTest::newRow("ticked, recipients a line break") << true << "127.0.0.1" << "25" << "xelo@example.test" << "\n"
                                                     << QString();
    QTest::newRow("trimmed, recipients kept") << true << "  127.0.0.1 " << " 25 " << " xelo@example.test "
                                              << " ops@example.test;\n dev@example.test " << QString();
    QTest::newRow("port of letters") << true << "127.0.0.1" << "abc" << "xelo@example.test" << "ops@example.test"
                                     << QString();
}

void TestSettingsDialogs::mailOk()
{
    QFETCH(bool, checked);
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, sender);
    QFETCH(QString, recipients);
    QFETCH(QString, message);

    WorkDir dir;
    Console c;
    bool emptyAtOpen = false;
    bool openAfterOk = false;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    emptyAtOpen = !d->chkMail->isChecked() && d->txtSmtpIp->text().isEmpty() &&
                                                  d->txtSmtpPort->text().isEmpty() &&
                                                  d->txtSender->text().isEmpty() &&
                                                  d->rTxtRecipient->toPlainText().isEmpty();
                                    fillMail(d, checked, server, port, sender, recipients);
                                    QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                    openAfterOk = d->isVisible();
                                }));
    QVERIFY(emptyAtOpen);
    if (message.isNull()) {
        QCOMPARE(c.boxes->boxes.size(), size_t(0));
        QVERIFY(!openAfterOk);
        QCOMPARE(MailState::current(), (MailState{checked ? "true" : "false", server.trimmed(), port.trimmed(),
                                                  sender.trimmed(), recipients}));
        QVERIFY(!MailState::current().smtpIp.isNull());
    } else {
        QCOMPARE(c.boxes->texts(), QStringList{message});
        QCOMPARE(c.boxes->boxes.front().kind, BoxRequest::Kind::Error);
        QCOMPARE(c.boxes->boxes.front().caption, QStringLiteral("ERROR"));
        QVERIFY(openAfterOk);
        QCOMPARE(MailState::current(), MailState{});
    }
    // The dialog writes no file.
    QVERIFY(!QFile::exists("xeloguiconf.xml"));
}

void TestSettingsDialogs::mailCancelAndFreshDialog()
{
    WorkDir dir;
    Console c;
    const MailState stored{"true", "127.0.0.1", "25", "xelo@example.test", "ops@example.test;\n"};
    Xelo::GUIConf conf;
    conf.setEnMail(stored.enMail);
    conf.setSmtpIp(stored.smtpIp);
    conf.setSmtpPort(stored.smtpPort);
    conf.setSender(stored.sender);
    conf.setRecipient(stored.recipient);

    MailState shown;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    fillMail(d, false, "127.0.0.2", "26", "a@example.test", "b@example.test");
                                    QTest::mouseClick(d->button2, Qt::LeftButton);
                                }));
    QCOMPARE(MailState::current(), stored);
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    shown = {d->chkMail->isChecked() ? "true" : "false", d->txtSmtpIp->text(),
                                             d->txtSmtpPort->text(), d->txtSender->text(),
                                             d->rTxtRecipient->toPlainText()};
                                }));
    QCOMPARE(shown, stored);
    QCOMPARE(c.boxes->boxes.size(), size_t(0));
}

void TestSettingsDialogs::mailSendTest_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port"); // LIVE: the sink's port, CLOSED: a port nobody listens on
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("message"); // null: no box
    QTest::addColumn<bool>("delivered");

    QTest::newRow("box cleared still sends") << false << "127.0.0.1" << "LIVE" << "xelo@example.test"
                                             << "ops@example.test" << "Test mail sent." << true;
    QTest::newRow("texts trimmed") << true << " 127.0.0.1 " << " LIVE " << " xelo@example.test "
                                   << "\n ops@example.test \n" << "Test mail sent." << true;
    QTest::newRow("recipients blank") << true << "127.0.0.1" << "LIVE" << "xelo@example.test" << " \n "
                                      << "Please insert recipient." << false;
    QTest::newRow("server missing") << false << " " << "LIVE" << "" << "" << "Please insert SMTP IP address."
                                    << false;
    QTest::newRow("port of letters") << true << "127.0.0.1" << "abc" << "xelo@example.test" << "ops@example.test"
                                     << QString() << false;
    QTest::newRow("refused") << true << "127.0.0.1" << "CLOSED" << "xelo@example.test" << "ops@example.test"
                             << QString() << false;
}

void TestSettingsDialogs::mailSendTest()
{
    QFETCH(bool, checked);
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, sender);
    QFETCH(QString, recipients);
    QFETCH(QString, message);
    QFETCH(bool, delivered);

    port.replace("LIVE", QString::number(m_smtpPort));
    port.replace("CLOSED", QString::number(closedTcpPort()));
    WorkDir dir;
    Console c;
    const qsizetype before = deliveredMails().size();
    DebugCapture log;
    bool openAfterTest = false;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    fillMail(d, checked, server, port, sender, recipients);
                                    QTest::mouseClick(d->btnSendTest, Qt::LeftButton);
                                    openAfterTest = d->isVisible();
                                    QTest::mouseClick(d->button2, Qt::LeftButton);
                                }));
    QVERIFY(openAfterTest);
    if (message.isNull()) {
        QCOMPARE(c.boxes->boxes.size(), size_t(0));
        QCOMPARE(log.lines().filter("Send test mail has error MSG:").size(), 1);
    } else {
        QCOMPARE(c.boxes->texts(), QStringList{message});
        const BoxRequest &b = c.boxes->boxes.front();
        QCOMPARE(b.caption, delivered ? QStringLiteral("Information") : QStringLiteral("ERROR"));
        QCOMPARE(b.kind, delivered ? BoxRequest::Kind::Information : BoxRequest::Kind::Error);
    }
    if (delivered)
        QTRY_COMPARE(deliveredMails().size(), before + 1);
    else
        QCOMPARE(deliveredMails().size(), before);
    // A test stores nothing.
    QCOMPARE(MailState::current(), MailState{});
}

void TestSettingsDialogs::snmpLayout()
{
    WorkDir dir;
    Console c;
    QString title, focused;
    QSize size;
    bool resizable = false;
    QStringList texts, chain;
    QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                [&](SNMPForm *d) {
                                    title = d->windowTitle();
                                    size = d->size();
                                    resizable = d->minimumSize() != d->maximumSize();
                                    texts = {d->chkEnSnmp->text(), d->labRecvIP->text(), d->btnSendTest->text(),
                                             d->btnOk->text(), d->btnCancel->text()};
                                    focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
                                    chain = focusChain(d, d->chkEnSnmp);
                                }));
    QCOMPARE(title, QStringLiteral("SNMP"));
    QCOMPARE(size, QSize(276, 137));
    QVERIFY(resizable);
    QCOMPARE(texts, (QStringList{"Enable SNMP Notification", "Recviver IP:", "Send Test Message", "OK", "Cancel"}));
    QCOMPARE(focused, QStringLiteral("chkEnSnmp"));
    QCOMPARE(chain, (QStringList{"chkEnSnmp", "txtRecvIp", "btnSendTest", "btnOk", "btnCancel"}));
}

void TestSettingsDialogs::snmpOk_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message"); // null: accepted
    QTest::addColumn<QString>("storedIp");

    QTest::newRow("box cleared, field empty") << false << "" << QString() << "";
    QTest::newRow("ticked, only spaces") << true << "   " << "Please input receiver IP." << QString();
    QTest::newRow("ticked, spaces around") << true << "  127.0.0.9 " << QString() << "127.0.0.9";
    QTest::newRow("box cleared, address") << false << "127.0.0.9" << QString() << "127.0.0.9";
    QTest::newRow("not checked as an address") << true << "trap receiver" << QString() << "trap receiver";
}

void TestSettingsDialogs::snmpOk()
{
    QFETCH(bool, checked);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, storedIp);

    WorkDir dir;
    Console c;
    bool emptyAtOpen = false;
    bool openAfterOk = false;
    QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                [&](SNMPForm *d) {
                                    emptyAtOpen = !d->chkEnSnmp->isChecked() && d->txtRecvIp->text().isEmpty();
                                    d->chkEnSnmp->setChecked(checked);
                                    QTest::keyClicks(d->txtRecvIp, typed);
                                    QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                    openAfterOk = d->isVisible();
                                }));
    QVERIFY(emptyAtOpen);
    const Xelo::GUIConf conf;
    if (message.isNull()) {
        QCOMPARE(c.boxes->boxes.size(), size_t(0));
        QVERIFY(!openAfterOk);
        QCOMPARE(conf.enSnmp(), checked ? QStringLiteral("true") : QStringLiteral("false"));
        QCOMPARE(conf.snmpRecvIp(), storedIp);
        QVERIFY(!conf.snmpRecvIp().isNull());
    } else {
        QCOMPARE(c.boxes->texts(), QStringList{message});
        QCOMPARE(c.boxes->boxes.front().kind, BoxRequest::Kind::Error);
        QCOMPARE(c.boxes->boxes.front().caption, QStringLiteral("ERROR"));
        QVERIFY(openAfterOk);
        QVERIFY(conf.enSnmp().isNull());
        QVERIFY(conf.snmpRecvIp().isNull());
    }
}

void TestSettingsDialogs::snmpCancelAndFreshDialog()
{
    WorkDir dir;
    Console c;
    Xelo::GUIConf conf;
    conf.setEnSnmp("true");
    conf.setSnmpRecvIp("127.0.0.9");
    QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                [&](SNMPForm *d) {
                                    d->chkEnSnmp->setChecked(false);
                                    d->txtRecvIp->setText("127.0.0.8");
                                    QTest::mouseClick(d->btnCancel, Qt::LeftButton);
                                }));
    QCOMPARE(conf.enSnmp(), QStringLiteral("true"));
    QCOMPARE(conf.snmpRecvIp(), QStringLiteral("127.0.0.9"));
    bool checked = false;
    QString shown;
    QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                [&](SNMPForm *d) {
                                    checked = d->chkEnSnmp->isChecked();
                                    shown = d->txtRecvIp->text();
                                }));
    QVERIFY(checked);
    QCOMPARE(shown, QStringLiteral("127.0.0.9"));
}

void TestSettingsDialogs::snmpSendTest_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("trap");

    QTest::newRow("empty, box cleared") << false << "" << "Please input receiver IP." << "ERROR" << false;
    QTest::newRow("spaces, ticked") << true << "   " << "Please input receiver IP." << "ERROR" << false;
    QTest::newRow("receiver, box cleared") << false << " 127.0.0.1 " << "SNMP trap sent." << "Information" << true;
    QTest::newRow("not an address") << true << "not-an-address" << "SNMP trap sent failure." << "ERROR" << false;
}

void TestSettingsDialogs::snmpSendTest()
{
    QFETCH(bool, checked);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, caption);
    QFETCH(bool, trap);

    WorkDir dir;
    Console c([this](XeloForm::Form1Options &o) { o.trapPort = quint16(m_trapPort); });
    const qsizetype trapsBefore = trapLog().count("TRAP ");
    DebugCapture log;
    QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                [&](SNMPForm *d) {
                                    d->chkEnSnmp->setChecked(checked);
                                    QTest::keyClicks(d->txtRecvIp, typed);
                                    QTest::mouseClick(d->btnSendTest, Qt::LeftButton);
                                }));
    QCOMPARE(c.boxes->texts(), QStringList{message});
    QCOMPARE(c.boxes->boxes.front().caption, caption);
    QCOMPARE(c.boxes->boxes.front().kind,
             caption == "ERROR" ? BoxRequest::Kind::Error : BoxRequest::Kind::Information);
    QCOMPARE(log.lines().contains("SNMP startup success!"), !typed.trimmed().isEmpty());
    // The send runs under the wait cursor; a refused input never gets that far.
    const bool sent = !typed.trimmed().isEmpty();
    QCOMPARE(c.boxes->cursors.front(), sent ? int(Qt::WaitCursor) : -1);
    QVERIFY(!QApplication::overrideCursor());
    if (trap) {
        QTRY_COMPARE(trapLog().count("TRAP "), trapsBefore + 1);
        QVERIFY(trapLog().contains("community " + Xelo::GUIConf().testCommunity()));
    }
    const Xelo::GUIConf conf;
    QVERIFY(conf.enSnmp().isNull());
    QVERIFY(conf.snmpRecvIp().isNull());
}

void TestSettingsDialogs::enterAcceptsEscapeCancels_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    for (const auto &[dialog, field, typed] :
         QList<std::tuple<QString, QString, QString>>{{"add", "maskedTextBox1", "127.0.0.9"},
                                                      {"password", "txtCliPassword", "12345678"},
                                                      {"mail", "txtSmtpIp", "127.0.0.1"},
                                                      {"snmp", "txtRecvIp", "127.0.0.1"}}) {
        QTest::newRow(qPrintable(dialog + " Enter")) << dialog << field << typed << int(Qt::Key_Return);
        QTest::newRow(qPrintable(dialog + " keypad Enter")) << dialog << field << typed << int(Qt::Key_Enter);
        QTest::newRow(qPrintable(dialog + " Escape")) << dialog << field << typed << int(Qt::Key_Escape);
    }
}

// Enter in a field presses the dialog's accepting button, Escape cancels.
void TestSettingsDialogs::enterAcceptsEscapeCancels()
{
    QFETCH(QString, dialog);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(int, key);
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    Console c;
    c->MonTimer->stop();
    c->UpGridTimer->stop();
    QAction *menu = dialog == "add" ? c->addIPToolStripMenuItem
                    : dialog == "password" ? c->cliPasswordToolStripMenuItem
                    : dialog == "mail" ? c->mailToolStripMenuItem
                                       : c->sNMPToolStripMenuItem;
    int result = -1;
    QVERIFY(withModal<QDialog>([&] { menu->trigger(); },
                               [&](QDialog *d) {
                                   auto *edit = d->findChild<QLineEdit *>(field);
                                   QVERIFY(edit);
                                   edit->setFocus();
                                   QTest::keyClicks(edit, typed);
                                   QObject::connect(d, &QDialog::finished, [&](int r) { result = r; });
                                   QTest::keyClick(edit, Qt::Key(key));
                               }));
    const bool accepted = key != Qt::Key_Escape;
    QCOMPARE(result, accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    const Xelo::GUIConf conf;
    const QString stored = dialog == "add" ? QString::fromLatin1(readFile("IPList.txt"))
                           : dialog == "password" ? c.store->stored.value_or(QString())
                           : dialog == "mail" ? conf.smtpIp()
                                              : conf.snmpRecvIp();
    QCOMPARE(stored.contains(typed), accepted);
    QVERIFY(c.boxes->boxes.empty());
}

QTEST_MAIN(TestSettingsDialogs)
#include "tst_settingsdialogs.moc"
