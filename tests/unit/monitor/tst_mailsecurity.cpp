// Mail over STARTTLS and implicit TLS with a login, against aiosmtpd on
// loopback with a certificate authority the test makes: what is delivered,
// which step a failure names, and that nothing secret goes out in clear or
// lands in a file or the debug output.
#include "config/guiconf.h"
#include "debugcapture.h"
#include "monitor/mail.h"
#include "securesmtp.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace Xelo;
using Failure = MailResult::Failure;

namespace {

const QString kUser = QStringLiteral("alerts@example.test");
// The tests search wire bytes, files and debug output for this value, so it has to be one that
// does not turn up there by chance.
const QString kPassword = QStringLiteral("pw-Smtp-7Kq2x9");
const QString kFrom = QStringLiteral("xelo@example.test");
const QString kTo = QStringLiteral("ops@example.test");

// The password as it could appear on the wire or in a file: itself, and
// inside the AUTH PLAIN and AUTH LOGIN encodings.
QList<QByteArray> passwordForms()
{
    const QByteArray pw = kPassword.toUtf8();
    // AUTH LOGIN sends the password in base64 by itself; AUTH PLAIN sends NUL, user, NUL, password
    // as one base64 text. The NULs are added as characters, because a "\0" literal would add
    // nothing.
    return {pw, pw.toBase64(), ('\0' + kUser.toUtf8() + '\0' + pw).toBase64()};
}

} // namespace

// Five servers are started once and shared, each offering security and login in its own way.
// init() makes them forget the bytes seen on the wire, but the delivered mails add up over the
// run, so the tests compare with a count taken before the send. Output gathers in m_log for one
// function and is kept for the last test.
class TestMailSecurity final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // Has to save the output here, because the next init() clears m_log.
    void cleanup() { m_allOutput += m_log.text(); }
    void cleanupTestCase();

    void modeTexts();
    void delivered_data();
    void delivered();
    void failures_data();
    void failures();
    void untrustedCertificateSendsNothingInClear();
    void certificateForAnotherNameRefused_data();
    void certificateForAnotherNameRefused();
    void starttlsNotOfferedIsNoFallback();
    void loginNeedsTls();
    void loginNotOffered_data();
    void loginNotOffered();
    void unreadableCaFile_data();
    void unreadableCaFile();
    void caFileSizeBound_data();
    void caFileSizeBound();
    void silentTlsServerTimesOut();
    void alertMailUsesStoredSecurity();
    // QtTest keeps to the order declared, so this must stay the last slot: a test added below it
    // would send without being searched.
    void secretsInNoFileOrOutput();

private:
    // Finds the server a data row names. A name not listed here gets the plain server, so a
    // misspelt row would test that one without saying so.
    SecureSmtpServer *server(const QString &name)
    {
        if (name == QLatin1String("starttls"))
            return &m_starttls;
        if (name == QLatin1String("smtps"))
            return &m_smtps;
        if (name == QLatin1String("starttls, no AUTH"))
            return &m_starttlsNoAuth;
        if (name == QLatin1String("smtps, no AUTH"))
            return &m_smtpsNoAuth;
        return &m_plain;
    }

    // Makes the certificate and key files the TLS servers are started with, and the CA file the
    // console is told to trust.
    TestAuthority m_ca;
    SecureSmtpServer m_starttls; // STARTTLS required, login required
    SecureSmtpServer m_smtps;    // implicit TLS, login required
    SecureSmtpServer m_plain;    // plain SMTP as today, no STARTTLS
    SecureSmtpServer m_starttlsNoAuth; // STARTTLS required, no AUTH offered
    SecureSmtpServer m_smtpsNoAuth;    // implicit TLS, no AUTH offered
    // Captures for as long as the test object lives; the tests take a reference to it, so what
    // they print also reaches m_allOutput.
    DebugCapture m_log; // the debug output of one test function
    QString m_allOutput; // and of all of them
};

void TestMailSecurity::initTestCase()
{
    // Comes first: the certificate and key files named in the options below must exist by then.
    QVERIFY2(m_ca.make(), "openssl (package openssl) must be installed");
    // "--requiretls" makes this a STARTTLS server, "--smtps" the next one a server that speaks TLS
    // from the start. The password is a parameter of its own and not among the options.
    QVERIFY(m_starttls.start({"--tlscert", m_ca.cert(), "--tlskey", m_ca.key(), "--requiretls", "--auth-user",
                              kUser},
                             kPassword));
    QVERIFY(m_smtps.start({"--tlscert", m_ca.cert(), "--tlskey", m_ca.key(), "--smtps", "--auth-user", kUser},
                          kPassword));
    QVERIFY(m_plain.start({}));
    // These two differ from the first two only in offering no login, so a different outcome comes
    // from that alone.
    QVERIFY(m_starttlsNoAuth.start({"--tlscert", m_ca.cert(), "--tlskey", m_ca.key(), "--requiretls", "--no-auth"}));
    QVERIFY(m_smtpsNoAuth.start({"--tlscert", m_ca.cert(), "--tlskey", m_ca.key(), "--smtps", "--no-auth"}));
}

void TestMailSecurity::init()
{
    GUIConf::resetToDefaults();
    // Shorter than the defaults, so a server that hangs fails its test within seconds. It also
    // undoes the still shorter limits of silentTlsServerTimesOut().
    SetSmtpTimeouts(5000, 15000);
    m_log.clear();
    // Several tests require an empty wire record, or look at its first bytes, and would otherwise
    // see the traffic of the test before.
    for (SecureSmtpServer *s : {&m_starttls, &m_smtps, &m_plain, &m_starttlsNoAuth, &m_smtpsNoAuth})
        s->forgetWire();
}

void TestMailSecurity::cleanupTestCase()
{
    SetSmtpTimeouts();
    for (SecureSmtpServer *s : {&m_starttls, &m_smtps, &m_plain, &m_starttlsNoAuth, &m_smtpsNoAuth})
        s->stop();
}

// Text and mode do not map one to one: an empty text and "none" both mean None, which is written
// back as an empty text. Matching is exact, so "TLS" is unknown; SendTestMail() refuses an unknown
// text as a wrong setting.
void TestMailSecurity::modeTexts()
{
    QCOMPARE(smtpSecurityFromText(QString()), SmtpSecurity::None);
    QCOMPARE(smtpSecurityFromText("none"), SmtpSecurity::None);
    QCOMPARE(smtpSecurityFromText("starttls"), SmtpSecurity::StartTls);
    QCOMPARE(smtpSecurityFromText("tls"), SmtpSecurity::Tls);
    QVERIFY(!smtpSecurityFromText("TLS"));
    QVERIFY(!smtpSecurityFromText("ssl"));
    // Each mode survives being written and read again, as happens when it is stored.
    for (SmtpSecurity m : {SmtpSecurity::None, SmtpSecurity::StartTls, SmtpSecurity::Tls})
        QCOMPARE(smtpSecurityFromText(smtpSecurityText(m)), m);
    QCOMPARE(smtpSecurityText(SmtpSecurity::None), QString()); // the default writes no element
}

void TestMailSecurity::delivered_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("login");
    QTest::newRow("STARTTLS required, login") << "starttls" << "starttls" << true;
    QTest::newRow("implicit TLS, login") << "smtps" << "tls" << true;
    QTest::newRow("plain as today") << "plain" << "" << false;
}

void TestMailSecurity::delivered()
{
    QFETCH(QString, serverName);
    QFETCH(QString, mode);
    QFETCH(bool, login);
    SecureSmtpServer *s = server(serverName);
    const qsizetype before = s->delivered().size();
    // The values are taken by position: mode, user, password, CA file. The plain row passes a CA
    // file too, and its mail still goes out in clear.
    MailSecurity security{mode, login ? kUser : QString(), login ? kPassword : QString(), m_ca.ca()};
    DebugCapture &capture = m_log;
    const MailResult r = SendTestMail("127.0.0.1", QString::number(s->port()), kFrom, kTo, security);
    QVERIFY2(r, qPrintable(r.message));
    QCOMPARE(capture.text(), QString());
    // The server is not bound to have recorded the mail by the time the send returns, so the count
    // is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(s->delivered().size(), before + 1, 10000);

    const QByteArray wire = s->wire();
    if (mode == QLatin1String("tls")) {
        QVERIFY(wire.startsWith('\x16')); // a TLS handshake from the first byte
    } else if (mode == QLatin1String("starttls")) {
        // In clear only the greeting's answer and the switch to TLS.
        QVERIFY2(QRegularExpression("^EHLO [^\r\n]+\r\nSTARTTLS\r\n$")
                     .match(QString::fromLatin1(s->clearPart())).hasMatch(),
                 s->clearPart().constData());
    } else {
        // Besides the plain mode this shows that the wire record does hold readable bytes, without
        // which the searches for the password would prove little.
        QVERIFY(wire.contains("MAIL FROM:<" + kFrom.toLatin1() + ">"));
    }
    for (const QByteArray &pw : passwordForms())
        QVERIFY(!wire.contains(pw));
}

void TestMailSecurity::failures_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<int>("failure");
    QTest::newRow("STARTTLS, wrong password") << "starttls" << "starttls" << kUser << "pw-wrong-1" << true
                                              << int(Failure::Login);
    QTest::newRow("TLS, wrong password") << "smtps" << "tls" << kUser << "pw-wrong-1" << true << int(Failure::Login);
    // An unknown user ends like a wrong password, so the result does not tell which of the two was
    // wrong.
    QTest::newRow("STARTTLS, unknown user") << "starttls" << "starttls" << "nobody" << kPassword << true
                                            << int(Failure::Login);
    // With no user set no login is tried, so it is the mail that the server turns down: Refused,
    // not Login.
    QTest::newRow("STARTTLS, no login where one is required") << "starttls" << "starttls" << "" << "" << true
                                                              << int(Failure::Refused);
    // With trustCa false the CA path is empty and only the system's store counts, which does not
    // hold the test authority.
    QTest::newRow("TLS, untrusted certificate") << "smtps" << "tls" << kUser << kPassword << false
                                                << int(Failure::Tls);
    // The server answers the TLS handshake with a plain text greeting, which fails as Tls and not
    // as Connection.
    QTest::newRow("TLS to a plain server") << "plain" << "tls" << "" << "" << true << int(Failure::Tls);
}

void TestMailSecurity::failures()
{
    QFETCH(QString, serverName);
    QFETCH(QString, mode);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, trustCa);
    QFETCH(int, failure);
    SecureSmtpServer *s = server(serverName);
    const qsizetype before = s->delivered().size();
    DebugCapture &capture = m_log;
    const MailResult r = SendTestMail("127.0.0.1", QString::number(s->port()), kFrom, kTo,
                                      {mode, user, password, trustCa ? m_ca.ca() : QString()});
    QCOMPARE(int(r.failure), failure);
    QVERIFY(!r.message.isEmpty());
    // The message is both returned and written to the debug output, once and with the same words.
    QCOMPARE(capture.lines(), QStringList{"Send test mail has error MSG:" + r.message});
    QCOMPARE(s->delivered().size(), before);
}

void TestMailSecurity::untrustedCertificateSendsNothingInClear()
{
    // The test authority is not in the system's store, and no CA file names it.
    const qsizetype before = m_starttls.delivered().size();
    const MailResult r = SendTestMail("127.0.0.1", QString::number(m_starttls.port()), kFrom, kTo,
                                      {"starttls", kUser, kPassword, QString()});
    QCOMPARE(r.failure, Failure::Tls);
    QVERIFY2(r.message.contains("certificate", Qt::CaseInsensitive), qPrintable(r.message));
    QCOMPARE(m_starttls.delivered().size(), before);
    // The handshake fails after the switch to TLS was asked for, so EHLO and STARTTLS are all that
    // may stand in clear. MAIL or AUTH here would mean the console went on without a verified
    // server.
    const QByteArray clear = m_starttls.clearPart();
    QVERIFY2(QRegularExpression("^EHLO [^\r\n]+\r\nSTARTTLS\r\n$").match(QString::fromLatin1(clear)).hasMatch(),
             clear.constData());
    for (const QByteArray &pw : passwordForms())
        QVERIFY(!m_starttls.wire().contains(pw));
}

void TestMailSecurity::certificateForAnotherNameRefused_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("san");
    QTest::newRow("implicit TLS, certificate for a host name") << "tls" << "DNS:other.example.test";
    QTest::newRow("STARTTLS, certificate for a host name") << "starttls" << "DNS:other.example.test";
    QTest::newRow("implicit TLS, certificate for another address") << "tls" << "IP:127.0.0.2";
}

// A certificate the trusted authority signed for another name than the one
// the console connects to is refused like an untrusted one: the host name
// is checked, not only the chain.
void TestMailSecurity::certificateForAnotherNameRefused()
{
    QFETCH(QString, mode);
    QFETCH(QString, san);
    // Static, so that it counts on over the rows: they get other1, other2 and other3, and none
    // overwrites the files of another in the shared folder.
    static int made = 0;
    const QString name = QStringLiteral("other%1").arg(++made);
    QVERIFY(m_ca.makeLeaf(name, san));
    // A server of its own for each row, since the certificate is given at the start. Having taken
    // no mail before, it can be checked for zero deliveries.
    SecureSmtpServer s;
    QStringList options{"--tlscert", m_ca.folder() + '/' + name + ".pem", "--tlskey", m_ca.folder() + '/' + name + ".key",
                        "--auth-user", kUser};
    options << (mode == "tls" ? "--smtps" : "--requiretls");
    QVERIFY(s.start(options, kPassword));
    // The authority that signed the certificate is trusted here, which leaves the name as the only
    // cause for the refusal.
    const MailResult r = SendTestMail("127.0.0.1", QString::number(s.port()), kFrom, kTo,
                                      {mode, kUser, kPassword, m_ca.ca()});
    QCOMPARE(r.failure, Failure::Tls);
    QVERIFY(!r.message.isEmpty());
    QCOMPARE(s.delivered().size(), 0);
    for (const QByteArray &pw : passwordForms())
        QVERIFY(!s.wire().contains(pw));
}

// The console asks for STARTTLS, finds it missing in the answer to EHLO and has to stop there.
// Going on in clear would send the login and the mail readable.
void TestMailSecurity::starttlsNotOfferedIsNoFallback()
{
    const qsizetype before = m_plain.delivered().size();
    const MailResult r = SendTestMail("127.0.0.1", QString::number(m_plain.port()), kFrom, kTo,
                                      {"starttls", kUser, kPassword, m_ca.ca()});
    QCOMPARE(r.failure, Failure::Tls);
    QCOMPARE(m_plain.delivered().size(), before);
    const QByteArray wire = m_plain.wire();
    // EHLO may be on the wire, as it is needed to learn what the server offers; the mail and the
    // login may not.
    QVERIFY2(!wire.contains("MAIL") && !wire.contains("AUTH"), wire.constData());
    for (const QByteArray &pw : passwordForms())
        QVERIFY(!wire.contains(pw));
}

void TestMailSecurity::loginNeedsTls()
{
    // An empty mode means plain SMTP, so the login would travel in clear. The combination is
    // refused as a setting.
    const MailResult r = SendTestMail("127.0.0.1", QString::number(m_plain.port()), kFrom, kTo,
                                      {"", kUser, kPassword, QString()});
    QCOMPARE(r.failure, Failure::Setting);
    QCOMPARE(r.message, QStringLiteral("An SMTP login needs STARTTLS or TLS."));
    QVERIFY(m_plain.wire().isEmpty()); // not even a connection

    // An unknown mode is refused as well, not taken for plain SMTP.
    const MailResult unknown = SendTestMail("127.0.0.1", QString::number(m_plain.port()), kFrom, kTo,
                                            {"ssl", QString(), QString(), QString()});
    QCOMPARE(unknown.failure, Failure::Setting);
    QCOMPARE(unknown.message, QStringLiteral("The SMTP security \"ssl\" is not known."));
    QVERIFY(m_plain.wire().isEmpty());
}

void TestMailSecurity::loginNotOffered_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("login");
    QTest::newRow("STARTTLS, login") << "starttls, no AUTH" << "starttls" << true;
    QTest::newRow("TLS, login") << "smtps, no AUTH" << "tls" << true;
    // The counterpart to the first row: the same server takes a mail when no login is set, so the
    // failure there comes from the login alone.
    QTest::newRow("STARTTLS, no login configured") << "starttls, no AUTH" << "starttls" << false;
}

// A login that is configured is never skipped: a server that offers no AUTH
// after TLS fails the send as a login failure, for the test mail and for the
// alert mail alike, and takes no mail.
void TestMailSecurity::loginNotOffered()
{
    QFETCH(QString, serverName);
    QFETCH(QString, mode);
    QFETCH(bool, login);
    SecureSmtpServer *s = server(serverName);
    const qsizetype before = s->delivered().size();
    const MailSecurity security{mode, login ? kUser : QString(), login ? kPassword : QString(), m_ca.ca()};
    DebugCapture &capture = m_log;
    const MailResult r = SendTestMail("127.0.0.1", QString::number(s->port()), kFrom, kTo, security);
    if (!login) {
        QVERIFY2(r, qPrintable(r.message));
        QTRY_COMPARE_WITH_TIMEOUT(s->delivered().size(), before + 1, 10000);
        return;
    }
    QCOMPARE(r.failure, Failure::Login);
    // The server's refusal to log in is told apart from a wrong password by this text, although
    // both are of the kind Login.
    QCOMPARE(r.message, QStringLiteral("Login failed: the SMTP server offers no login (AUTH) after TLS, so "
                                       "the mail was not sent."));
    QCOMPARE(capture.lines(), QStringList{"Send test mail has error MSG:" + r.message});

    // The same values once more, now stored, because SendMail() takes no security argument.
    GUIConf conf;
    conf.setSmtpIp("127.0.0.1");
    conf.setSmtpPort(QString::number(s->port()));
    conf.setSender(kFrom);
    conf.setRecipient(kTo);
    conf.setSmtpSecurity(mode);
    conf.setSmtpUser(kUser);
    conf.setSmtpPassword(kPassword);
    conf.setSmtpCaFile(m_ca.ca());
    // Drops the test mail's line, so that the comparison below sees only what the alert mail
    // wrote.
    capture.clear();
    QVERIFY(!SendMail("Detect power fail. IP:10.0.0.7"));
    // Both ways give the same reason and differ only in the prefix.
    QCOMPARE(capture.lines(), QStringList{"Error MSG:" + r.message});
    QCOMPARE(s->delivered().size(), before);
    for (const QByteArray &pw : passwordForms())
        QVERIFY(!s->wire().contains(pw));
}

void TestMailSecurity::unreadableCaFile_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no such file
    QTest::addColumn<QString>("message");
    // A null array, which the test tells from an empty one: no file is written for it.
    QTest::newRow("missing") << QByteArray() << "cannot be read";
    QTest::newRow("no certificate") << QByteArray("not a certificate\n") << "holds no certificate";
    QTest::newRow("too large") << QByteArray(kMaxCaFileBytes + 1, 'A') << "is larger than";
}

void TestMailSecurity::unreadableCaFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    // New and empty, so the path names no file unless the block below writes one.
    QTemporaryDir dir;
    const QString path = dir.filePath("ca.pem");
    if (!content.isNull()) {
        // The file closes at the end of this block, so its content is on disk before the send
        // reads it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const MailResult r = SendTestMail("127.0.0.1", QString::number(m_smtps.port()), kFrom, kTo,
                                      {"tls", kUser, kPassword, path});
    // The file is checked before any connection is made, as the empty wire record confirms. A bad
    // CA file is therefore a wrong setting, not a TLS failure.
    QCOMPARE(r.failure, Failure::Setting);
    QVERIFY2(r.message.contains(message), qPrintable(r.message));
    QVERIFY(m_smtps.wire().isEmpty());
}

// The sizes are written out instead of taken from kMaxCaFileBytes, so a changed bound fails here:
// 4194304 bytes are read, 4194305 are not.
void TestMailSecurity::caFileSizeBound_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("read");
    // The CA file bound, 4 MiB.
    QTest::newRow("4 MiB") << qsizetype(4 * 1024 * 1024) << true;
    QTest::newRow("4 MiB and a byte") << qsizetype(4 * 1024 * 1024 + 1) << false;
}

// The test authority's certificate padded with line ends to the size: at
// the bound it is read and trusted, one byte past it refused unread.
void TestMailSecurity::caFileSizeBound()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, read);
    QFile ca(m_ca.ca());
    QVERIFY(ca.open(QIODevice::ReadOnly));
    QByteArray content = ca.readAll();
    // Line ends after the certificate do not change what it says, so the file stays valid at
    // whatever size it is padded to.
    content += QByteArray(size - content.size(), '\n');
    QTemporaryDir dir;
    QFile f(dir.filePath("ca.pem"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), size);
    // Closed before the send, which would otherwise find the part still buffered missing.
    f.close();
    const qsizetype before = m_smtps.delivered().size();
    const MailResult r = SendTestMail("127.0.0.1", QString::number(m_smtps.port()), kFrom, kTo,
                                      {"tls", kUser, kPassword, f.fileName()});
    if (read) {
        QVERIFY2(r, qPrintable(r.message));
        // The delivery proves the padded file was used, because nothing else makes this server's
        // certificate trusted.
        QTRY_COMPARE_WITH_TIMEOUT(m_smtps.delivered().size(), before + 1, 10000);
    } else {
        QCOMPARE(r.failure, Failure::Setting);
        QVERIFY2(r.message.contains("is larger than 4194304 bytes"), qPrintable(r.message));
        QVERIFY(m_smtps.wire().isEmpty());
    }
}

void TestMailSecurity::silentTlsServerTimesOut()
{
    // Takes the connection (the kernel completes it) and never answers the handshake.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // Replaces the 5 and 15 s from init() for this test only.
    SetSmtpTimeouts(1000, 2000);
    QElapsedTimer timer;
    timer.start();
    const MailResult r = SendTestMail("127.0.0.1", QString::number(silent.serverPort()), kFrom, kTo,
                                      {"tls", kUser, kPassword, m_ca.ca()});
    // A handshake without an answer counts as Connection. Tls is for an answer that is wrong or
    // not trusted.
    QCOMPARE(r.failure, Failure::Connection);
    // Far below the default limits, so the shortened one ended it.
    QVERIFY2(timer.elapsed() < 30000, QByteArray::number(timer.elapsed()).constData());
}

// An alert mail gets its security and login from the stored settings alone. The two sends differ
// only in the stored password, so the second also shows that a changed setting counts from the
// next mail on.
void TestMailSecurity::alertMailUsesStoredSecurity()
{
    GUIConf conf;
    conf.setSmtpIp("127.0.0.1");
    conf.setSmtpPort(QString::number(m_starttls.port()));
    conf.setSender(kFrom);
    conf.setRecipient(kTo);
    conf.setSmtpSecurity("starttls");
    conf.setSmtpUser(kUser);
    conf.setSmtpPassword(kPassword);
    conf.setSmtpCaFile(m_ca.ca());
    const qsizetype before = m_starttls.delivered().size();
    DebugCapture &capture = m_log;
    QVERIFY(SendMail("Detect power fail. IP:10.0.0.7"));
    QCOMPARE(capture.text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_starttls.delivered().size(), before + 1, 10000);

    conf.setSmtpPassword("pw-wrong-1");
    QVERIFY(!SendMail("Detect power fail. IP:10.0.0.7"));
    // The good mail before wrote nothing, so this single line belongs to the failed one.
    QCOMPARE(capture.lines().size(), 1);
    QVERIFY2(capture.lines().first().startsWith("Error MSG:"), qPrintable(capture.text()));
}

void TestMailSecurity::secretsInNoFileOrOutput()
{
    // Runs last: every send of the run is behind it.
    QCOMPARE(filesHolding(m_starttls.folder(), passwordForms()), QStringList());
    QCOMPARE(filesHolding(m_smtps.folder(), passwordForms()), QStringList());
    QCOMPARE(filesHolding(m_plain.folder(), passwordForms()), QStringList());
    QCOMPARE(filesHolding(m_starttlsNoAuth.folder(), passwordForms()), QStringList());
    QCOMPARE(filesHolding(m_smtpsNoAuth.folder(), passwordForms()), QStringList());
    QCOMPARE(filesHolding(m_ca.folder(), passwordForms()), QStringList());
    QCOMPARE(filesHolding(QDir::currentPath(), passwordForms()), QStringList());
    // Makes sure there is output to search: with m_allOutput empty the loop below would pass
    // without having checked anything.
    QVERIFY(m_allOutput.contains("Send test mail has error MSG:"));
    for (const QByteArray &pw : passwordForms())
        QVERIFY(!m_allOutput.toUtf8().contains(pw));
}

QTEST_GUILESS_MAIN(TestMailSecurity)
#include "tst_mailsecurity.moc"
