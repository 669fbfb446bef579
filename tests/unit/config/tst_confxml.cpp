/*
 * Drives Xelo::WriteConfXml and Xelo::ReadConfXml against files in a scratch directory and
 * compares bytes, settings, messages and debug lines with tabled ones. Values travel through
 * GUIConf, whose settings are shared between its objects: one object sets a value and another, or
 * the code under test, sees it, so they are reset around each row. The helpers turn "key=value"
 * lines into settings and back, which lets a read test compare the whole list of fields and notice
 * a setting that changed by mistake. Reads and writes are linked as well: a read that failed
 * decides whether the next write replaces the file, copies it aside or leaves it, so the order of
 * calls within a test matters.
 */
#include "config/confxml.h"

#include "config/guiconf.h"
#include "configtestsupport.h"
#include "debugcapture.h"

#include <QTest>

#include <memory>

using Xelo::GUIConf;
using namespace Qt::StringLiterals;

namespace {

// Ties a setting's name in the tables to the two GUIConf members that reach it, so the helpers can
// loop over settings instead of naming each one.
struct Field
{
    // Compared whole with the text before the first '='. The ending "Sent" has a meaning here:
    // startupWith() expects "false" at start-up for such keys and an unset value for the others.
    const char *key;
    // Called through an object, as in (conf.*f.get)().
    QString (GUIConf::*get)() const;
    void (GUIConf::*set)(const QString &);
};

// The settings that have an element in the file.
const Field kFields[] = {
    {"enSnmp", &GUIConf::enSnmp, &GUIConf::setEnSnmp},
    {"snmpRecvIp", &GUIConf::snmpRecvIp, &GUIConf::setSnmpRecvIp},
    {"enMail", &GUIConf::enMail, &GUIConf::setEnMail},
    {"smtpIp", &GUIConf::smtpIp, &GUIConf::setSmtpIp},
    {"smtpPort", &GUIConf::smtpPort, &GUIConf::setSmtpPort},
    {"sender", &GUIConf::sender, &GUIConf::setSender},
    {"recipient", &GUIConf::recipient, &GUIConf::setRecipient},
    {"fanFailSent", &GUIConf::fanFailSent, &GUIConf::setFanFailSent},
    {"pwrFailSent", &GUIConf::pwrFailSent, &GUIConf::setPwrFailSent},
    {"voltageFailSent", &GUIConf::voltageFailSent, &GUIConf::setVoltageFailSent},
    {"tempFailSent", &GUIConf::tempFailSent, &GUIConf::setTempFailSent},
    {"snmpVersion", &GUIConf::snmpVersion, &GUIConf::setSnmpVersion},
    {"snmpUser", &GUIConf::snmpUser, &GUIConf::setSnmpUser},
    {"snmpSecurityLevel", &GUIConf::snmpSecurityLevel, &GUIConf::setSnmpSecurityLevel},
    {"snmpAuthProtocol", &GUIConf::snmpAuthProtocol, &GUIConf::setSnmpAuthProtocol},
    {"snmpEngineId", &GUIConf::snmpEngineId, &GUIConf::setSnmpEngineId},
    {"smtpSecurity", &GUIConf::smtpSecurity, &GUIConf::setSmtpSecurity},
    {"smtpUser", &GUIConf::smtpUser, &GUIConf::setSmtpUser},
    {"smtpCaFile", &GUIConf::smtpCaFile, &GUIConf::setSmtpCaFile},
};
// The settings of the first file layout: always an element, empty or not.
constexpr int kFirstLayoutSettings = 11;
// The leading entries of kFields, enSnmp to recipient. roundTrip() gives indices 0 to 6 the row's
// value and indices 7 to 10 "true", so an entry inserted among the first eleven shifts both
// ranges.
constexpr int kAlertSettings = 7;

// Marks null and not empty: an empty, non-null string stays empty, so a comparison can tell a
// setting that was never set from one set to "".
QString shown(const QString &v) { return v.isNull() ? QStringLiteral("<unset>") : v; }

// The store as "key=value" lines; an unset value shows as "<unset>".
QStringList snapshot()
{
    // A new object is enough to see what others have set, as the settings do not belong to one
    // instance.
    const GUIConf conf;
    QStringList out;
    for (const Field &f : kFields)
        out << QLatin1String(f.key) + QLatin1Char('=') + shown((conf.*f.get)());
    return out;
}

// The start-up store with the given "key=value" lines replaced.
QStringList startupWith(const QStringList &changes)
{
    // Built in the order of kFields, and changes replace lines in place, so the result compares
    // equal to snapshot() whatever order the changes come in. If a key comes twice the last one
    // wins; a key that is not in kFields has no effect.
    QStringList out;
    for (const Field &f : kFields)
        out << QLatin1String(f.key)
                + (QByteArray(f.key).endsWith("Sent") ? QStringLiteral("=false") : QStringLiteral("=<unset>"));
    for (const QString &c : changes) {
        // The '=' stays in the prefix so that the whole key has to match; without it a key would
        // also replace the line of a longer key that begins the same way.
        const QString key = c.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        for (QString &line : out) {
            if (line.startsWith(key))
                line = c;
        }
    }
    return out;
}

// Goes through the setters and touches just the keys given, so settings that are not named keep
// their current value. A key that is not in kFields is passed over silently.
void apply(const QStringList &changes)
{
    GUIConf conf;
    for (const QString &c : changes) {
        const QString key = c.section(QLatin1Char('='), 0, 0);
        // Takes everything after the first '=', so a value may hold further ones: "k=a=b" gives
        // "a=b".
        const QString value = c.section(QLatin1Char('='), 1);
        for (const Field &f : kFields) {
            if (key == QLatin1String(f.key))
                (conf.*f.set)(value);
        }
    }
}

// The settings behind example.xml. The first five come back on a read, but tempFailSent is written
// and not read back, so the read tests drop that line. It must stay defined ahead of kSecureState,
// which is built from it during static initialisation, in order of definition.
const QStringList kExampleState = {
    QStringLiteral("enSnmp=true"),        QStringLiteral("snmpRecvIp=192.0.2.10"),
    QStringLiteral("enMail=false"),       QStringLiteral("smtpIp=192.0.2.25"),
    QStringLiteral("smtpPort=25"),        QStringLiteral("tempFailSent=true"),
};

// The example with every setting of the alert channels' security set.
const QStringList kSecureState = kExampleState + QStringList{
    QStringLiteral("snmpVersion=3"),
    QStringLiteral("snmpUser=xelo-traps"),
    QStringLiteral("snmpSecurityLevel=authPriv"),
    QStringLiteral("snmpAuthProtocol=SHA-256"),
    QStringLiteral("snmpEngineId=80001F88059A3C51E2D47B0C8F16E3A9D2"),
    QStringLiteral("smtpSecurity=starttls"),
    QStringLiteral("smtpUser=alerts@example.com"),
    QStringLiteral("smtpCaFile=/etc/xelo/site-ca.pem"),
};

// XELO_FIXTURES has to be a string literal, since it is joined to the path at compile time.
QByteArray fixture(const char *name)
{
    return fileContent(QStringLiteral(XELO_FIXTURES "/config/") + QLatin1String(name));
}

QByteArray withDeclaration(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + body;
}

} // namespace

// Qt Test calls the private slots: a slot ending in _data fills a table, and the slot of the same
// name without the ending runs once for each row, with init() before and cleanup() after it.
// m_work is made anew for each run, so files left by one row cannot reach the next.
class TstConfXml : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScopedWorkDir> m_work;

private slots:
    void init()
    {
        GUIConf::resetToDefaults();
        m_work = std::make_unique<ScopedWorkDir>();
        // A failure here keeps the test function from running, so no row works on files outside a
        // valid scratch directory.
        QVERIFY(m_work->isValid());
    }
    // Also runs after a failed row: a failing check returns from the test function alone, and the
    // settings it leaves behind would otherwise leak into the next row.
    void cleanup()
    {
        m_work.reset();
        GUIConf::resetToDefaults();
    }

    void writesTabledFile_data()
    {
        QTest::addColumn<QStringList>("state");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("example state") << kExampleState << fixture("example.xml");
        QTest::newRow("start-up store") << QStringList() << fixture("startup.xml");
        // Settings added after the first layout get no element while empty, so the bytes must
        // equal those of the plain example. Settings of the first layout differ: they keep an
        // empty element.
        QTest::newRow("new settings set to empty") << kExampleState + QStringList{
            u"snmpVersion="_s, u"snmpUser="_s, u"snmpEngineId="_s, u"smtpSecurity="_s, u"smtpUser="_s,
            u"smtpCaFile="_s} << fixture("example.xml");
        QTest::newRow("security settings") << kSecureState << fixture("secure.xml");
    }
    void writesTabledFile()
    {
        QFETCH(QStringList, state);
        QFETCH(QByteArray, expected);
        // Pins the fixture itself. The other checks trust its bytes, and a checkout that converted
        // its CRLF line ends would change the size and show up here first.
        QCOMPARE(fixture("example.xml").size(), 552);

        apply(state);
        GUIConf conf;
        // Neither the passwords, the keys nor the communities belong in the file.
        conf.setCliPassword(QStringLiteral("57362655"));
        // No separate search for these values is needed: the byte comparison below fails if one of
        // them reaches the file.
        conf.setSmtpPassword(QStringLiteral("pw-Smtp-secret-1"));
        conf.setSnmpAuthKey(QStringLiteral("pw-Auth-secret-2"));
        conf.setSnmpPrivKey(QStringLiteral("pw-Priv-secret-3"));
        conf.setAlertCommunity(QStringLiteral("community-one-abcd"));
        conf.setTestCommunity(QStringLiteral("community-02"));
        // A longer old file must be replaced, not overwritten in part.
        QVERIFY(putFile(Xelo::kConfFileName, QByteArray(2000, 'x')));

        // Set up before the write so that its output is caught. A write that succeeds must print
        // nothing.
        DebugCapture debug;
        Xelo::WriteConfXml();
        QCOMPARE(fileContent(Xelo::kConfFileName), expected);
        QCOMPARE(debug.text(), QString());
        // Neither a temporary file nor a copy may remain. The 2000 'x' bytes are not XML, but no
        // read has found them broken in this row, so they are replaced without being copied aside.
        QCOMPARE(m_work->entries(), QStringList{Xelo::kConfFileName});
    }

    // The option's element is written only while it is on: off (set to
    // "false" or emptied) the file is byte for byte what it was before.
    void alertOnceElementOnlyWhileOn_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("written");
        QTest::newRow("on") << "true" << true;
        QTest::newRow("turned off") << "false" << false;
        QTest::newRow("emptied") << "" << false;
    }
    void alertOnceElementOnlyWhileOn()
    {
        QFETCH(QString, value);
        QFETCH(bool, written);
        apply(kExampleState);
        GUIConf conf;
        // Set directly because this option has no entry in kFields; apply() would ignore it and
        // snapshot() does not show it.
        conf.setAlertOncePerEnclosure(value);
        Xelo::WriteConfXml();
        const QByteArray file = fileContent(Xelo::kConfFileName);
        // Searches for the bare name, without brackets, so an empty element would be found as
        // well.
        QCOMPARE(file.contains("ALERT_ONCE_PER_ENCLOSURE"), written);
        if (written)
            QVERIFY2(file.contains("<ALERT_ONCE_PER_ENCLOSURE>true</ALERT_ONCE_PER_ENCLOSURE>"), file.constData());
        else
            QCOMPARE(file, fixture("example.xml"));
    }

    void readsExampleFile()
    {
        QVERIFY(putFile(Xelo::kConfFileName, fixture("example.xml")));
        QString message;
        QVERIFY(Xelo::ReadConfXml(&message));
        // TEMP_FAIL_SENT holds "true" in the file; latches are never read back.
        QStringList expected = kExampleState;
        // With the line gone startupWith() falls back to "tempFailSent=false", which is the value
        // the read must leave.
        expected.removeAll(QStringLiteral("tempFailSent=true"));
        QCOMPARE(snapshot(), startupWith(expected));
    }

    // Goes from file to settings and back to the same bytes, so reader and writer have to agree on
    // the eight security elements that example.xml does not have.
    void readsAndRewritesSecureFile()
    {
        QVERIFY(putFile(Xelo::kConfFileName, fixture("secure.xml")));
        QString message;
        QVERIFY2(Xelo::ReadConfXml(&message), qPrintable(message));
        QStringList expected = kSecureState;
        expected.removeAll(QStringLiteral("tempFailSent=true"));
        QCOMPARE(snapshot(), startupWith(expected));
        // The latch read back as "false"; with it "true" again the file is the same.
        GUIConf().setTempFailSent(QStringLiteral("true"));
        Xelo::WriteConfXml();
        QCOMPARE(fileContent(Xelo::kConfFileName), fixture("secure.xml"));
    }

    // An absent file counts as a successful read, unlike an empty one. The address set beforehand
    // shows that the read does not put settings back to their defaults, and the last check that it
    // creates no file.
    void missingFileChangesNothing()
    {
        GUIConf().setSmtpIp(QStringLiteral("192.0.2.99"));
        QString message = QStringLiteral("untouched");
        QVERIFY(Xelo::ReadConfXml(&message));
        QCOMPARE(snapshot(), startupWith({QStringLiteral("smtpIp=192.0.2.99")}));
        QVERIFY(!QFile::exists(Xelo::kConfFileName));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected"); // shown(): "<unset>" for unset
        QTest::addColumn<QByteArray>("smtpIpLine");

        QTest::newRow("address") << QStringLiteral("192.0.2.25") << QStringLiteral("192.0.2.25")
                                 << QByteArray("<SMTP_IP>192.0.2.25</SMTP_IP>");
        // The value itself contains "&amp;", so its ampersand must be escaped again to
        // "&amp;amp;". If it were written as it stands, it would come back as a plain "&".
        QTest::newRow("markup") << QStringLiteral("a&b<c>d&amp;") << QStringLiteral("a&b<c>d&amp;")
                                << QByteArray("<SMTP_IP>a&amp;b&lt;c&gt;d&amp;amp;</SMTP_IP>");
        // Quotes need no escape in element text. The '>' does here, because XML forbids the
        // sequence "]]>" in text.
        QTest::newRow("quotes kept") << QStringLiteral("\"q\" 'a' ]]>") << QStringLiteral("\"q\" 'a' ]]>")
                                     << QByteArray("<SMTP_IP>\"q\" 'a' ]]&gt;</SMTP_IP>");
        QTest::newRow("spaces around kept") << QStringLiteral("  x y  ") << QStringLiteral("  x y  ")
                                            << QByteArray("<SMTP_IP>  x y  </SMTP_IP>");
        QTest::newRow("line feed inside") << QStringLiteral("a\nb") << QStringLiteral("a\nb")
                                          << QByteArray("<SMTP_IP>a\nb</SMTP_IP>");
        QTest::newRow("recipient list") << QStringLiteral("a@example.com;b@example.com")
                                        << QStringLiteral("a@example.com;b@example.com")
                                        << QByteArray("<SMTP_IP>a@example.com;b@example.com</SMTP_IP>");
        // The last character lies beyond the 16-bit range: two code units in a QString, but one
        // four-byte sequence in UTF-8.
        QTest::newRow("non-ASCII") << QStringLiteral("Zürich 東京 \U0001F600")
                                   << QStringLiteral("Zürich 東京 \U0001F600")
                                   << QStringLiteral("<SMTP_IP>Zürich 東京 \U0001F600</SMTP_IP>").toUtf8();
        // Empty and unset values produce the same element, so a read cannot tell them apart and
        // both come back unset.
        QTest::newRow("empty") << QString(u""_s) << QStringLiteral("<unset>")
                               << QByteArray("<SMTP_IP />");
        QTest::newRow("unset") << QString() << QStringLiteral("<unset>") << QByteArray("<SMTP_IP />");
        // The blanks reach the file unchanged, but the reader takes no value from text that is
        // white space alone, so the setting stays unset.
        QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("<unset>")
                                     << QByteArray("<SMTP_IP>   </SMTP_IP>");
        QTest::newRow("line breaks only") << QStringLiteral(" \r\n\t\n ") << QStringLiteral("<unset>")
                                          << QByteArray("<SMTP_IP> \r\n\t\n </SMTP_IP>");
    }
    void roundTrip()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QFETCH(QByteArray, smtpIpLine);

        GUIConf conf;
        for (int i = 0; i < kAlertSettings; ++i)
            (conf.*kFields[i].set)(value);
        // The four latches are set to "true" yet are not among the expected changes, so the final
        // comparison requires them back at "false".
        for (int i = kAlertSettings; i < kFirstLayoutSettings; ++i)
            (conf.*kFields[i].set)(QStringLiteral("true"));
        Xelo::WriteConfXml();
        // The line breaks on both sides show that the element stands on a line of its own, without
        // indentation.
        QVERIFY(fileContent(Xelo::kConfFileName).contains("\r\n" + smtpIpLine + "\r\n"));

        // Clears the values just written; otherwise the comparison could pass on settings left
        // from before the read.
        GUIConf::resetToDefaults();
        QString message;
        QVERIFY2(Xelo::ReadConfXml(&message), qPrintable(message));
        QStringList changes;
        for (int i = 0; i < kAlertSettings; ++i)
            changes << QLatin1String(kFields[i].key) + QLatin1Char('=') + expected;
        QCOMPARE(snapshot(), startupWith(changes));
    }

    // Together the rows pin down a rule that goes by the last tag seen and not by nesting. A start
    // tag or an empty-element tag sets the name the next text is filed under, and an end tag
    // forgets it. Text filed under an unknown name, or under none, is dropped without an error.
    void readRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("other letter case passed over")
            << QByteArray("<SETTING><MAIL><smtp_ip>x</smtp_ip><Smtp_Port>1</Smtp_Port></MAIL></SETTING>")
            << QStringList();
        QTest::newRow("any parent, any depth")
            << QByteArray("<A><B><C><SMTP_IP>x</SMTP_IP></C></B><SNMP><SMTP_PORT>26</SMTP_PORT></SNMP></A>")
            << QStringList{u"smtpIp=x"_s, u"smtpPort=26"_s};
        QTest::newRow("last text wins")
            << QByteArray("<S><SMTP_IP>first</SMTP_IP><MAIL><SMTP_IP>second</SMTP_IP></MAIL></S>")
            << QStringList{u"smtpIp=second"_s};
        // An empty-element tag sets the name but no end tag follows to clear it, so the address
        // after it is filed under SMTP_IP.
        QTest::newRow("text after an empty element is its value")
            << QByteArray("<MAIL><SMTP_IP />192.0.2.25</MAIL>") << QStringList{u"smtpIp=192.0.2.25"_s};
        QTest::newRow("empty element's name survives a comment")
            << QByteArray("<MAIL><MAIL_SENDER/><!--c-->s@example.com</MAIL>")
            << QStringList{u"sender=s@example.com"_s};
        // For XML this is the same as <SMTP_IP/>, but here a real end tag clears the name before
        // the text arrives, so nothing is stored.
        QTest::newRow("start and end tag pair is no empty element")
            << QByteArray("<MAIL><SMTP_IP></SMTP_IP>192.0.2.25</MAIL>") << QStringList();
        QTest::newRow("end tag forgets the name")
            << QByteArray("<MAIL><SMTP_IP>a</SMTP_IP>b</MAIL>") << QStringList{u"smtpIp=a"_s};
        // X takes the place of SMTP_IP as the current name, so "y" goes to a name that is no
        // setting.
        QTest::newRow("inner empty element takes the text")
            << QByteArray("<SMTP_IP><X/>y</SMTP_IP>") << QStringList();
        // "a" is stored under SMTP_IP, "b" falls to X, and "c" follows an end tag and so has no
        // name. That leaves "a".
        QTest::newRow("text before a child element")
            << QByteArray("<SMTP_IP>a<X>b</X>c</SMTP_IP>") << QStringList{u"smtpIp=a"_s};
        QTest::newRow("white space does not replace a value")
            << QByteArray("<M><SMTP_IP>a</SMTP_IP><SMTP_IP> \r\n </SMTP_IP></M>") << QStringList{u"smtpIp=a"_s};
        // The references become space, tab, carriage return and line feed before the white space
        // test, so the earlier "a" stays. A no-break space, &#160;, is not white space in XML's
        // sense and is stored as a value.
        QTest::newRow("blanks written as references are white space too")
            << QByteArray("<M><SMTP_IP>a</SMTP_IP><SMTP_IP>&#32;&#x9;&#13;&#10;</SMTP_IP>"
                          "<SMTP_PORT>&#160;</SMTP_PORT></M>")
            << QStringList{u"smtpIp=a"_s, u"smtpPort=\u00a0"_s};
        // The CDATA section is skipped but does not clear the name: "a" is stored first, then "c"
        // replaces it under the same SMTP_PORT.
        QTest::newRow("CDATA passed over")
            << QByteArray("<M><SMTP_IP><![CDATA[x]]></SMTP_IP><SMTP_PORT>a<![CDATA[b]]>c</SMTP_PORT></M>")
            << QStringList{u"smtpPort=c"_s};
        QTest::newRow("entities resolved, nothing trimmed")
            << QByteArray("<MAIL_RECIPIENT> a&amp;b&lt;c&gt;&quot;&apos;&#65; </MAIL_RECIPIENT>")
            << QStringList{u"recipient= a&b<c>\"'A "_s};
        QTest::newRow("internal entities within the bound expand")
            << QByteArray("<!DOCTYPE S [<!ENTITY srv \"192.0.2.25\"><!ENTITY dom \"example.com\">]>"
                          "<S><SMTP_IP>&srv;</SMTP_IP><MAIL_SENDER>a@&dom;</MAIL_SENDER></S>")
            << QStringList{u"smtpIp=192.0.2.25"_s, u"sender=a@example.com"_s};
        QTest::newRow("latches never read back")
            << QByteArray("<EVENT><FAN_FAIL_SENT>true</FAN_FAIL_SENT><TEMP_FAIL_SENT>true</TEMP_FAIL_SENT>"
                          "<POWER_FAIL_SENT>true</POWER_FAIL_SENT><VOLTAGE_FAIL_SENT>true</VOLTAGE_FAIL_SENT>"
                          "</EVENT>")
            << QStringList();
        // "TRUE" comes back as it was spelled: the reader stores the text and does not interpret
        // it.
        QTest::newRow("all seven names")
            << QByteArray("<S><ENABLED_SNMP>true</ENABLED_SNMP><SNMP_RECEIVER_IP>r</SNMP_RECEIVER_IP>"
                          "<ENABLED_MAIL>TRUE</ENABLED_MAIL><SMTP_IP>i</SMTP_IP><SMTP_PORT>p</SMTP_PORT>"
                          "<MAIL_SENDER>s</MAIL_SENDER><MAIL_RECIPIENT>t</MAIL_RECIPIENT></S>")
            << QStringList{u"enSnmp=true"_s, u"snmpRecvIp=r"_s, u"enMail=TRUE"_s, u"smtpIp=i"_s,
                           u"smtpPort=p"_s,  u"sender=s"_s,     u"recipient=t"_s};
    }
    void readRules()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QVERIFY(putFile(Xelo::kConfFileName, withDeclaration(body)));
        QString message;
        // The read must succeed in each row: names it does not know and text it drops are not
        // errors.
        QVERIFY2(Xelo::ReadConfXml(&message), qPrintable(message));
        QCOMPARE(snapshot(), startupWith(expected));
    }

    void brokenFileKeepsWhatWasRead_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("messagePart");

        const QByteArray example = fixture("example.xml");
        const QByteArray afterSmtpIp = "<SMTP_IP>192.0.2.25</SMTP_IP>\r\n";
        // The offset just behind the SMTP_IP line. It relies on that line standing in the fixture
        // exactly so: if it were not found, indexOf() would give -1 and the cut would fall at byte
        // 30, inside the declaration.
        const qsizetype cut = example.indexOf(afterSmtpIp) + afterSmtpIp.size();
        const QStringList beforeBreak = {u"enSnmp=true"_s, u"snmpRecvIp=192.0.2.10"_s,
                                         u"enMail=false"_s, u"smtpIp=192.0.2.25"_s};

        QTest::newRow("ends after SMTP_IP")
            << example.left(cut) << beforeBreak << u"Premature end of document"_s;
        // The text may still go on when the data ends, so the lone "2" is not stored.
        QTest::newRow("ends inside a value")
            << example.left(cut) + "<SMTP_PORT>2" << beforeBreak << u"Premature end of document"_s;
        // Here the "<" of the next tag has closed the text, so 25 is stored although its end tag
        // is incomplete.
        QTest::newRow("ends inside an end tag")
            << example.left(cut) + "<SMTP_PORT>25</SMTP_P" << beforeBreak + QStringList{u"smtpPort=25"_s}
            << u"Premature end of document"_s;
        QTest::newRow("mismatched end tag")
            << QByteArray(example).replace("</SMTP_PORT>", "</SMTP_PROT>")
            << beforeBreak + QStringList{u"smtpPort=25"_s} << u"tag mismatch"_s;
        // The error falls inside the text, and not even the "2" ahead of it is stored. The
        // expected line number depends on the layout of example.xml.
        QTest::newRow("bare ampersand in a value")
            << QByteArray(example).replace(">25<", ">2&5<") << beforeBreak << u"Line 11"_s;
        // 304 KB that would expand to 400 MB.
        QByteArray bomb = withDeclaration("<!DOCTYPE S [<!ENTITY e \"" + QByteArray(4000, 'x')
                                          + "\">]>\r\n<S><SMTP_PORT>25</SMTP_PORT><SMTP_IP>");
        for (int i = 0; i < 100000; ++i)
            bomb += "&e;";
        // MAIL_SENDER is missing from the expected settings: reading has to stop at the bound and
        // not just skip the oversized value.
        bomb += "</SMTP_IP><MAIL_SENDER>s@example.com</MAIL_SENDER></S>";
        QTest::newRow("entity references expanding past the bound")
            << bomb << QStringList{u"smtpPort=25"_s} << u"expand to more than 1048576 characters"_s;
        // The byte order mark of little-endian UTF-16.
        QByteArray wideBomb = "\xFF\xFE";
        // The text is plain ASCII, so each character becomes its own byte and a zero byte. The
        // declared encoding changes with it. The result is about 608 KB, still below the file size
        // bound, so it is the entity bound that must refuse it.
        for (QChar c : QString::fromLatin1(QByteArray(bomb).replace("utf-8", "utf-16")))
            wideBomb += char(c.unicode()) + QByteArray(1, '\0');
        QTest::newRow("the same in UTF-16")
            << wideBomb << QStringList{u"smtpPort=25"_s} << u"expand to more than 1048576 characters"_s;
        // SMTP_PORT lies ahead of the bound and is kept. MAIL_SENDER begins before the bound but
        // its text runs past it, so it is not stored, and SMTP_IP is not reached.
        QTest::newRow("file past the size bound")
            << withDeclaration("<S><SMTP_PORT>25</SMTP_PORT><MAIL_SENDER>" + QByteArray(1500000, 's')
                               + "</MAIL_SENDER><SMTP_IP>192.0.2.25</SMTP_IP></S>")
            << QStringList{u"smtpPort=25"_s} << u"larger than 1048576 bytes"_s;
        // An existing file with no bytes is a failed read, whereas a missing file is a successful
        // one.
        QTest::newRow("empty file") << QByteArray() << QStringList() << u"Premature end of document"_s;
        QTest::newRow("not XML") << QByteArray("SMTP_IP=192.0.2.25") << QStringList() << u"Line 1"_s;
    }
    void brokenFileKeepsWhatWasRead()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        QFETCH(QString, messagePart);
        QVERIFY(putFile(Xelo::kConfFileName, content));
        QString message;
        DebugCapture debug;
        QVERIFY(!Xelo::ReadConfXml(&message));
        QVERIFY2(message.contains(messagePart), qPrintable(message));
        QCOMPARE(snapshot(), startupWith(expected));
        QCOMPARE(debug.text(), QString()); // the caller writes the failure line
    }

    // Entity references may expand to 1 MiB of text in all: 256 references
    // to an entity of 4096 characters are read; one more character (a
    // reference to a one-character entity) is refused.
    void entityExpansionBound_data()
    {
        QTest::addColumn<int>("references");
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("read");
        QTest::newRow("exactly 1 MiB") << 256 << 0 << true;
        QTest::newRow("1 MiB and a character") << 256 << 1 << false;
        // 257 times 4096 is 1052672 characters, so here the bound is crossed by a whole reference
        // and not by a single character.
        QTest::newRow("1 MiB and 4096 characters") << 257 << 0 << false;
    }
    void entityExpansionBound()
    {
        QFETCH(int, references);
        QFETCH(int, extra);
        QFETCH(bool, read);
        QByteArray doc = withDeclaration("<!DOCTYPE S [<!ENTITY e \"" + QByteArray(4096, 'x')
                                         + "\"><!ENTITY f \"y\">]>\r\n<S><SMTP_IP>");
        for (int i = 0; i < references; ++i)
            doc += "&e;";
        for (int i = 0; i < extra; ++i)
            doc += "&f;";
        // SMTP_PORT follows the long value so that the accepted row also shows reading goes on
        // after exactly 1048576 expanded characters.
        QVERIFY(putFile(Xelo::kConfFileName, doc + "</SMTP_IP><SMTP_PORT>2525</SMTP_PORT></S>"));
        QString message;
        QCOMPARE(Xelo::ReadConfXml(&message), read);
        if (read) {
            // The expansions of all the references have to arrive joined as one value: 256 times
            // 4096 is 1048576 characters.
            QCOMPARE(GUIConf().smtpIp().size(), 1024 * 1024 + extra);
            QCOMPARE(GUIConf().smtpPort(), u"2525"_s);
        } else {
            QVERIFY2(message.contains(u"expand to more than 1048576 characters"_s), qPrintable(message));
        }
    }

    // The file's size bound, 1 MiB: a file of exactly that size is read, one
    // byte more is refused unread.
    void fileSizeBound_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("1 MiB") << 1024 * 1024 << true;
        QTest::newRow("1 MiB and a byte") << 1024 * 1024 + 1 << false;
    }
    void fileSizeBound()
    {
        QFETCH(int, size);
        QFETCH(bool, read);
        const QByteArray head = withDeclaration("<S><SMTP_IP>192.0.2.25</SMTP_IP>");
        const QByteArray tail = "</S>";
        // Fills up with blanks to reach the exact size: head is 72 bytes and tail 4, so the 1 MiB
        // row gets 1048500 blanks. They follow an end tag and so give no setting a value.
        QVERIFY(putFile(Xelo::kConfFileName, head + QByteArray(size - head.size() - tail.size(), ' ') + tail));
        QString message;
        QCOMPARE(Xelo::ReadConfXml(&message), read);
        if (read)
            QCOMPARE(GUIConf().smtpIp(), u"192.0.2.25"_s);
        else
            QVERIFY2(message.contains(u"larger than 1048576 bytes"_s), qPrintable(message));
    }

    // A file refused at a bound is the operator's: the writes keep it until it
    // changes. A merely broken one is written over, once copied aside.
    void refusedFileIsKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("kept");
        QTest::newRow("past the size bound")
            << withDeclaration("<S><SMTP_IP>" + QByteArray(1500000, 's') + "</SMTP_IP></S>") << true;
        QByteArray bomb = withDeclaration("<!DOCTYPE S [<!ENTITY e \"" + QByteArray(4000, 'x')
                                          + "\">]>\r\n<S><SMTP_IP>");
        // 1000 references to 4000 characters make 4000000, well past the bound, while the file
        // itself stays at a few kilobytes. The refusal therefore comes from the expansion and not
        // from the file size.
        for (int i = 0; i < 1000; ++i)
            bomb += "&e;";
        QTest::newRow("entity references past the bound") << bomb + "</SMTP_IP></S>" << true;
        QTest::newRow("merely broken") << withDeclaration("<S><SMTP_IP>192.0.2.25</SMTP_") << false;
    }
    void refusedFileIsKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept);
        QVERIFY(putFile(Xelo::kConfFileName, content));
        // The message is optional: a null pointer is accepted even when the read fails.
        QVERIFY(!Xelo::ReadConfXml(nullptr));
        // A value that none of the contents holds, so finding it in the file later proves that a
        // write took place.
        GUIConf().setSmtpPort(QStringLiteral("2525"));
        DebugCapture debug;
        Xelo::WriteConfXml();
        if (!kept) {
            QVERIFY(fileContent(Xelo::kConfFileName).contains("<SMTP_PORT>2525</SMTP_PORT>"));
            QCOMPARE(fileContent(u"xeloguiconf.xml.unreadable"_s), content);
            QCOMPARE(debug.lines().size(), 1);
            return;
        }
        QCOMPARE(fileContent(Xelo::kConfFileName), content);
        QCOMPARE(debug.lines().size(), 1);
        QVERIFY2(debug.lines().first().startsWith(u"Error MSG:xeloguiconf.xml is kept as it is: "_s),
                 qPrintable(debug.lines().first()));
        // Once the operator has put another file there, the writes go on.
        QVERIFY(putFile(Xelo::kConfFileName, "<S/>"));
        // No read comes in between: the write itself must notice that the refused file has been
        // replaced. The port set earlier is still in the settings and now reaches the file.
        Xelo::WriteConfXml();
        QVERIFY(fileContent(Xelo::kConfFileName).contains("<SMTP_PORT>2525</SMTP_PORT>"));
    }

    // The Part's reading stays: what came before the error is kept, the rest
    // takes its default, and that is what the next write holds. Only the
    // first write after a read that was not clean keeps the old bytes beside
    // the file, and says so once.
    void uncleanFileIsCopiedBeforeTheFirstWrite_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("copied");

        const QByteArray example = fixture("example.xml");
        const QStringList beforeMail = {u"enSnmp=true"_s, u"snmpRecvIp=192.0.2.10"_s, u"enMail=false"_s};
        // The literal is split behind \x01 because a hex escape would otherwise take in the digits
        // 2 and 5. The text ahead of the bad byte is kept as a value, here "192.0.2.".
        QTest::newRow("a stray byte in a value")
            << QByteArray(example).replace("<SMTP_IP>192.0.2.25", "<SMTP_IP>192.0.2.\x01" "25")
            << beforeMail + QStringList{u"smtpIp=192.0.2."_s} << true;
        // In contrast to the stray byte, the text ahead of the bad reference is not kept, so
        // smtpIp stays unset.
        QTest::newRow("a lone surrogate")
            << QByteArray(example).replace("<SMTP_IP>192.0.2.25", "<SMTP_IP>192.0.2.25&#xD83D;") << beforeMail
            << true;
        QTest::newRow("broken off") << example.left(example.indexOf("<SMTP_PORT>")) + "<SMTP_PO"
                                    << beforeMail + QStringList{u"smtpIp=192.0.2.25"_s} << true;
        // mid(0, 5) leaves out the sixth line, tempFailSent, which a read does not restore.
        QTest::newRow("clean") << example << kExampleState.mid(0, 5) << false;
        QTest::newRow("no file") << QByteArray() << QStringList() << false;
    }
    void uncleanFileIsCopiedBeforeTheFirstWrite()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        QFETCH(bool, copied);
        // Tests for null and not for empty, because an empty array would stand for a file without
        // bytes.
        if (!content.isNull())
            QVERIFY(putFile(Xelo::kConfFileName, content));
        // The read fails in exactly the rows where a copy is expected.
        QCOMPARE(Xelo::ReadConfXml(nullptr), !copied);
        QCOMPARE(snapshot(), startupWith(expected));

        DebugCapture debug;
        // The result carries two things: whether the file was written, and the name of the copy
        // made on the way, null if there was none.
        const Xelo::ConfWrite first = Xelo::WriteConfXml();
        QVERIFY(first.written);
        const QString copy = u"xeloguiconf.xml.unreadable"_s;
        if (!copied) {
            QVERIFY(first.keptCopy.isNull());
            QCOMPARE(debug.text(), QString());
            QCOMPARE(m_work->entries(), QStringList{Xelo::kConfFileName});
            return;
        }
        QCOMPARE(first.keptCopy, copy);
        QCOMPARE(fileContent(copy), content);
        QCOMPARE(debug.lines(), QStringList{u"xeloguiconf.xml did not read cleanly: its bytes are kept in "
                                            "xeloguiconf.xml.unreadable before it is written anew."_s});
        // The new file holds what was read, the defaults for the rest.
        GUIConf::resetToDefaults();
        // The file written after a broken read has to read cleanly and give the same settings.
        // They were reset just before, so they can come from nowhere but the file.
        QVERIFY(Xelo::ReadConfXml(nullptr));
        QCOMPARE(snapshot(), startupWith(expected));
        // Once: the file is now the console's own.
        debug.clear();
        const Xelo::ConfWrite second = Xelo::WriteConfXml();
        QVERIFY(second.written);
        QVERIFY(second.keptCopy.isNull());
        QCOMPARE(debug.text(), QString());
        QCOMPARE(m_work->entries(), (QStringList{Xelo::kConfFileName, copy}));
    }

    // An earlier copy is never replaced: the next free name is taken, up to
    // the last one; with every name taken the broken file stays as it is.
    void earlierCopiesAreNeverReplaced_data()
    {
        QTest::addColumn<int>("taken");
        QTest::addColumn<QString>("copy"); // null: no name left
        QTest::newRow("first name taken") << 1 << u"xeloguiconf.xml.unreadable.1"_s;
        // The names run from the one without a number through .1 to .99, a hundred in all. With 99
        // taken, that is up to .98, only .99 is left.
        QTest::newRow("all but the last taken")
            << Xelo::kMaxUnreadableCopies - 1 << u"xeloguiconf.xml.unreadable.99"_s;
        QTest::newRow("every name taken") << Xelo::kMaxUnreadableCopies << QString();
    }
    void earlierCopiesAreNeverReplaced()
    {
        QFETCH(int, taken);
        QFETCH(QString, copy);
        QStringList earlier;
        for (int i = 0; i < taken; ++i) {
            earlier << (i == 0 ? u"xeloguiconf.xml.unreadable"_s : u"xeloguiconf.xml.unreadable.%1"_s.arg(i));
            // Each file holds its own name as content, so the comparison after the write shows if
            // one was overwritten.
            QVERIFY(putFile(earlier.last(), earlier.last().toUtf8()));
        }
        const QByteArray broken = withDeclaration("<S><SMTP_IP>192.0.2.25</SMTP_");
        QVERIFY(putFile(Xelo::kConfFileName, broken));
        QVERIFY(!Xelo::ReadConfXml(nullptr));
        DebugCapture debug;
        const Xelo::ConfWrite w = Xelo::WriteConfXml();
        for (const QString &e : earlier)
            QCOMPARE(fileContent(e), e.toUtf8());
        QCOMPARE(w.keptCopy, copy);
        if (!copy.isNull()) {
            QVERIFY(w.written);
            QCOMPARE(fileContent(copy), broken);
            return;
        }
        // With no name left the write gives up before it touches the broken file: keeping the old
        // bytes ranks above saving the settings.
        QVERIFY(!w.written);
        QCOMPARE(fileContent(Xelo::kConfFileName), broken);
        QCOMPARE(debug.lines(), QStringList{u"Error MSG:xeloguiconf.xml did not read cleanly and cannot be copied "
                                            "aside, so it is kept as it is: xeloguiconf.xml.unreadable to "
                                            "xeloguiconf.xml.unreadable.99 are all taken."_s});
        // Each later write tries again; a freed name lets it go on.
        QVERIFY(QFile::remove(earlier.at(7)));
        // No new read is needed, as the failed one still counts. The name freed is the one ending
        // in .7, in the middle of the range, so the search has to start from the beginning again
        // and not go on from the last name.
        const Xelo::ConfWrite again = Xelo::WriteConfXml();
        QVERIFY(again.written);
        QCOMPARE(again.keptCopy, earlier.at(7));
        QCOMPARE(fileContent(earlier.at(7)), broken);
    }

    // A copy that cannot be written whole leaves no piece of itself, and the
    // broken file is not written over.
    void failedCopyKeepsTheFile()
    {
        // The 300 filler bytes make the file longer than the limit of 100 set below, so the copy
        // breaks off partway and not at its start.
        const QByteArray broken = withDeclaration("<S><SMTP_IP>192.0.2.25</SMTP_IP><MAIL_SENDER>"
                                                  + QByteArray(300, 's') + "</MAIL_");
        QVERIFY(putFile(Xelo::kConfFileName, broken));
        QVERIFY(!Xelo::ReadConfXml(nullptr));
        DebugCapture debug;
        Xelo::ConfWrite w;
        {
            // The block ends the lifetime of the limit before the checks; w is declared outside it
            // so the result outlives the block.
            FileSizeLimit limit(100);
            w = Xelo::WriteConfXml();
        }
        QVERIFY(!w.written);
        QVERIFY(w.keptCopy.isNull());
        QCOMPARE(fileContent(Xelo::kConfFileName), broken);
        QCOMPARE(m_work->entries(), QStringList{Xelo::kConfFileName});
        QCOMPARE(debug.lines().size(), 1);
        QVERIFY2(debug.lines().first().startsWith(u"Error MSG:xeloguiconf.xml did not read cleanly and cannot be "
                                                  "copied aside, so it is kept as it is: "_s),
                 qPrintable(debug.text()));
    }

    void specialFileIsNotRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << u"fifo"_s;
        QTest::newRow("link to /dev/zero") << u"device"_s;
    }
    // Neither the start nor a tick waits on it, and the writes leave it.
    void specialFileIsNotRead()
    {
        QFETCH(QString, kind);
        QVERIFY(putSpecialFile(Xelo::kConfFileName, kind, 0));
        // Starts as true so that the check below proves the call really returned false.
        bool read = true;
        QString message;
        // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends.
        // Without a time limit a reader that opened either one would hang the whole test run.
        QVERIFY(returnsWithin([&] { read = Xelo::ReadConfXml(&message); }, 5000, Xelo::kConfFileName));
        QVERIFY(!read);
        QCOMPARE(message, u"xeloguiconf.xml is not a regular file."_s);
        DebugCapture debug;
        QVERIFY(returnsWithin([] { Xelo::WriteConfXml(); }, 5000, Xelo::kConfFileName));
        QCOMPARE(debug.lines(),
                 QStringList{u"Error MSG:xeloguiconf.xml is kept as it is: xeloguiconf.xml is not a regular file."_s});
        // Made after the write, because QFileInfo caches what it finds. isFile() follows a link
        // and is false for a device, while isSymLink() shows the link itself was not replaced by a
        // new file.
        const QFileInfo after(Xelo::kConfFileName);
        QVERIFY(!after.isFile());
        QCOMPARE(after.isSymLink(), kind == u"device"_s);
    }

    // A directory under the file's name exists but cannot be read as a file, so this must fail
    // with a message and not pass as a missing file.
    void unreadableFileFails()
    {
        QVERIFY(QDir().mkdir(Xelo::kConfFileName));
        QString message;
        QVERIFY(!Xelo::ReadConfXml(&message));
        QVERIFY(!message.isEmpty());
        QCOMPARE(snapshot(), startupWith({}));
    }

    void failedWriteKeepsOldFile_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("read-only folder") << u"read-only"_s;
        QTest::newRow("file size limit") << u"size"_s;
        QTest::newRow("character XML cannot carry") << u"character"_s;
    }
    void failedWriteKeepsOldFile()
    {
        QFETCH(QString, cause);
        const QByteArray old = fixture("example.xml");
        QVERIFY(putFile(Xelo::kConfFileName, old));
        apply(kExampleState);
        // Makes the settings differ from the old file, so a write that went through by mistake
        // would change its bytes.
        GUIConf().setSmtpIp(QStringLiteral("198.51.100.77"));

        DebugCapture debug;
        if (cause == u"read-only") {
            // Some users, such as root, can write in spite of the permissions. The failure cannot
            // be brought about then, so the row is skipped.
            if (!m_work->makeReadOnly())
                QSKIP("this user can write into a read-only folder");
            Xelo::WriteConfXml();
        } else if (cause == u"size") {
            // The limit is far below the size of the file to be written, so the write fails
            // partway and not on opening.
            FileSizeLimit limit(100);
            Xelo::WriteConfXml();
        } else {
            // XML 1.0 has no way to carry U+0001, not even as a reference. The literal is split
            // because "b" is a hex digit and would become part of the escape.
            GUIConf().setSender(QStringLiteral("a\x01" "b"));
            Xelo::WriteConfXml();
        }

        QCOMPARE(fileContent(Xelo::kConfFileName), old);
        QCOMPARE(m_work->entries(), QStringList{Xelo::kConfFileName}); // no temporary left
        const QStringList lines = debug.lines();
        QCOMPARE(lines.size(), 1);
        // "Error MSG:" is ten characters long, so a longer line means that a reason follows it.
        QVERIFY2(lines.first().startsWith(u"Error MSG:") && lines.first().size() > 10,
                 qPrintable(lines.first()));
        // A failed write must not undo the change in memory; the new address stays set and can be
        // saved by a later write.
        QCOMPARE(GUIConf().smtpIp(), QStringLiteral("198.51.100.77"));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TstConfXml)
#include "tst_confxml.moc"
