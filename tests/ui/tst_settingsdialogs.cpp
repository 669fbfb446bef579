// The mail and SNMP settings dialogs, opened through the real menu: layout,
// validation, what OK stores, Cancel, and the test buttons against a real
// SMTP server (aiosmtpd) and a real snmptrapd on loopback.
#include "uitestsupport.h"
#include "closedport.h"

#include "debugcapture.h"
#include "mailform.h"
#include "mailsecurityform.h"
#include "securesmtp.h"
#include "snmpform.h"
#include "snmpsecurityform.h"
#include "trapreceiver.h"

#include "config/guiconf.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QRegularExpression>
#include <QUdpSocket>

using XeloForm::BoxRequest;
using XeloForm::MailForm;
using XeloForm::MailSecurityForm;
using XeloForm::SNMPForm;
using XeloForm::SnmpSecurityForm;

namespace {

// Binding to port 0 lets the system choose. The socket closes on return so that the receiver can
// bind the same number, which is therefore free only until something else takes it: use it
// straight away.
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
        // Inner widgets that do not take Tab are passed over, and so are widgets outside the
        // dialog. Whether a widget is enabled is not asked: snmpSecurityLayout finds txtPrivKey in
        // the chain although it is disabled by then.
        if ((w->focusPolicy() & Qt::TabFocus) && dialog->isAncestorOf(w))
            out << w->objectName();
        // Qt's focus chain is a ring, so the walk ends on coming back to first. The limit of 20
        // names stops it should first not come round again.
        w = w->nextInFocusChain();
    } while (w != first && out.size() < 20);
    return out;
}

// A snapshot of the five mail settings, so that a test can compare them in one step with what it
// expects, or with MailState{} for "nothing was stored".
struct MailState
{
    QString enMail, smtpIp, smtpPort, sender, recipient;
    // Reads through a GUIConf of its own. GUIConf objects share their values, so this sees what a
    // dialog has just stored.
    static MailState current()
    {
        const Xelo::GUIConf c;
        return {c.enMail(), c.smtpIp(), c.smtpPort(), c.sender(), c.recipient()};
    }
    bool operator==(const MailState &o) const
    {
        // Qt finds a null string equal to an empty one, but here they differ: null means never
        // stored, empty means stored as empty. Without the isNull() test, an OK with all fields
        // empty would look the same as no OK at all.
        auto same = [](const QString &a, const QString &b) { return a == b && a.isNull() == b.isNull(); };
        return same(enMail, o.enMail) && same(smtpIp, o.smtpIp) && same(smtpPort, o.smtpPort) &&
               same(sender, o.sender) && same(recipient, o.recipient);
    }
};

char *describe(const MailState &s)
{
    // Shows null as <unset> and the rest in quotes, so a failure caused only by null against empty
    // can be read from the output.
    auto q = [](const QString &v) { return v.isNull() ? QStringLiteral("<unset>") : '"' + v + '"'; };
    const QString text = QStringList{q(s.enMail), q(s.smtpIp), q(s.smtpPort), q(s.sender), q(s.recipient)}
                             .join(", ");
    // QtTest releases such texts with delete[], so the result must be a copy made by qstrdup and
    // not a pointer into text.
    return qstrdup(text.toUtf8().constData());
}

// Line edits are cleared and typed into key by key, so the values go through the same input
// handling as an operator's typing. Clearing matters because a reopened dialog comes up with the
// stored values. The recipients are set as a whole, line breaks included.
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

// Opens "Security..." of the mail dialog, fills it and presses OK; the
// security dialog's visibility after OK comes back in stillOpen.
bool fillMailSecurity(MailForm *d, int mode, const QString &user, const QString &password, const QString &caFile,
                      bool *stillOpen = nullptr)
{
    // The click does not return before the modal dialog has closed, so whatever is done to the
    // dialog has to happen in the second callback, which runs while it is open.
    return withModal<MailSecurityForm>([&] { QTest::mouseClick(d->btnSecurity, Qt::LeftButton); },
                                       [&](MailSecurityForm *s) {
                                           // The index follows the order mailSecurityLayout
                                           // checks: 0 None, 1 STARTTLS, 2 TLS.
                                           s->cmbSecurity->setCurrentIndex(mode);
                                           s->txtUser->setText(user);
                                           s->txtPassword->setText(password);
                                           s->txtCaFile->setText(caFile);
                                           QTest::mouseClick(s->btnOk, Qt::LeftButton);
                                           // Taken right after the click, while the dialog object
                                           // exists. True means that OK was refused.
                                           if (stillOpen)
                                               *stillOpen = s->isVisible();
                                       });
}

// Opens "Security..." of the SNMP dialog, sets SNMPv3 (or v2c) and presses
// OK; the engine ID shown comes back in engineId.
bool fillSnmpSecurity(SNMPForm *d, bool v3, const QString &user, int level, int auth, const QString &authKey,
                      const QString &privKey, QString *engineId = nullptr, bool *stillOpen = nullptr)
{
    return withModal<SnmpSecurityForm>([&] { QTest::mouseClick(d->btnSecurity, Qt::LeftButton); },
                                       [&](SnmpSecurityForm *s) {
                                           // The version is chosen first, because choosing SNMPv3
                                           // is what fills the engine ID read further down.
                                           s->cmbVersion->setCurrentIndex(v3 ? 1 : 0);
                                           s->txtUser->setText(user);
                                           // Level 0 is authPriv and 1 authNoPriv; authentication
                                           // 0 is SHA-256 and 1 SHA-1, in the order
                                           // snmpSecurityLayout checks.
                                           s->cmbLevel->setCurrentIndex(level);
                                           s->cmbAuth->setCurrentIndex(auth);
                                           s->txtAuthKey->setText(authKey);
                                           s->txtPrivKey->setText(privKey);
                                           // Read before OK is pressed, because an accepted OK
                                           // closes the dialog.
                                           if (engineId)
                                               *engineId = s->txtEngineId->text();
                                           QTest::mouseClick(s->btnOk, Qt::LeftButton);
                                           if (stillOpen)
                                               *stillOpen = s->isVisible();
                                       });
}

// The file as it stands holds exactly what the close would write now.
bool writtenAsTheCloseWrites(Console &c)
{
    // Read before the close routine runs, since that writes the same file again and the earlier
    // bytes would be lost. The name is relative, so the test's WorkDir must still be the current
    // directory.
    const QByteArray written = readFile("xeloguiconf.xml");
    c->XeloGUI_Closeing();
    const QByteArray closed = readFile("xeloguiconf.xml");
    // The check for the byte order mark and the XML head is needed as well: if neither step had
    // written a file, two empty results would be equal.
    if (written == closed && written.startsWith("\xEF\xBB\xBF<?xml"))
        return true;
    qWarning("written: %s\nclose writes: %s", written.constData(), closed.constData());
    return false;
}

// The secrets of these tests share the prefix "pw-", so a single search for it in the settings
// file covers all of them.
const QString kAuthKey = QStringLiteral("pw-Auth-6Dn3pY");
const QString kPrivKey = QStringLiteral("pw-Priv-2Wc8sJ");

const QString kSmtpUser = QStringLiteral("alerts@example.test");
const QString kSmtpPassword = QStringLiteral("pw-Smtp-3Hv8q1");

} // namespace

namespace QTest {
// QCOMPARE looks for this specialization when it prints a mismatch. It must stand in namespace
// QTest and ahead of the first comparison of a MailState, or the template would already be
// instantiated without it.
template <>
char *toString(const MailState &s)
{
    return describe(s);
}
} // namespace QTest

// The mail and trap servers start once for the class and serve all tests, so tests compare counts
// before and after instead of expecting empty folders. A test makes its own WorkDir and Console,
// opens a dialog through the menu action, copies what it needs out of the callback and checks it
// when the dialog has closed.
class TestSettingsDialogs final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs before each test and each data row. Checks for null settings, such as the comparison
    // with MailState{}, hold only if nothing is left over from the row before.
    void init() { resetProcessState(); }

    void mailLayout();
    void mailOk_data();
    void mailOk();
    void mailCancelAndFreshDialog();
    void mailSendTest_data();
    void mailSendTest();
    void mailSecurityLayout();
    void mailSecurityOk_data();
    void mailSecurityOk();
    void mailSecurityKeptUntilOk();
    void mailSecurityTest_data();
    void mailSecurityTest();

    void snmpLayout();
    void snmpOk_data();
    void snmpOk();
    void snmpCancelAndFreshDialog();
    void snmpSendTest_data();
    void snmpSendTest();
    void snmpSecurityLayout();
    void snmpSecurityOk_data();
    void snmpSecurityOk();
    void snmpSecurityTestTrap_data();
    void snmpSecurityTestTrap();
    void secretsLoadedAtStart();

    void enterAcceptsEscapeCancels_data();
    void enterAcceptsEscapeCancels();
    void securityEnterAcceptsEscapeCancels_data();
    void securityEnterAcceptsEscapeCancels();

private:
    // The sink leaves one .json file per mail, so the length of this list is the number of mails
    // received since the class started.
    QStringList deliveredMails() const { return QDir(m_mailOut.path()).entryList({"*.json"}, QDir::Files); }
    QString trapLog()
    {
        // Reading takes the bytes out of the process's buffer, so each piece is added to m_traps
        // and the whole log so far is returned. Reading the process elsewhere would take lines
        // away from this log.
        m_traps += QString::fromUtf8(m_trapd.readAllStandardOutput());
        return m_traps;
    }

    // Members are destroyed in reverse order, so each process object goes before the folder
    // declared ahead of it, which that process uses.
    QTemporaryDir m_mailOut;
    QProcess m_smtp;
    int m_smtpPort = 0;
    QTemporaryDir m_trapDir;
    QProcess m_trapd;
    int m_trapPort = 0;
    QString m_traps;
    // Made before the two secure servers start, because they get its certificate and key on their
    // command lines.
    TestAuthority m_ca;
    SecureSmtpServer m_secureSmtp; // STARTTLS and login required
    SecureSmtpServer m_noAuthSmtp; // STARTTLS required, no AUTH offered
};

void TestSettingsDialogs::initTestCase()
{
    // Tests open and close windows again and again; by default Qt would ask the application to
    // quit when the last one closes, in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(m_mailOut.isValid());
    // The script's errors appear in the test output, while its standard output stays readable here
    // for the PORT line.
    m_smtp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_smtp.start("/usr/bin/python3", {XELO_FIXTURES "/monitor/smtpsink.py", m_mailOut.path()});
    QVERIFY(m_smtp.waitForStarted());
    // Waits for a line or for the end of the process, so a script that fails to start is reported
    // by the next check and does not use up the 15 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(m_smtp.canReadLine() || m_smtp.state() != QProcess::Running, 15000);
    const QByteArray line = m_smtp.readLine().trimmed();
    QVERIFY2(line.startsWith("PORT "), line.constData());
    // The script chooses its port and prints it: from "PORT 40123", mid(5) leaves "40123".
    m_smtpPort = line.mid(5).toInt();

    QVERIFY(m_trapDir.isValid());
    const QString conf = m_trapDir.filePath("snmptrapd.conf");
    // By default snmptrapd drops traps from communities it has not been told to accept; this lets
    // the test community through.
    QVERIFY(writeFile(conf, "disableAuthorization yes\n"));
    m_trapPort = freeUdpPort();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIBS", "");
    m_trapd.setProcessEnvironment(env);
    // trapLog() reads standard output only, so merging the channels makes sure the start message
    // is seen on whichever of the two it comes.
    m_trapd.setProcessChannelMode(QProcess::MergedChannels);
    // It stays in the foreground so that QProcess controls it, logs to standard output and reads
    // only the configuration written above, not the machine's own. The format gives each trap a
    // line starting with "TRAP ", which the tests count.
    m_trapd.start("snmptrapd", {"-f", "-Lo", "-n", "-C", "-c", conf, "-F", "TRAP %P|%v\n",
                                QString("udp:127.0.0.1:%1").arg(m_trapPort)});
    QVERIFY2(m_trapd.waitForStarted(), "snmptrapd (package snmptrapd) must be installed");
    // The start message has to be there before a test sends anything: traps go over UDP, and one
    // sent too early would be lost without a sign.
    QTRY_VERIFY_WITH_TIMEOUT(trapLog().contains("NET-SNMP version"), 15000);

    QVERIFY2(m_ca.make(), "openssl (package openssl) must be installed");
    // This server insists on TLS and on a login; the second one insists on TLS but offers no
    // login. mailSecurityTest needs both to tell a refused login from one that cannot be made.
    QVERIFY(m_secureSmtp.start({"--tlscert", m_ca.cert(), "--tlskey", m_ca.key(), "--requiretls", "--auth-user",
                                kSmtpUser},
                               kSmtpPassword));
    QVERIFY(m_noAuthSmtp.start({"--tlscert", m_ca.cert(), "--tlskey", m_ca.key(), "--requiretls", "--no-auth"}));
}

void TestSettingsDialogs::cleanupTestCase()
{
    // Each helper process is asked to end and gets five seconds before it is killed, so a server
    // that hangs cannot hold up the end of the run.
    m_smtp.closeWriteChannel();
    m_smtp.terminate();
    if (!m_smtp.waitForFinished(5000))
        m_smtp.kill();
    m_trapd.terminate();
    if (!m_trapd.waitForFinished(5000))
        m_trapd.kill();
    m_secureSmtp.stop();
    m_noAuthSmtp.stop();
}

void TestSettingsDialogs::mailLayout()
{
    // The order of these two matters: the Console is destroyed first, while the test's directory
    // is still in place.
    WorkDir dir;
    Console c;
    QString title;
    QSize size;
    bool resizable = false;
    QStringList texts, chain;
    QString focused;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    // Values are copied out here and compared after withModal,
                                    // when a failing QCOMPARE leaves the test function itself.
                                    // Inside the callback it would leave only the lambda.
                                    title = d->windowTitle();
                                    size = d->size();
                                    // A window of fixed size has equal minimum and maximum sizes,
                                    // so a difference means that it can be resized.
                                    resizable = d->minimumSize() != d->maximumSize();
                                    texts = {d->chkMail->text(), d->label1->text(), d->labPort->text(),
                                             d->label2->text(), d->labRecipient->text(), d->btnSendTest->text(),
                                             d->btnOk->text(), d->button2->text()};
                                    focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
                                    chain = focusChain(d, d->txtSender);
                                    // The recipients box hands Tab on instead of typing it.
                                    d->rTxtRecipient->setFocus();
                                    // Sent to the empty box. The text read next is the last entry
                                    // of texts and must be empty, which a typed tab character
                                    // would spoil.
                                    QTest::keyClick(d->rTxtRecipient, Qt::Key_Tab);
                                    texts << d->rTxtRecipient->toPlainText();
                                }));
    QCOMPARE(title, QStringLiteral("Mail Setting"));
    // The size is compared exactly, so moving or adding a control in a way that changes the
    // dialog's extent fails here.
    QCOMPARE(size, QSize(272, 341));
    QVERIFY(resizable); // the toolkit's default border
    QCOMPARE(texts, (QStringList{"Enable Mail Notification", "SMTP Server :", "Port :", "Sender :", "Recipient :",
                                 "Send Test Mail", "OK", "Cancel", ""}));
    QCOMPARE(focused, QStringLiteral("txtSender"));
    // The security button comes after the dialog's own controls.
    QCOMPARE(chain, (QStringList{"txtSender", "txtSmtpIp", "txtSmtpPort", "rTxtRecipient", "btnOk", "button2",
                                 "btnSendTest", "chkMail", "btnSecurity"}));
}

void TestSettingsDialogs::mailOk_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("message"); // null: accepted

    // With the box cleared OK checks no field. Everything is stored as typed, empty values
    // included, which also lets incomplete settings be kept for later.
    QTest::newRow("box cleared, all empty") << false << "" << "" << "" << "" << QString();
    QTest::newRow("box cleared, partial values") << false << "" << " 25" << "" << "" << QString();
    // The fields are checked in the order server, port, sender, recipient, and the first gap ends
    // the check: with everything empty, the one box names the server.
    QTest::newRow("ticked, all empty") << true << "" << "" << "" << "" << "Please insert SMTP IP address.";
    QTest::newRow("ticked, port only spaces") << true << "127.0.0.1" << "   " << "" << ""
                                              << "Please insert SMTP port.";
    // Blank counts as missing for the three line edits, because they are trimmed before the check.
    QTest::newRow("ticked, sender blank") << true << "127.0.0.1" << "25" << "  " << "ops@example.test"
                                          << "Please insert sender.";
    QTest::newRow("ticked, no recipients") << true << "127.0.0.1" << "25" << "xelo@example.test" << ""
                                           << "Please insert recipient.";
    // The recipients are only tested for being empty, so blanks or a bare line break pass here.
    // The test button is stricter and refuses them, see mailSendTest.
    QTest::newRow("ticked, recipients blank") << true << "127.0.0.1" << "25" << "xelo@example.test" << "   "
                                              << QString();
    QTest::newRow("ticked, recipients a line break") << true << "127.0.0.1" << "25" << "xelo@example.test" << "\n"
                                                     << QString();
    // The line edits are stored trimmed, while the recipients keep their blanks and line breaks
    // exactly.
    QTest::newRow("trimmed, recipients kept") << true << "  127.0.0.1 " << " 25 " << " xelo@example.test "
                                              << " ops@example.test;\n dev@example.test " << QString();
    // OK does not look at whether the port is a number. The value is stored and shows its effect
    // only when a mail is sent.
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
                                    // resetProcessState() has cleared the settings, so a new
                                    // dialog has nothing to show. A value here would have come
                                    // from another row.
                                    emptyAtOpen = !d->chkMail->isChecked() && d->txtSmtpIp->text().isEmpty() &&
                                                  d->txtSmtpPort->text().isEmpty() &&
                                                  d->txtSender->text().isEmpty() &&
                                                  d->rTxtRecipient->toPlainText().isEmpty();
                                    fillMail(d, checked, server, port, sender, recipients);
                                    QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                    // A refused OK keeps the dialog open so that the operator can
                                    // correct the field; an accepted one has closed it by now.
                                    openAfterOk = d->isVisible();
                                }));
    QVERIFY(emptyAtOpen);
    if (message.isNull()) {
        QCOMPARE(c.boxes->boxes.size(), size_t(0));
        QVERIFY(!openAfterOk);
        // The expected state is built by the rule under test: the tick as "true" or "false", three
        // texts trimmed and the recipients as given.
        QCOMPARE(MailState::current(), (MailState{checked ? "true" : "false", server.trimmed(), port.trimmed(),
                                                  sender.trimmed(), recipients}));
        // In the row with all fields empty this tells "stored as empty" from "not stored", which a
        // plain comparison of strings would miss.
        QVERIFY(!MailState::current().smtpIp.isNull());
    } else {
        QCOMPARE(c.boxes->texts(), QStringList{message});
        QCOMPARE(c.boxes->boxes.front().kind, BoxRequest::Kind::Error);
        QCOMPARE(c.boxes->boxes.front().caption, QStringLiteral("ERROR"));
        QVERIFY(openAfterOk);
        // A refusal stores none of the five values, not even those ahead of the missing one that
        // had passed their check.
        QCOMPARE(MailState::current(), MailState{});
    }
    // OK writes the file at once, byte for byte as the close writes it; a refused OK writes nothing.
    QCOMPARE(QFile::exists("xeloguiconf.xml"), message.isNull());
    if (message.isNull())
        QVERIFY(writtenAsTheCloseWrites(c));
}

// Cancel must throw the edits away, and the next dialog must show the stored values and not those
// typed into the cancelled one.
void TestSettingsDialogs::mailCancelAndFreshDialog()
{
    WorkDir dir;
    Console c;
    // The line break at the end of the recipients is part of the value and has to survive the way
    // into the dialog and out again.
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
                                    // All five values differ from the stored ones, so storing even
                                    // a single one of them would be noticed.
                                    fillMail(d, false, "127.0.0.2", "26", "a@example.test", "b@example.test");
                                    QTest::mouseClick(d->button2, Qt::LeftButton);
                                }));
    QCOMPARE(MailState::current(), stored);
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    // Built from the widgets alone, with the tick turned into the
                                    // text the settings use, so that the two snapshots can be
                                    // compared directly.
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

    // The test button works whether the tick is set or not, so an operator can try the settings
    // before enabling the notification.
    QTest::newRow("box cleared still sends") << false << "127.0.0.1" << "LIVE" << "xelo@example.test"
                                             << "ops@example.test" << "Test mail sent." << true;
    // Here the recipients are trimmed too, line breaks included; otherwise the address would carry
    // them into the mail.
    QTest::newRow("texts trimmed") << true << " 127.0.0.1 " << " LIVE " << " xelo@example.test "
                                   << "\n ops@example.test \n" << "Test mail sent." << true;
    QTest::newRow("recipients blank") << true << "127.0.0.1" << "LIVE" << "xelo@example.test" << " \n "
                                      << "Please insert recipient." << false;
    // The tick is cleared and the fields are still checked, in contrast to OK, because a mail
    // cannot be sent without a server.
    QTest::newRow("server missing") << false << " " << "LIVE" << "" << "" << "Please insert SMTP IP address."
                                    << false;
    // A port that is no number raises no box at all; the one sign is a line in the log.
    QTest::newRow("port of letters") << true << "127.0.0.1" << "abc" << "xelo@example.test" << "ops@example.test"
                                     << QString() << false;
    QTest::newRow("refused") << true << "127.0.0.1" << "CLOSED" << "xelo@example.test" << "ops@example.test"
                             << "Test mail failed: no connection to the SMTP server." << false;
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

    // The ports are known only at run time, so the table holds placeholders. Replacing just the
    // word keeps the blanks around " LIVE ", which that row is about.
    port.replace("LIVE", QString::number(m_smtpPort));
    port.replace("CLOSED", QString::number(closedTcpPort()));
    WorkDir dir;
    Console c;
    // The sink's folder is shared by the tests of the class, so only the increase counts.
    const qsizetype before = deliveredMails().size();
    DebugCapture log;
    bool openAfterTest = false;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    fillMail(d, checked, server, port, sender, recipients);
                                    QTest::mouseClick(d->btnSendTest, Qt::LeftButton);
                                    // Testing must not close the dialog. Cancel afterwards makes
                                    // sure that nothing is stored by way of OK.
                                    openAfterTest = d->isVisible();
                                    QTest::mouseClick(d->button2, Qt::LeftButton);
                                }));
    QVERIFY(openAfterTest);
    if (message.isNull()) {
        QCOMPARE(c.boxes->boxes.size(), size_t(0));
        QCOMPARE(log.lines().filter("Send test mail has error MSG:").size(), 1);
    } else {
        // A failed send names its step on the first line; the client's own words follow.
        QCOMPARE(c.boxes->texts().size(), 1);
        // Only the first line is fixed wording of the dialog. What follows comes from the mail
        // client and may differ with the cause.
        QCOMPARE(c.boxes->texts().front().section('\n', 0, 0), message);
        const BoxRequest &b = c.boxes->boxes.front();
        QCOMPARE(b.caption, delivered ? QStringLiteral("Information") : QStringLiteral("ERROR"));
        QCOMPARE(b.kind, delivered ? BoxRequest::Kind::Information : BoxRequest::Kind::Error);
        // A send that was tried and failed must also be in the log. For a refused field nothing is
        // asserted about the log.
        if (message.startsWith("Test mail failed"))
            QCOMPARE(log.lines().filter("Send test mail has error MSG:").size(), 1);
    }
    // The file may appear a moment after the box, so the count is polled. Where no mail is
    // expected, it is compared once.
    if (delivered)
        QTRY_COMPARE(deliveredMails().size(), before + 1);
    else
        QCOMPARE(deliveredMails().size(), before);
    // A test stores nothing.
    QCOMPARE(MailState::current(), MailState{});
}

// The security dialog opens on top of the mail dialog, so its callback runs inside the outer one
// and both levels are open while the widgets are read.
void TestSettingsDialogs::mailSecurityLayout()
{
    WorkDir dir;
    Console c;
    QString title, buttonText, focused;
    QStringList texts, modes, chain;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    buttonText = d->btnSecurity->text();
                                    // The result is not checked here. If the dialog did not open,
                                    // the texts would stay empty and the comparisons at the end
                                    // would fail.
                                    withModal<MailSecurityForm>(
                                        [&] { QTest::mouseClick(d->btnSecurity, Qt::LeftButton); },
                                        [&](MailSecurityForm *s) {
                                            title = s->windowTitle();
                                            texts = {s->labSecurity->text(), s->labUser->text(),
                                                     s->labPassword->text(), s->labCaFile->text(),
                                                     s->btnOk->text(), s->btnCancel->text()};
                                            for (int i = 0; i < s->cmbSecurity->count(); ++i)
                                                modes << s->cmbSecurity->itemText(i);
                                            focused = s->focusWidget() ? s->focusWidget()->objectName() : QString();
                                            chain = focusChain(s, s->cmbSecurity);
                                            // QVERIFY leaves only the inner callback when it
                                            // fails, but the failure is recorded for the test all
                                            // the same.
                                            QVERIFY(s->txtPassword->echoMode() == QLineEdit::Password);
                                        });
                                }));
    QCOMPARE(buttonText, QStringLiteral("Security..."));
    QCOMPARE(title, QStringLiteral("Mail Security"));
    QCOMPARE(texts, (QStringList{"Security :", "User :", "Password :", "CA File :", "OK", "Cancel"}));
    // Names and order both count: fillMailSecurity and the data tables choose the mode by its
    // index.
    QCOMPARE(modes, (QStringList{"None", "STARTTLS", "TLS"}));
    QCOMPARE(focused, QStringLiteral("cmbSecurity"));
    QCOMPARE(chain, (QStringList{"cmbSecurity", "txtUser", "txtPassword", "txtCaFile", "btnOk", "btnCancel"}));
}

void TestSettingsDialogs::mailSecurityOk_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("caFile"); // CA: the test authority's file
    QTest::addColumn<QString>("message"); // null: accepted
    QTest::addColumn<QString>("storedMode");

    // No security is stored as an empty value, not as a word. That is also why the settings file
    // then has no element for it.
    QTest::newRow("defaults") << 0 << "" << "" << "" << QString() << "";
    // The user name is trimmed, while the password is kept exactly as typed, since blanks may
    // belong to it.
    QTest::newRow("STARTTLS with login") << 1 << " alerts@example.test " << kSmtpPassword << "CA" << QString()
                                         << "starttls";
    QTest::newRow("TLS without login") << 2 << "" << "" << "" << QString() << "tls";
    // A login without encryption would send the password readable over the network, so it is
    // refused before anything is stored.
    QTest::newRow("login without TLS") << 0 << "alerts@example.test" << kSmtpPassword << ""
                                       << "Please choose STARTTLS or TLS for a login." << QString();
    // Nothing was saved earlier in this test, so the empty field really means no password. With a
    // held password an empty field is accepted, see mailSecurityKeptUntilOk.
    QTest::newRow("login without password") << 1 << "alerts@example.test" << "" << ""
                                            << "Please insert password." << QString();
    // Whether the file exists is checked at OK, so a mistyped path comes up here and not when the
    // first alert has to be sent.
    QTest::newRow("CA file missing") << 1 << "" << "" << "/nonexistent/ca.pem"
                                     << "Please insert an existing CA file." << QString();
}

void TestSettingsDialogs::mailSecurityOk()
{
    QFETCH(int, mode);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, caFile);
    QFETCH(QString, message);
    QFETCH(QString, storedMode);
    // The replacement is case-sensitive, so the token "CA" becomes the real path while
    // "/nonexistent/ca.pem" stays as it is.
    caFile.replace("CA", m_ca.ca());

    WorkDir dir;
    Console c;
    bool securityOpenAfterOk = false;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    // After a refusal the security values have not been taken
                                    // over. The mail dialog's OK then passes, because its own box
                                    // is not ticked, and shows that they do not slip in with it.
                                    fillMailSecurity(d, mode, user, password, caFile, &securityOpenAfterOk);
                                    QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                }));
    const Xelo::GUIConf conf;
    if (!message.isNull()) {
        QCOMPARE(c.boxes->texts(), QStringList{message});
        QCOMPARE(c.boxes->boxes.front().kind, BoxRequest::Kind::Error);
        QCOMPARE(c.boxes->boxes.front().caption, QStringLiteral("ERROR"));
        QVERIFY(securityOpenAfterOk);
        // The mail dialog's OK stored its own fields and the unchanged security.
        QVERIFY(conf.smtpSecurity().isEmpty());
        QVERIFY(conf.smtpUser().isEmpty());
        // The credential store is looked at as well: a refused password must not have been saved
        // there ahead of the settings.
        QVERIFY(c.store->others.isEmpty());
        return;
    }
    QCOMPARE(c.boxes->boxes.size(), size_t(0));
    QVERIFY(!securityOpenAfterOk);
    QCOMPARE(conf.smtpSecurity(), storedMode);
    QCOMPARE(conf.smtpUser(), user.trimmed());
    QCOMPARE(conf.smtpCaFile(), caFile);
    // The password has two homes, the settings in memory for this session and the credential store
    // for the next start. In the rows without one, both give an empty text.
    QCOMPARE(conf.smtpPassword(), password);
    QCOMPARE(c.store->others.value(XeloForm::CredentialStore::kSmtpPasswordKey), password);

    // The file holds the settings, never the password; a fresh dialog never shows it.
    c->XeloGUI_Closeing();
    const QByteArray file = readFile("xeloguiconf.xml");
    // The shared prefix of the test secrets is enough to find any of them in the file.
    QVERIFY(!file.contains("pw-"));
    // The element appears only when a mode is set, so a console without mail security writes the
    // file as if the setting did not exist.
    QCOMPARE(file.contains("<SMTP_SECURITY>"), !storedMode.isEmpty());
    QString shownPassword, placeholder;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    withModal<MailSecurityForm>(
                                        [&] { QTest::mouseClick(d->btnSecurity, Qt::LeftButton); },
                                        [&](MailSecurityForm *s) {
                                            shownPassword = s->txtPassword->text();
                                            placeholder = s->txtPassword->placeholderText();
                                        });
                                }));
    QCOMPARE(shownPassword, QString());
    // The field stays empty and the placeholder alone tells the operator that a password is held.
    QCOMPARE(placeholder, password.isEmpty() ? QString() : QStringLiteral("(saved)"));
}

// The security dialog hands its values only to the mail dialog. They reach the settings and the
// store with the mail dialog's own OK, so three rounds are played: cancelled, stored without a
// store at hand, and reopened without a change.
void TestSettingsDialogs::mailSecurityKeptUntilOk()
{
    WorkDir dir;
    Console c;
    // Security accepted, then the mail dialog cancelled: nothing is stored.
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    fillMailSecurity(d, 1, kSmtpUser, kSmtpPassword, QString());
                                    QTest::mouseClick(d->button2, Qt::LeftButton);
                                }));
    QVERIFY(Xelo::GUIConf().smtpSecurity().isNull());
    QVERIFY(Xelo::GUIConf().smtpPassword().isNull());
    // The number of writes is checked, not just the content, so a password that was saved and
    // removed again would be found too.
    QCOMPARE(c.store->writes, 0);

    // No credential store: the password is kept for the session, and the operator is told.
    c.store->available = false;
    // The same input as before, this time with OK, so the difference between the rounds comes from
    // the button and from the missing store.
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    fillMailSecurity(d, 1, kSmtpUser, kSmtpPassword, QString());
                                    QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                }));
    // The save failed, yet the settings in memory have the password, so mails with a login work
    // until the console closes.
    QCOMPARE(Xelo::GUIConf().smtpPassword(), kSmtpPassword);
    QCOMPARE(c.boxes->texts(),
             QStringList{"No credential store is available, so the SMTP password cannot be saved. "
                         "It is used until the console closes."});
    QCOMPARE(c.boxes->boxes.front().kind, BoxRequest::Kind::Warning);
    QCOMPARE(c.boxes->boxes.front().caption, QStringLiteral("Mail Security"));
    // Reopened and left as it is, the held password stays without another save.
    const int writes = c.store->writes;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    // The empty password stands for "unchanged", since the dialog
                                    // never shows the held one. Taking it literally would wipe the
                                    // password each time somebody opens and confirms the dialog.
                                    fillMailSecurity(d, 1, kSmtpUser, QString(), QString());
                                    QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                }));
    QCOMPARE(Xelo::GUIConf().smtpPassword(), kSmtpPassword);
    // The store is still unavailable, so another try would have brought up the warning again.
    // Unchanged counts show that none was made.
    QCOMPARE(c.store->writes, writes);
}

void TestSettingsDialogs::mailSecurityTest_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("authOffered");
    QTest::addColumn<QString>("message");
    QTest::newRow("sent") << kSmtpPassword << true << true << "Test mail sent.";
    // Carries the same prefix but is not what the server was started with, so TLS succeeds and
    // only the login fails.
    QTest::newRow("wrong password") << "pw-wrong-9" << true << true
                                    << "Test mail failed: the SMTP server refused the login.";
    // The same server and password as in the first row. What differs is the CA file: without it
    // the test authority's certificate cannot be verified, and the login is not reached.
    QTest::newRow("untrusted certificate")
        << kSmtpPassword << false << true
        << "Test mail failed: TLS with the SMTP server could not be set up or its certificate was not verified.";
    // The login is not skipped: the box names the login, the mail stays unsent.
    QTest::newRow("no AUTH offered") << kSmtpPassword << true << false
                                     << "Test mail failed: the SMTP server refused the login.";
}

void TestSettingsDialogs::mailSecurityTest()
{
    QFETCH(QString, password);
    QFETCH(bool, trustCa);
    QFETCH(bool, authOffered);
    QFETCH(QString, message);
    WorkDir dir;
    Console c;
    // Both servers demand STARTTLS; the second one offers no login after it.
    SecureSmtpServer &server = authOffered ? m_secureSmtp : m_noAuthSmtp;
    const qsizetype before = server.delivered().size();
    DebugCapture log;
    QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                [&](MailForm *d) {
                                    fillMail(d, true, "127.0.0.1", QString::number(server.port()),
                                             "xelo@example.test", "ops@example.test");
                                    // The security values are confirmed in their own dialog but
                                    // not stored yet. The test button has to use them as they are
                                    // pending in the mail dialog, otherwise this strict server
                                    // would refuse the mail.
                                    fillMailSecurity(d, 1, kSmtpUser, password, trustCa ? m_ca.ca() : QString());
                                    QTest::mouseClick(d->btnSendTest, Qt::LeftButton);
                                    QTest::mouseClick(d->button2, Qt::LeftButton);
                                }));
    QCOMPARE(c.boxes->texts().size(), 1);
    QCOMPARE(c.boxes->texts().front().section('\n', 0, 0), message);
    // Derived from the expected message, so a row cannot ask for a success text and no delivery at
    // the same time.
    const bool sent = message == QLatin1String("Test mail sent.");
    QCOMPARE(c.boxes->boxes.front().caption, sent ? QStringLiteral("Information") : QStringLiteral("ERROR"));
    if (!authOffered)
        QCOMPARE(c.boxes->texts().front().section('\n', 1),
                 QStringLiteral("Login failed: the SMTP server offers no login (AUTH) after TLS, so the mail was "
                                "not sent."));
    if (sent)
        QTRY_COMPARE(server.delivered().size(), before + 1);
    else
        QCOMPARE(server.delivered().size(), before);
    // The test stores nothing, and the password shows nowhere.
    QVERIFY(Xelo::GUIConf().smtpPassword().isNull());
    QVERIFY(c.store->others.isEmpty());
    // Holds for the wrong password too: what was typed must not turn up in the log, even when the
    // login fails.
    QVERIFY(!log.text().contains(password));
    QVERIFY(!c.boxes->texts().front().contains(password));
    QCOMPARE(filesHolding(QDir::currentPath(), {password.toUtf8()}), QStringList());
    // An SMTP login carries its credentials in Base64, so the server's folder is searched for that
    // form as well as for the plain one.
    QCOMPARE(filesHolding(server.folder(), {password.toUtf8(), password.toUtf8().toBase64()}), QStringList());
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
                                    // The walk starts at the tick box, which also has the focus
                                    // when the dialog opens. The security button comes last, as in
                                    // the mail dialog.
                                    chain = focusChain(d, d->chkEnSnmp);
                                }));
    QCOMPARE(title, QStringLiteral("SNMP"));
    QCOMPARE(size, QSize(276, 137));
    QVERIFY(resizable);
    QCOMPARE(texts, (QStringList{"Enable SNMP Notification", "Recviver IP:", "Send Test Message", "OK", "Cancel"}));
    QCOMPARE(focused, QStringLiteral("chkEnSnmp"));
    QCOMPARE(chain, (QStringList{"chkEnSnmp", "txtRecvIp", "btnSendTest", "btnOk", "btnCancel", "btnSecurity"}));
}

void TestSettingsDialogs::snmpOk_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message"); // null: accepted
    QTest::addColumn<QString>("storedIp");

    // An empty address is acceptable while the notification is off, and it is stored as empty.
    QTest::newRow("box cleared, field empty") << false << "" << QString() << "";
    // The address is trimmed before the check, so blanks alone count as missing.
    QTest::newRow("ticked, only spaces") << true << "   " << "Please input receiver IP." << QString();
    QTest::newRow("ticked, spaces around") << true << "  127.0.0.9 " << QString() << "127.0.0.9";
    QTest::newRow("box cleared, address") << false << "127.0.0.9" << QString() << "127.0.0.9";
    // Any text that is not blank is taken, inner blanks included. That it is no address shows only
    // when a trap is sent, see snmpSendTest.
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
                                    // Typing adds to what is there; the field was found empty just
                                    // before, so nothing has to be cleared.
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
        // Tells an empty address that was stored from one that was not, which matters for the
        // first row.
        QVERIFY(!conf.snmpRecvIp().isNull());
        // Read before any close, so the element must come from OK itself.
        QVERIFY(readFile("xeloguiconf.xml").contains(
            checked ? "<ENABLED_SNMP>true</ENABLED_SNMP>" : "<ENABLED_SNMP>false</ENABLED_SNMP>"));
        QVERIFY(writtenAsTheCloseWrites(c));
    } else {
        QCOMPARE(c.boxes->texts(), QStringList{message});
        QCOMPARE(c.boxes->boxes.front().kind, BoxRequest::Kind::Error);
        QCOMPARE(c.boxes->boxes.front().caption, QStringLiteral("ERROR"));
        QVERIFY(openAfterOk);
        // Null, not empty: after a refusal neither the tick nor the address may have been stored.
        QVERIFY(conf.enSnmp().isNull());
        QVERIFY(conf.snmpRecvIp().isNull());
        QVERIFY(!QFile::exists("xeloguiconf.xml"));
    }
}

void TestSettingsDialogs::snmpCancelAndFreshDialog()
{
    WorkDir dir;
    Console c;
    // Made before the dialog and read again after it. GUIConf objects share their values, so a
    // change by the dialog would be visible through it.
    Xelo::GUIConf conf;
    conf.setEnSnmp("true");
    conf.setSnmpRecvIp("127.0.0.9");
    QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                [&](SNMPForm *d) {
                                    d->chkEnSnmp->setChecked(false);
                                    d->txtRecvIp->setText("127.0.0.8");
                                    // Both values were changed, so Cancel has two chances to let
                                    // one through.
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

    // An address is needed with the tick set or cleared: unlike OK, the test button always has
    // something to send.
    QTest::newRow("empty, box cleared") << false << "" << "Please input receiver IP." << "ERROR" << false;
    QTest::newRow("spaces, ticked") << true << "   " << "Please input receiver IP." << "ERROR" << false;
    // Shows two rules at once: the address is trimmed before use, and the notification need not be
    // enabled for a test.
    QTest::newRow("receiver, box cleared") << false << " 127.0.0.1 " << "SNMP trap sent." << "Information" << true;
    // This text passes the check for an empty field and fails only in the send, so the error box
    // has a different wording.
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
    // Traps normally go to port 162, which an ordinary user cannot bind. The option points the
    // console at the receiver started for this class.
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
    // The line is logged when the send begins, so it is expected for the bad address too, but not
    // for an empty field.
    QCOMPARE(log.lines().contains("SNMP startup success!"), !typed.trimmed().isEmpty());
    // The send runs under the wait cursor; a refused input never gets that far.
    const bool sent = !typed.trimmed().isEmpty();
    // The recorded value is the cursor at the moment the box came up, -1 for none. The wait cursor
    // shows that the box was raised from within the send.
    QCOMPARE(c.boxes->cursors.front(), sent ? int(Qt::WaitCursor) : -1);
    // The override has to be gone again by the end, or the whole application would keep the wait
    // cursor.
    QVERIFY(!QApplication::overrideCursor());
    if (trap) {
        // The trap travels over UDP and is printed by another process, so its line is waited for.
        // Earlier rows have left their own lines, hence the count from before.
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
    // Four dialogs with three keys each give twelve rows. Return and the keypad's Enter are
    // different keys in Qt, so each is tried; the typed text is a value its dialog accepts.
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
    // The list starts with an address other than the one typed, so finding the typed one later
    // proves that the add dialog wrote it.
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    Console c;
    // With the timers stopped no refresh or poll can run in the dialog's event loop and bring up a
    // box that this test would count.
    c->MonTimer->stop();
    c->UpGridTimer->stop();
    QAction *menu = dialog == "add" ? c->addIPToolStripMenuItem
                    : dialog == "password" ? c->cliPasswordToolStripMenuItem
                    : dialog == "mail" ? c->mailToolStripMenuItem
                                       : c->sNMPToolStripMenuItem;
    // Neither Accepted nor Rejected, so a dialog that never finishes fails the comparison in both
    // directions.
    int result = -1;
    QVERIFY(withModal<QDialog>([&] { menu->trigger(); },
                               [&](QDialog *d) {
                                   // Found by object name through the base class, which lets one
                                   // body serve four different dialogs.
                                   auto *edit = d->findChild<QLineEdit *>(field);
                                   QVERIFY(edit);
                                   edit->setFocus();
                                   QTest::keyClicks(edit, typed);
                                   // Connected before the key is sent, because the key closes the
                                   // dialog and the signal would be missed afterwards.
                                   QObject::connect(d, &QDialog::finished, [&](int r) { result = r; });
                                   QTest::keyClick(edit, Qt::Key(key));
                               }));
    const bool accepted = key != Qt::Key_Escape;
    QCOMPARE(result, accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    const Xelo::GUIConf conf;
    // Each dialog keeps its value in a different place: the address list file, the credential
    // store, or the settings.
    const QString stored = dialog == "add" ? QString::fromLatin1(readFile("IPList.txt"))
                           : dialog == "password" ? c.store->stored.value_or(QString())
                           : dialog == "mail" ? conf.smtpIp()
                                              : conf.snmpRecvIp();
    // Contains, not equals, because the address list still has its first entry. After Escape the
    // text must be nowhere in the value.
    QCOMPARE(stored.contains(typed), accepted);
    // The mail and SNMP boxes are not ticked, so one filled field is enough and no message about
    // the others may appear.
    QVERIFY(c.boxes->boxes.empty());
}

void TestSettingsDialogs::securityEnterAcceptsEscapeCancels_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<int>("key");
    // Two dialogs with three keys each, six rows. They stand apart from the test above because
    // these dialogs open from another dialog and not from the menu.
    for (const QString dialog : {"mail", "snmp"}) {
        QTest::newRow(qPrintable(dialog + " security Enter")) << dialog << int(Qt::Key_Return);
        QTest::newRow(qPrintable(dialog + " security keypad Enter")) << dialog << int(Qt::Key_Enter);
        QTest::newRow(qPrintable(dialog + " security Escape")) << dialog << int(Qt::Key_Escape);
    }
}

// The security dialogs as the others: Enter in the user field presses OK,
// Escape cancels; the settings dialog's own OK then stores what was accepted.
void TestSettingsDialogs::securityEnterAcceptsEscapeCancels()
{
    QFETCH(QString, dialog);
    QFETCH(int, key);
    WorkDir dir;
    Console c;
    c->MonTimer->stop();
    c->UpGridTimer->stop();
    int result = -1;
    const QString user = dialog == "mail" ? kSmtpUser : QStringLiteral("xelo-traps");
    // Shared by both branches and called last in each: the user name is the final missing value,
    // and the key press ends the dialog.
    const auto press = [&](QDialog *s, QLineEdit *field) {
        field->setFocus();
        QTest::keyClicks(field, user);
        QObject::connect(s, &QDialog::finished, [&](int r) { result = r; });
        QTest::keyClick(field, Qt::Key(key));
    };
    if (dialog == "mail") {
        QVERIFY(withModal<MailForm>([&] { c->mailToolStripMenuItem->trigger(); },
                                    [&](MailForm *d) {
                                        withModal<MailSecurityForm>(
                                            [&] { QTest::mouseClick(d->btnSecurity, Qt::LeftButton); },
                                            [&](MailSecurityForm *s) {
                                                // Mode and password are set before the key press,
                                                // because a login without either is refused with a
                                                // box and Enter would then not close the dialog.
                                                s->cmbSecurity->setCurrentIndex(1);
                                                s->txtPassword->setText(kSmtpPassword);
                                                press(s, s->txtUser);
                                            });
                                        // Pressed after Escape as well. The settings dialog is
                                        // accepted then, but it must not store the user name typed
                                        // into the cancelled one.
                                        QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                    }));
    } else {
        QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                    [&](SNMPForm *d) {
                                        withModal<SnmpSecurityForm>(
                                            [&] { QTest::mouseClick(d->btnSecurity, Qt::LeftButton); },
                                            [&](SnmpSecurityForm *s) {
                                                // SNMPv3 at its default level needs both keys, so
                                                // they are in place before Enter; otherwise the
                                                // dialog would refuse and stay open.
                                                s->cmbVersion->setCurrentIndex(1);
                                                s->txtAuthKey->setText(kAuthKey);
                                                s->txtPrivKey->setText(kPrivKey);
                                                press(s, s->txtUser);
                                            });
                                        QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                    }));
    }
    const bool accepted = key != Qt::Key_Escape;
    QCOMPARE(result, accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    const Xelo::GUIConf conf;
    // After Escape the setting is null, which QCOMPARE takes as equal to the empty string expected
    // here.
    QCOMPARE(dialog == "mail" ? conf.smtpUser() : conf.snmpUser(), accepted ? user : QString());
    QVERIFY(c.boxes->boxes.empty());
}

void TestSettingsDialogs::snmpSecurityLayout()
{
    WorkDir dir;
    Console c;
    QString title, buttonText, focused, engineV2, engineV3;
    QStringList texts, chain;
    // Both start as the opposite of what is expected, so the checks fail if the callback did not
    // run.
    bool readOnly = false, privEnabled = true;
    QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                [&](SNMPForm *d) {
                                    buttonText = d->btnSecurity->text();
                                    withModal<SnmpSecurityForm>(
                                        [&] { QTest::mouseClick(d->btnSecurity, Qt::LeftButton); },
                                        [&](SnmpSecurityForm *s) {
                                            title = s->windowTitle();
                                            texts = {s->labVersion->text(), s->labUser->text(), s->labLevel->text(),
                                                     s->labAuth->text(),    s->labAuthKey->text(),
                                                     s->labPrivKey->text(), s->labEngineId->text(),
                                                     s->btnOk->text(),      s->btnCancel->text()};
                                            // The entries follow the labels in one list: versions,
                                            // then levels, then authentication methods. Other
                                            // tests choose them by these positions.
                                            for (QComboBox *b : {s->cmbVersion, s->cmbLevel, s->cmbAuth})
                                                for (int i = 0; i < b->count(); ++i)
                                                    texts << b->itemText(i);
                                            focused = s->focusWidget() ? s->focusWidget()->objectName() : QString();
                                            // Taken before and after the change of version,
                                            // because the engine ID appears with the choice of
                                            // SNMPv3, without any OK.
                                            engineV2 = s->txtEngineId->text();
                                            s->cmbVersion->setCurrentIndex(1);
                                            engineV3 = s->txtEngineId->text();
                                            readOnly = s->txtEngineId->isReadOnly();
                                            // authNoPriv encrypts nothing, so its privacy key
                                            // field must be disabled; the tab chain read
                                            // afterwards still includes that field.
                                            s->cmbLevel->setCurrentIndex(1);
                                            privEnabled = s->txtPrivKey->isEnabled();
                                            chain = focusChain(s, s->cmbVersion);
                                        });
                                }));
    QCOMPARE(buttonText, QStringLiteral("Security..."));
    QCOMPARE(title, QStringLiteral("SNMP Security"));
    QCOMPARE(texts, (QStringList{"Version :", "User :", "Security Level :", "Authentication :", "Auth Key :",
                                 "Privacy Key (AES) :", "Engine ID :", "OK", "Cancel", "SNMPv2c", "SNMPv3",
                                 "authPriv", "authNoPriv", "SHA-256", "SHA-1"}));
    QCOMPARE(focused, QStringLiteral("cmbVersion"));
    // No engine ID for SNMPv2c; choosing SNMPv3 shows the one it will have.
    QCOMPARE(engineV2, QString());
    // After "0x" come ten fixed digits and 24 more, 34 in all or 17 bytes, in capital letters. The
    // last 24 are left open, since they are made for each installation.
    QVERIFY2(QRegularExpression("^0x80001F8805[0-9A-F]{24}$").match(engineV3).hasMatch(), qPrintable(engineV3));
    QVERIFY(readOnly);
    QVERIFY(!privEnabled); // authNoPriv has no privacy key
    QCOMPARE(chain, (QStringList{"cmbVersion", "txtUser", "cmbLevel", "cmbAuth", "txtAuthKey", "txtPrivKey", "txtEngineId",
                                 "btnOk", "btnCancel"}));
    // Cancelled: nothing stored but the engine ID that was shown, which is in the file at once.
    QCOMPARE(QStringLiteral("0x") + Xelo::GUIConf().snmpEngineId(), engineV3);
    QVERIFY(Xelo::GUIConf().snmpVersion().isNull());
    // mid(2) cuts the "0x" off: the dialog shows it, while the settings and the file hold the
    // digits alone.
    QVERIFY(readFile("xeloguiconf.xml").contains("<SNMP_ENGINE_ID>" + engineV3.mid(2).toLatin1() + "</SNMP_ENGINE_ID>"));
}

void TestSettingsDialogs::snmpSecurityOk_data()
{
    QTest::addColumn<bool>("v3");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("authKey");
    QTest::addColumn<QString>("privKey");
    QTest::addColumn<QString>("message"); // null: accepted

    // Without SNMPv3 neither user nor keys are asked for.
    QTest::newRow("SNMPv2c") << false << "" << 0 << "" << "" << QString();
    QTest::newRow("authPriv") << true << " xelo-traps " << 0 << kAuthKey << kPrivKey << QString();
    // This level has no privacy, so an empty privacy key is in order; the last row shows the same
    // gap refused for authPriv.
    QTest::newRow("authNoPriv") << true << "xelo-traps" << 1 << kAuthKey << "" << QString();
    QTest::newRow("no user") << true << " " << 0 << kAuthKey << kPrivKey << "Please insert SNMPv3 user.";
    // Seven characters, one below the minimum of eight that SNMPv3 sets for such keys, so the
    // limit itself is tested.
    QTest::newRow("short authentication key") << true << "xelo-traps" << 0 << "1234567" << kPrivKey
                                              << "Please insert an authentication key of at least 8 characters.";
    QTest::newRow("no privacy key") << true << "xelo-traps" << 0 << kAuthKey << ""
                                    << "Please insert a privacy key of at least 8 characters.";
}

void TestSettingsDialogs::snmpSecurityOk()
{
    QFETCH(bool, v3);
    QFETCH(QString, user);
    QFETCH(int, level);
    QFETCH(QString, authKey);
    QFETCH(QString, privKey);
    QFETCH(QString, message);
    WorkDir dir;
    Console c;
    QString shownEngine;
    bool stillOpen = false;
    QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                [&](SNMPForm *d) {
                                    // Authentication index 0, which the checks below expect to be
                                    // stored as SHA-256.
                                    fillSnmpSecurity(d, v3, user, level, 0, authKey, privKey, &shownEngine,
                                                     &stillOpen);
                                    QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                }));
    const Xelo::GUIConf conf;
    if (!message.isNull()) {
        QCOMPARE(c.boxes->texts(), QStringList{message});
        QCOMPARE(c.boxes->boxes.front().caption, QStringLiteral("ERROR"));
        QVERIFY(stillOpen);
        // The SNMP dialog's own OK was pressed after the refusal, so this also shows that it does
        // not take over values from the security dialog that were never accepted.
        QVERIFY(conf.snmpVersion().isEmpty());
        // The engine ID shown is kept, nothing else.
        QCOMPARE(QStringLiteral("0x") + conf.snmpEngineId(), shownEngine);
        QVERIFY(c.store->others.isEmpty());
        return;
    }
    QCOMPARE(c.boxes->boxes.size(), size_t(0));
    // The close writes the file once more, so the checks below cover what the console leaves
    // behind and not only what OK wrote.
    c->XeloGUI_Closeing();
    const QByteArray file = readFile("xeloguiconf.xml");
    QVERIFY(!file.contains("pw-"));
    if (!v3) {
        // Version 2c is kept as an empty value, the counterpart of an empty mail security mode.
        QVERIFY(conf.snmpVersion().isEmpty());
        QVERIFY(conf.snmpEngineId().isEmpty());
        // SNMPv2c as today: not one new element in the file.
        QVERIFY(!file.contains("<SNMP_"
                               "VERSION") && !file.contains("SNMP_ENGINE_ID") && !file.contains("SNMP_USER"));
        return;
    }
    QCOMPARE(conf.snmpVersion(), QStringLiteral("3"));
    QCOMPARE(conf.snmpUser(), user.trimmed());
    // The settings hold the names of the choices, not their list positions, so reordering a list
    // would not change what an existing file means.
    QCOMPARE(conf.snmpSecurityLevel(), level == 0 ? QStringLiteral("authPriv") : QStringLiteral("authNoPriv"));
    QCOMPARE(conf.snmpAuthProtocol(), QStringLiteral("SHA-256"));
    QCOMPARE(QStringLiteral("0x") + conf.snmpEngineId(), shownEngine);
    // The key is in memory for the running session and in the credential store for the next start;
    // the file was shown above to have neither.
    QCOMPARE(conf.snmpAuthKey(), authKey);
    QCOMPARE(c.store->others.value(XeloForm::CredentialStore::kSnmpAuthKeyKey), authKey);
    // For authNoPriv no privacy key was typed, and a missing entry reads as an empty string, so
    // one line covers both levels.
    QCOMPARE(c.store->others.value(XeloForm::CredentialStore::kSnmpPrivKeyKey), privKey);
    QVERIFY(file.contains("<SNMP_ENGINE_ID>" + conf.snmpEngineId().toLatin1() + "</SNMP_ENGINE_ID>"));

    // The engine ID stays; the keys are never shown again.
    QString engineAgain, keyShown, placeholder;
    QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                [&](SNMPForm *d) {
                                    withModal<SnmpSecurityForm>(
                                        [&] { QTest::mouseClick(d->btnSecurity, Qt::LeftButton); },
                                        [&](SnmpSecurityForm *s) {
                                            engineAgain = s->txtEngineId->text();
                                            keyShown = s->txtAuthKey->text();
                                            placeholder = s->txtAuthKey->placeholderText();
                                        });
                                }));
    // An engine ID has to stay the same across openings: receivers tie the user's keys to it and
    // would reject traps sent under a new one.
    QCOMPARE(engineAgain, shownEngine);
    QCOMPARE(keyShown, QString());
    QCOMPARE(placeholder, QStringLiteral("(saved)"));
}

void TestSettingsDialogs::snmpSecurityTestTrap_data()
{
    QTest::addColumn<QString>("authKey");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("received");
    QTest::newRow("accepted") << kAuthKey << "SNMP trap sent." << true;
    // The message is the same as for the right key; only the received column differs.
    QTest::newRow("wrong key") << "pw-Wrong-777" << "SNMP trap sent." << false;
}

void TestSettingsDialogs::snmpSecurityTestTrap()
{
    QFETCH(QString, authKey);
    QFETCH(QString, message);
    QFETCH(bool, received);
    WorkDir dir;
    // A receiver of its own for each row, because SNMPv3 needs a user with keys set up in it,
    // which the shared one does not have.
    TrapReceiver trapd;
    // In SNMPv3 the sender of a trap supplies the engine ID, and the receiver looks the user up
    // under it. The user is therefore created for one fixed ID.
    QVERIFY(trapd.start({}, {QStringLiteral("-e 0x80001F8805A1A2A3A4A5A6A7A8A9AAABAC xelo-traps SHA-256 %1 AES %2")
                                 .arg(kAuthKey, kPrivKey)}));
    Console c([&](XeloForm::Form1Options &o) { o.trapPort = trapd.port(); });
    // Set before the dialog opens, so that the dialog keeps this ID. With one of its own making,
    // the receiver would know no such user and even the right key would fail.
    Xelo::GUIConf().setSnmpEngineId("80001F8805A1A2A3A4A5A6A7A8A9AAABAC");
    QVERIFY(withModal<SNMPForm>([&] { c->sNMPToolStripMenuItem->trigger(); },
                                [&](SNMPForm *d) {
                                    QTest::keyClicks(d->txtRecvIp, "127.0.0.1");
                                    // Confirmed in the security dialog but not stored, so the test
                                    // button has to send with the pending values.
                                    fillSnmpSecurity(d, true, "xelo-traps", 0, 0, authKey, kPrivKey);
                                    QTest::mouseClick(d->btnSendTest, Qt::LeftButton);
                                    // A correct marker trap after it: the receiver logs in order.
                                    Xelo::SendSnmp("127.0.0.1", "marker",
                                                   Xelo::TrapSecurity::from(
                                                       {"3", "xelo-traps", "authPriv", "SHA-256",
                                                        Xelo::GUIConf().snmpEngineId(), kAuthKey, kPrivKey},
                                                       QString()),
                                                   trapd.port());
                                    QTest::mouseClick(d->btnCancel, Qt::LeftButton);
                                }));
    // A trap has no answer: the box says it went out; only the receiver knows the key was wrong.
    QCOMPARE(c.boxes->texts(), QStringList{message});
    // The marker counts in both rows. It was sent last, so once it is there the first trap has
    // been dealt with: two entries mean that it was accepted, one that it was dropped. No fixed
    // waiting time is needed.
    QTRY_COMPARE_WITH_TIMEOUT(trapd.count(), received ? 2 : 1, 10000);
    // Stopped before the traps are read, so the list can no longer grow between the checks.
    trapd.stop();
    const QList<TrapReceiver::Trap> traps = trapd.traps();
    QCOMPARE(traps.size(), received ? 2 : 1);
    if (received) {
        // The header names version and user, which proves that the trap really went out as SNMPv3
        // and did not fall back to a community.
        QVERIFY(traps[0].header.startsWith("TRAP2, SNMP v3, user xelo-traps"));
        QCOMPARE(TrapReceiver::octetsOf(traps[0].bindings.value(2)), QByteArray("SNMP trap test, send by XeloGUI."));
    }
    // For the wrong key this is also the first entry: the single trap received is the marker and
    // not the one under test.
    QCOMPARE(TrapReceiver::octetsOf(traps.last().bindings.value(2)), QByteArray("marker"));
    // The test stores nothing.
    QVERIFY(Xelo::GUIConf().snmpVersion().isNull());
    QVERIFY(c.store->others.isEmpty());
}

void TestSettingsDialogs::secretsLoadedAtStart()
{
    WorkDir dir;
    // SNMPv3 with authPriv needs two keys and an SMTP user needs a password, so this file makes
    // the console ask for three secrets.
    QVERIFY(writeFile("xeloguiconf.xml", "<SETTING><SNMP><SNMP_VERSION>3</SNMP_VERSION>"
                                         "<SNMP_SECURITY_LEVEL>authPriv</SNMP_SECURITY_LEVEL></SNMP>"
                                         "<MAIL><SMTP_USER>alerts@example.test</SMTP_USER></MAIL></SETTING>"));
    auto store = std::make_shared<XeloForm::MemoryCredentialStore>();
    store->others.insert(XeloForm::CredentialStore::kSmtpPasswordKey, kSmtpPassword);
    // The privacy key is left out on purpose of the check below: two secrets are found and the
    // third is reported as not set.
    store->others.insert(XeloForm::CredentialStore::kSnmpAuthKeyKey, kAuthKey);
    // Started before the Console, because the secrets are loaded while it is being built.
    DebugCapture log;
    Console c([&](XeloForm::Form1Options &o) { o.credentials = store; });
    const Xelo::GUIConf conf;
    QCOMPARE(conf.smtpPassword(), kSmtpPassword);
    QCOMPARE(conf.snmpAuthKey(), kAuthKey);
    // A missing secret stays null and does not stop the start; the log names the setting that
    // lacks it.
    QVERIFY(conf.snmpPrivKey().isNull());
    QVERIFY(log.lines().contains("snmpPrivKey not set in the credential store"));
    // The log may name settings but must not hold their values, not even for secrets that loaded
    // without trouble.
    for (const QString &secret : {kSmtpPassword, kAuthKey})
        QVERIFY(!log.text().contains(secret));

    // Settings that use no secret ask the store for none.
    resetProcessState();
    // A new, empty directory without a settings file, so the second console starts with neither an
    // SMTP user nor SNMPv3.
    WorkDir plain;
    auto quiet = std::make_shared<XeloForm::MemoryCredentialStore>();
    // The same secrets are on offer as before. That they stay unread must therefore come from the
    // settings and not from an empty store.
    quiet->others = store->others;
    DebugCapture log2;
    Console c2([&](XeloForm::Form1Options &o) { o.credentials = quiet; });
    QVERIFY(Xelo::GUIConf().smtpPassword().isNull());
    QVERIFY(Xelo::GUIConf().snmpAuthKey().isNull());
    QCOMPARE(log2.lines().filter("credential store").size(), 1); // the CLI password's line only
}

QTEST_MAIN(TestSettingsDialogs)
#include "tst_settingsdialogs.moc"
