/*
 * Sends mails with SendMail() and SendTestMail() to an SMTP sink on loopback and checks what
 * arrives, or what is reported when a mail cannot go out. The sink is a Python process started
 * once; it prints its port and leaves a .json record of a mail in a temporary folder, which
 * parseRecord() turns back into envelope, headers and body. The alert tests mostly store their
 * settings with configure() and call sendAndReceive(), which waits until the folder holds exactly
 * one record. That count is why cleanup() empties the folder after each test, while init() puts
 * settings and time limits back. Address parsing is tested without a server.
 */
#include "config/guiconf.h"
#include "closedport.h"
#include "debugcapture.h"
#include "fulllistener.h"
#include "monitor/mail.h"
#include "monitor/mailaddress.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

using namespace Xelo;

namespace {

// One mail as the sink got it. The envelope (mailFrom, rcptTos) comes from the SMTP commands and
// may differ from the headers, which carry display names. An all-empty value stands for a mail
// that never came or a record that could not be opened.
struct Received
{
    QString mailFrom;
    QStringList rcptTos;
    // The raw message; headers and body are cut out of it.
    QByteArray content;
    QMap<QByteArray, QByteArray> headers; // unfolded, names lower-cased
    QByteArray body;
};

// A record that cannot be opened gives an empty Received, so the caller's comparisons fail with a
// readable difference.
Received parseRecord(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    Received r;
    r.mailFrom = o.value("mail_from").toString();
    for (const QJsonValue &v : o.value("rcpt_tos").toArray())
        r.rcptTos << v.toString();
    r.content = QByteArray::fromBase64(o.value("content").toString().toLatin1());
    // The first empty line ends the headers; later ones belong to the body. With "A:
    // b\r\n\r\nhi\r\n" split is 4, the head is "A: b", and the body starts at 8, past both line
    // ends, as "hi\r\n".
    const qsizetype split = r.content.indexOf("\r\n\r\n");
    const QByteArray head = r.content.left(split);
    r.body = r.content.mid(split + 4);
    // Kept across the lines, so that a continuation line knows which header it belongs to.
    QByteArray name;
    for (const QByteArray &line : head.split('\n')) {
        // Splitting at the line feed leaves a carriage return on each line but the last, whose own
        // was cut off with the empty line.
        const QByteArray l = line.endsWith('\r') ? line.chopped(1) : line;
        if (l.startsWith(' ') || l.startsWith('\t')) {
            r.headers[name] += l;
            continue;
        }
        // Only the first colon separates name from value, so the colons in a Date header's time
        // stay in the value. A repeated header would replace the earlier one.
        const qsizetype colon = l.indexOf(':');
        name = l.left(colon).toLower();
        r.headers[name] = l.mid(colon + 1).trimmed();
    }
    return r;
}

} // namespace

// QtTest runs the private slots in the order declared, a "_data" slot supplying the rows of the
// test it is named after. The helpers stand outside the slots section and so are not run as tests.
class TestMail final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void addressParsing_data();
    void addressParsing();
    void alertMailRecipients_data();
    void alertMailRecipients();
    void alertMailBody_data();
    void alertMailBody();
    void alertMailFailures_data();
    void alertMailFailures();
    void nonAsciiLocalPartSaysWhy();
    void testMail();
    void messageHeadersWellFormed();
    void testMailFailure();
    void smtpPortRange_data();
    void smtpPortRange();
    void silentServerTimesOut();
    void unansweredConnectEndsAtTheDefault();

private:
    // The records now in the folder, as full paths sorted by name.
    QStringList received() const
    {
        // entryList() returns bare names, which would be looked up in the working directory; the
        // loop below puts the folder in front.
        QStringList files = QDir(m_out.path()).entryList({"*.json"}, QDir::Files, QDir::Name);
        for (QString &f : files)
            f = m_out.filePath(f);
        return files;
    }
    // Stores settings that reach the sink. They outlive the local GUIConf: SendMail() is given
    // only the text and finds the rest there. The sender has a display name, so a test can tell
    // the envelope's bare address from the From header.
    void configure(const QString &recipients = "ops@example.test")
    {
        GUIConf conf;
        conf.setSmtpIp("127.0.0.1");
        conf.setSmtpPort(QString::number(m_port));
        conf.setSender("Xelo Console <xelo@example.test>");
        conf.setRecipient(recipients);
    }
    // Needs an empty folder at the start: with a record left over the count goes from 1 to 2, and
    // the wrong mail is read or the wait runs out. A failed send shows as an empty Received after
    // 10 s, since the result of SendMail() is not looked at here.
    Received sendAndReceive(const QString &text)
    {
        SendMail(text);
        // The sink is a process of its own, so its record may turn up only after SendMail() has
        // returned.
        if (!QTest::qWaitFor([this] { return received().size() == 1; }, 10000))
            return {};
        return parseRecord(received().first());
    }

    // Declared before the process that writes into it, so it is destroyed after that process
    // object.
    QTemporaryDir m_out;
    QProcess m_sink;
    // Stays 0 until initTestCase() has read it from the sink.
    int m_port = 0;
};

// Starts the sink and learns its port. The port is the sink's choice: it is handed only the folder
// to write to. If a check fails here, QtTest runs none of the tests.
void TestMail::initTestCase()
{
    QVERIFY(m_out.isValid());
    // The sink's error output goes straight to the test's own, which leaves standard output alone
    // to be read for the port line.
    m_sink.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_sink.start("/usr/bin/python3", {XELO_FIXTURES "/monitor/smtpsink.py", m_out.path()});
    QVERIFY(m_sink.waitForStarted());
    // The wait also ends when the process has exited. A script that dies at once then fails on the
    // missing "PORT " below instead of using up the 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(m_sink.canReadLine() || m_sink.state() != QProcess::Running, 15000);
    const QByteArray line = m_sink.readLine().trimmed();
    QVERIFY2(line.startsWith("PORT "), line.constData());
    // "PORT " is five characters, so "PORT 40123" gives 40123. Text that is not a number gives 0,
    // which the next check catches.
    m_port = line.mid(5).toInt();
    QVERIFY(m_port > 0);
}

void TestMail::cleanupTestCase()
{
    // Closing its standard input gives the sink the chance to end by itself; one still running
    // after 5 s is killed.
    m_sink.closeWriteChannel();
    if (!m_sink.waitForFinished(5000))
        m_sink.kill();
    // Collects a process that was just killed; one that has already finished makes this return at
    // once.
    m_sink.waitForFinished();
    SetSmtpTimeouts();
}

// Runs before every data row too. SetSmtpTimeouts() without arguments restores the default limits,
// which silentServerTimesOut() shortens and unansweredConnectEndsAtTheDefault() measures.
void TestMail::init()
{
    GUIConf::resetToDefaults();
    SetSmtpTimeouts();
}

// Runs after a failed test as well, so one failure does not leave a record that upsets the count
// of the next.
void TestMail::cleanup()
{
    for (const QString &f : received())
        QFile::remove(f);
}

// The last column is the bare address expected from a text that parses; refused rows leave it
// empty, as it is not compared. Row names count: addressParsing() expects a refused row whose name
// starts with "non-ASCII" to come with a reason.
void TestMail::addressParsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("addrSpec");
    QTest::newRow("plain") << "ops@example.test" << true << "ops@example.test";
    QTest::newRow("blanks around") << " \tops@example.test " << true << "ops@example.test";
    QTest::newRow("display name") << "Ops Team <ops@example.test>" << true << "ops@example.test";
    QTest::newRow("quoted name") << "\"Team, Ops\" <ops@example.test>" << true << "ops@example.test";
    QTest::newRow("non-ASCII name") << QString::fromUtf8("機房 <ops@example.test>") << true
                                    << "ops@example.test";
    QTest::newRow("dotted local part") << "a.b+c@mail.example.test" << true << "a.b+c@mail.example.test";
    QTest::newRow("address literal") << "ops@[127.0.0.1]" << true << "ops@[127.0.0.1]";
    QTest::newRow("no at") << "ops.example.test" << false << "";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("no domain") << "ops@" << false << "";
    QTest::newRow("double dot") << "a..b@example.test" << false << "";
    QTest::newRow("two addresses") << "a@x.test, b@x.test" << false << "";
    // A line end taken over into a header would start a header of the writer's choosing, here a
    // hidden recipient.
    QTest::newRow("line break injects header") << "ops@example.test\r\nBcc: x@example.test"
                                               << false << "";
    QTest::newRow("line feed in name") << "Ops\n <ops@example.test>" << false << "";
    // The NUL is added as a QChar because a plain string literal would be cut off at it.
    QTest::newRow("NUL") << QString("ops@example.test") + QChar(0) << false << "";
    QTest::newRow("unclosed bracket") << "Ops <ops@example.test" << false << "";
    QTest::newRow("bracket in name") << "O<ps <ops@example.test>" << false << "";
    QTest::newRow("quoted local part") << "\"john doe\"@example.com" << true << "\"john doe\"@example.com";
    // Without the C++ escapes the text is "a@b,\"c"@example.test. Inside the quotes "@" and "," do
    // not separate anything, and the backslash keeps the inner quote from closing them.
    QTest::newRow("quoted local part with specials") << "\"a@b,\\\"c\"@example.test" << true
                                                     << "\"a@b,\\\"c\"@example.test";
    QTest::newRow("quoted local part, display name") << "Ops <\"john doe\"@example.com>" << true
                                                     << "\"john doe\"@example.com";
    QTest::newRow("quoted local part unclosed") << "\"john doe@example.com" << false << "";
    QTest::newRow("bare quote in quoted local part") << "\"a\"b\"@example.test" << false << "";
    QTest::newRow("tab in quoted local part") << "\"a\tb\"@example.test" << false << "";
    // The domain comes back in its ASCII form, the only one plain SMTP and DNS can carry.
    QTest::newRow("international domain") << QString::fromUtf8("ops@mail.münchen.de") << true
                                          << "ops@mail.xn--mnchen-3ya.de";
    QTest::newRow("international domain, display name")
        << QString::fromUtf8("Ops <ops@mail.münchen.de>") << true << "ops@mail.xn--mnchen-3ya.de";
    QTest::newRow("ASCII domain keeps its case") << "ops@Example.TEST" << true << "ops@Example.TEST";
    QTest::newRow("international domain with a blank") << QString::fromUtf8("ops@mün chen.de") << false
                                                       << "";
    QTest::newRow("non-ASCII local part") << QString::fromUtf8("jörg@example.test") << false << "";
    // Refused for the missing domain, so no reason is expected; its name therefore must not start
    // with "non-ASCII".
    QTest::newRow("no domain after a non-ASCII local part") << QString::fromUtf8("jörg@") << false << "";
    QTest::newRow("non-ASCII quoted local part") << QString::fromUtf8("\"jörg k\"@example.test")
                                                 << false << "";
}

void TestMail::addressParsing()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(QString, addrSpec);
    QString whyNot;
    const auto a = MailAddress::parse(text, &whyNot);
    QCOMPARE(a.has_value(), parses);
    // Only a local part outside ASCII is refused with a reason of its own.
    const bool nonAsciiLocal = QByteArray(QTest::currentDataTag()).startsWith("non-ASCII") && !parses;
    // Checked both ways: the reason is there for those rows and empty for all others. "non-ASCII
    // name" has the prefix but parses, so it must leave whyNot empty.
    QCOMPARE(!whyNot.isEmpty(), nonAsciiLocal);
    if (a) {
        QCOMPARE(a->addrSpec, addrSpec);
        // A display name starting outside ASCII, such as one beginning with U+6A5F, has to be
        // written as an encoded word, since header text is ASCII.
        if (!a->displayName.isEmpty() && a->displayName.at(0).unicode() > 0x7F)
            QVERIFY(a->headerForm().startsWith("=?utf-8?B?"));
        QVERIFY(!a->headerForm().contains('\r') && !a->headerForm().contains('\n'));
    }
}

// The setting separates addresses with ";", the header with ", ". The envelope column holds bare
// addresses even where the setting and the header have display names.
void TestMail::alertMailRecipients_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("rcpt");
    QTest::addColumn<QByteArray>("toHeader"); // unfolded
    QTest::newRow("two and a trailing ;") << "a@example.test;b@example.test;"
                                          << QStringList{"a@example.test", "b@example.test"}
                                          << QByteArray("a@example.test, b@example.test");
    QTest::newRow("blanks before first and after last")
        << "  a@example.test;b@example.test \t" << QStringList{"a@example.test", "b@example.test"}
        << QByteArray("a@example.test, b@example.test");
    QTest::newRow("blank after ;") << "a@example.test; b@example.test"
                                   << QStringList{"a@example.test", "b@example.test"}
                                   << QByteArray("a@example.test, b@example.test");
    QTest::newRow("empty entries skipped") << ";;a@example.test;;" << QStringList{"a@example.test"}
        << QByteArray("a@example.test");
    // The comma inside the quoted name does not split the entry, and a name stored without quotes
    // gets them in the header.
    QTest::newRow("display names") << "Ops <ops@example.test>;\"On, Call\" <oncall@example.test>"
                                   << QStringList{"ops@example.test", "oncall@example.test"}
                                   << QByteArray("\"Ops\" <ops@example.test>, \"On, Call\" <oncall@example.test>");
    // The four characters of the name take three UTF-8 bytes each; those 12 bytes make the 16
    // base64 characters in the middle.
    QTest::newRow("non-ASCII display name") << QString::fromUtf8("機房值班 <duty@example.test>")
                                            << QStringList{"duty@example.test"}
                                            << QByteArray("=?utf-8?B?5qmf5oi/5YC854+t?= <duty@example.test>");
    QTest::newRow("quoted local part") << "\"john doe\"@example.com"
                                       << QStringList{"\"john doe\"@example.com"}
                                       << QByteArray("\"john doe\"@example.com");
    QTest::newRow("international domain") << QString::fromUtf8("ops@mail.münchen.de;b@example.test")
                                          << QStringList{"ops@mail.xn--mnchen-3ya.de", "b@example.test"}
                                          << QByteArray("ops@mail.xn--mnchen-3ya.de, b@example.test");
}

void TestMail::alertMailRecipients()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, rcpt);
    configure(setting);
    DebugCapture capture;
    const Received r = sendAndReceive("Detect power fail. IP:10.0.0.7");
    // A mail that was sent leaves no debug output; the failure tests rely on the opposite, one
    // line for each failed send.
    QCOMPARE(capture.text(), QString());
    QCOMPARE(r.mailFrom, QStringLiteral("xelo@example.test"));
    QCOMPARE(r.rcptTos, rcpt);
    const QByteArray to = r.headers.value("to");
    for (const QString &a : rcpt)
        QVERIFY2(to.contains(a.toLatin1()), to.constData());
    // One header, the addresses separated by ",", however the setting separates them.
    QFETCH(QByteArray, toHeader);
    QCOMPARE(to, toHeader);
    QCOMPARE(r.headers.value("from"), QByteArray("\"Xelo Console\" <xelo@example.test>"));
    QCOMPARE(r.headers.value("subject"), QByteArray("Xelo GUI"));
    QVERIFY2(QDateTime::fromString(QString::fromLatin1(r.headers.value("date")), Qt::RFC2822Date)
                 .isValid(),
             r.headers.value("date").constData());
    // The domain is the sender's, not a recipient's: the row "quoted local part" sends only to
    // example.com and still ends in example.test.
    QVERIFY(r.headers.value("message-id").endsWith("@example.test>"));
    QCOMPARE(r.headers.value("mime-version"), QByteArray("1.0"));
    QCOMPARE(r.headers.value("content-type"), QByteArray("text/plain; charset=utf-8"));
}

void TestMail::alertMailBody_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("alert") << "Detect FAN speed too slow. IP:10.0.0.7";
    // SMTP ends a message at a line holding just a dot, so a line that begins with one is sent
    // with a second dot, which the receiver removes. These rows show that the text comes through
    // unchanged.
    QTest::newRow("leading dot") << ".Detect voltage not normal.";
    QTest::newRow("dot alone") << ".";
    QTest::newRow("non-ASCII address") << QString::fromUtf8("Detect power fail. IP:機房-1");
    // Sent as it stands, the middle line would end the mail after "first".
    QTest::newRow("line breaks and a dot line") << "first\r\n.\r\nlast\n";
    // Longer than the 998 characters a mail line may have, so it cannot go out as one plain line.
    QTest::newRow("long line") << QString(1500, QLatin1Char('x'));
}

void TestMail::alertMailBody()
{
    QFETCH(QString, text);
    configure();
    const Received r = sendAndReceive(text);
    const QByteArray cte = r.headers.value("content-transfer-encoding");
    QByteArray body = r.body;
    // Either encoding is accepted as long as the decoded bytes equal the text. Base64 carries the
    // text's own line ends, so nothing is cut off there.
    if (cte == "base64") {
        body = QByteArray::fromBase64(body);
    } else {
        // One line of text; the final CRLF ends the message's last line.
        QCOMPARE(cte, QByteArray("7bit"));
        QVERIFY(body.endsWith("\r\n"));
        // The text "." arrives as three bytes, and cutting two leaves ".".
        body.chop(2);
    }
    QCOMPARE(body, text.toUtf8());
}

// Each row spoils one setting and keeps the others usable, so the failure can be put down to that
// one.
void TestMail::alertMailFailures_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipients");
    const QString ok = "ops@example.test";
    const QString from = "xelo@example.test";
    const QString here = "127.0.0.1";
    const QString live = "LIVE"; // replaced by the sink's port
    QTest::newRow("port with letters") << here << "25a" << from << ok;
    QTest::newRow("port empty") << here << "" << from << ok;
    QTest::newRow("port zero") << here << "0" << from << ok;
    QTest::newRow("port above 65535") << here << "65536" << from << ok;
    // A null string here and an empty one in the next row; both must be reported as failures.
    QTest::newRow("recipients unset") << here << live << from << QString();
    QTest::newRow("recipients empty") << here << live << from << "";
    QTest::newRow("recipients only ;") << here << live << from << ";";
    QTest::newRow("recipients blanks and ;") << here << live << from << "  ; ;  ";
    // One unusable entry stops the whole mail: the good recipient before it gets nothing either.
    QTest::newRow("recipient not an address") << here << live << from << "ops@example.test;nobody";
    QTest::newRow("recipient with header") << here << live << from
                                           << "ops@example.test\r\nBcc: x@example.test";
    QTest::newRow("sender not an address") << here << live << "xelo" << ok;
    QTest::newRow("sender with header") << here << live << "xelo@example.test\nBcc: x@example.test"
                                        << ok;
    QTest::newRow("server with path") << "127.0.0.1/x" << live << from << ok;
    QTest::newRow("server empty") << "" << live << from << ok;
    QTest::newRow("connection refused") << here << QString::number(closedTcpPort()) << from << ok;
}

void TestMail::alertMailFailures()
{
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, sender);
    QFETCH(QString, recipients);
    GUIConf conf;
    conf.setSmtpIp(server);
    conf.setSmtpPort(port == "LIVE" ? QString::number(m_port) : port);
    conf.setSender(sender);
    conf.setRecipient(recipients);
    {
        // The capture ends with this block, before the good mail is sent.
        DebugCapture capture;
        SendMail("Detect power fail.");
        QCOMPARE(capture.lines().size(), 1);
        QVERIFY2(capture.lines().first().startsWith("Error MSG:"), qPrintable(capture.text()));
        // The prefix is 10 characters, so at least one character of a reason has to follow it.
        QVERIFY(capture.lines().first().size() > int(strlen("Error MSG:")));
    }
    // Nothing went out: after a good mail, that one is all the sink holds.
    configure();
    const Received r = sendAndReceive("after the failure");
    // A mail from the failed send would be the one read here, with another body, or would make the
    // count two.
    QCOMPARE(r.body, QByteArray("after the failure\r\n"));
}

// The first recipient is usable, yet nothing is sent. The line names the entry at fault, so it can
// be found in a long list.
void TestMail::nonAsciiLocalPartSaysWhy()
{
    configure(QString::fromUtf8("ops@example.test;jörg@example.test"));
    DebugCapture capture;
    SendMail("Detect power fail.");
    QCOMPARE(capture.lines(),
             QStringList{QString::fromUtf8("Error MSG:The recipient \"jörg@example.test\" cannot be used: its "
                                           "local part holds characters outside ASCII, which plain SMTP "
                                           "cannot carry (only the domain may be international).")});
    QVERIFY(received().isEmpty());
}

void TestMail::testMail()
{
    // The dialog's texts count, not the stored settings.
    GUIConf conf;
    // None of the stored values could work: the address is reserved for documentation, the port is
    // no number and "stored" is no address. A send that fell back on one of them would fail.
    conf.setSmtpIp("192.0.2.1");
    conf.setSmtpPort("x");
    conf.setSender("stored");
    conf.setRecipient("stored");
    DebugCapture capture;
    // Each argument has blanks around it, which must be dropped before it is used.
    QVERIFY(SendTestMail("  127.0.0.1 ", QString(" %1 ").arg(m_port), " tester@example.test ",
                         " a@example.test; b@example.test; "));
    QCOMPARE(capture.text(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(received().size() == 1, 10000);
    const Received r = parseRecord(received().first());
    QCOMPARE(r.mailFrom, QStringLiteral("tester@example.test"));
    QCOMPARE(r.rcptTos, (QStringList{"a@example.test", "b@example.test"}));
    QCOMPARE(r.headers.value("subject"), QByteArray("Test Mail"));
    QCOMPARE(r.body, QByteArray("This is a test mail send by Xelo GUI\r\n"));
}

// The header fields every message carries, in their standard forms.
void TestMail::messageHeadersWellFormed()
{
    configure();
    const Received r = sendAndReceive(QStringLiteral("Detect power fail."));
    const QString id = QString::fromLatin1(r.headers.value("message-id"));
    // Two groups of hex digits joined by a dot, then the sender's domain.
    QVERIFY2(QRegularExpression(QStringLiteral("^<[0-9a-f]+\\.[0-9a-f]+@example\\.test>$")).match(id).hasMatch(),
             qPrintable(id));
    QCOMPARE(r.headers.value("mime-version"), QByteArray("1.0"));
    // Stricter than the date check in alertMailRecipients(): the zone must be a numeric offset, so
    // a name such as "GMT" does not pass.
    const QString date = QString::fromLatin1(r.headers.value("date"));
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$"))
                 .match(date).hasMatch(),
             qPrintable(date));
}

// SendTestMail() reports with a prefix of its own. The capture is not cleared between the two
// sends, so the second one, stopped by its port, brings the count to 2.
void TestMail::testMailFailure()
{
    DebugCapture capture;
    QVERIFY(!SendTestMail("127.0.0.1", QString::number(closedTcpPort()), "t@example.test",
                          "a@example.test"));
    QCOMPARE(capture.lines().size(), 1);
    QVERIFY2(capture.lines().first().startsWith("Send test mail has error MSG:"),
             qPrintable(capture.text()));
    QVERIFY(!SendTestMail("127.0.0.1", "abc", "t@example.test", "a@example.test"));
    QCOMPARE(capture.lines().size(), 2);
    QVERIFY(capture.lines().last().startsWith("Send test mail has error MSG:"));
    QVERIFY(received().isEmpty());
}

void TestMail::smtpPortRange_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("tried"); // a connection was attempted (and refused)
    QTest::newRow("0") << "0" << false;
    // This row and the next count on nothing serving SMTP at those two loopback ports.
    QTest::newRow("1") << "1" << true;
    QTest::newRow("65535") << "65535" << true;
    QTest::newRow("65536") << "65536" << false;
}

// The port is checked at both ends of its range before any connection.
void TestMail::smtpPortRange()
{
    QFETCH(QString, port);
    QFETCH(bool, tried);
    DebugCapture capture;
    const MailResult r = SendTestMail("127.0.0.1", port, "t@example.test", "a@example.test");
    QVERIFY(!r);
    // The kind of failure tells how far the send got: Setting before any connection, Connection
    // after an attempt.
    QCOMPARE(r.failure, tried ? MailResult::Failure::Connection : MailResult::Failure::Setting);
    if (!tried)
        QCOMPARE(r.message, QStringLiteral("The SMTP port %1 is outside 1 to 65535.").arg(port));
}

void TestMail::silentServerTimesOut()
{
    // Accepts the connection (the kernel completes it) and never greets.
    QTcpServer silent;
    // Without a port the system picks a free one.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    GUIConf conf;
    conf.setSmtpIp("127.0.0.1");
    conf.setSmtpPort(QString::number(silent.serverPort()));
    conf.setSender("xelo@example.test");
    conf.setRecipient("ops@example.test");
    // Set after init() has restored the defaults, and put back by the next init().
    SetSmtpTimeouts(1000, 2000);
    DebugCapture capture;
    QElapsedTimer timer;
    timer.start();
    SendMail("Detect power fail.");
    // Far below the default 60 s, so the shortened limit ended it.
    QVERIFY2(timer.elapsed() < 30000, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(capture.lines().size(), 1);
    QVERIFY2(capture.lines().first().startsWith("Error MSG:"), qPrintable(capture.text()));
}

// A server whose connection requests go unanswered: the default connect
// limit ends the send, not before it, and well before the total limit.
void TestMail::unansweredConnectEndsAtTheDefault()
{
    // Its backlog is full, so the kernel leaves further connection requests without an answer.
    // Where the kernel takes them all the same, the case cannot be set up and is skipped.
    FullListener full;
    if (!full.full())
        QSKIP("this kernel accepts connections beyond the listen backlog");
    GUIConf conf;
    conf.setSmtpIp("127.0.0.1");
    conf.setSmtpPort(QString::number(full.port()));
    conf.setSender("xelo@example.test");
    conf.setRecipient("ops@example.test");
    DebugCapture capture;
    QElapsedTimer timer;
    timer.start();
    SendMail("Detect power fail.");
    // Read once, so that both bounds and the failure text use the same value; 29750 to 39999 ms
    // passes.
    const qint64 took = timer.elapsed();
    // The default is 30 s; libcurl's clock may end it a millisecond early.
    QVERIFY2(took >= 30000 - 250 && took < 40000,
             QByteArray::number(took).constData());
    QCOMPARE(capture.lines().size(), 1);
    QVERIFY2(capture.lines().first().startsWith("Error MSG:"), qPrintable(capture.text()));
}

// The sink process and the timed waits need an event loop but no window system.
QTEST_GUILESS_MAIN(TestMail)
#include "tst_mail.moc"
