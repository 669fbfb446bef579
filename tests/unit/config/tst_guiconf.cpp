/*
 * Checks the store behind GUIConf: its start-up values, that objects share it, and that a text is
 * replaced as a whole under a concurrent reader. The kFields table lets the same checks run over
 * the settings in it, and snapshot() turns the store into comparable lines. The snapshot taken
 * before the first test is the yardstick, and cleanup() resets the store after each one because
 * its values outlive the objects.
 */
#include "config/guiconf.h"

#include <QTest>

#include <atomic>
#include <thread>

using Xelo::GUIConf;
using namespace Qt::StringLiterals;

namespace {

struct Field
{
    const char *name;
    QString (GUIConf::*get)() const;
    void (GUIConf::*set)(const QString &);
    // True for the settings that start as "false" and not unset.
    bool latch;
};

const Field kFields[] = {
    {"enSnmp", &GUIConf::enSnmp, &GUIConf::setEnSnmp, false},
    {"snmpRecvIp", &GUIConf::snmpRecvIp, &GUIConf::setSnmpRecvIp, false},
    {"enMail", &GUIConf::enMail, &GUIConf::setEnMail, false},
    {"smtpIp", &GUIConf::smtpIp, &GUIConf::setSmtpIp, false},
    {"smtpPort", &GUIConf::smtpPort, &GUIConf::setSmtpPort, false},
    {"sender", &GUIConf::sender, &GUIConf::setSender, false},
    {"recipient", &GUIConf::recipient, &GUIConf::setRecipient, false},
    {"fanFailSent", &GUIConf::fanFailSent, &GUIConf::setFanFailSent, true},
    {"pwrFailSent", &GUIConf::pwrFailSent, &GUIConf::setPwrFailSent, true},
    {"voltageFailSent", &GUIConf::voltageFailSent, &GUIConf::setVoltageFailSent, true},
    {"tempFailSent", &GUIConf::tempFailSent, &GUIConf::setTempFailSent, true},
    {"cliPassword", &GUIConf::cliPassword, &GUIConf::setCliPassword, false},
};

// Every value, with unset shown apart from empty.
QStringList snapshot()
{
    const GUIConf conf;
    QStringList out;
    for (const Field &f : kFields) {
        const QString v = (conf.*f.get)();
        // Null gives "smtpIp unset" and an empty text "smtpIp=", so the two never compare equal.
        out << QLatin1String(f.name) + (v.isNull() ? u" unset"_s : u"="_s + v);
    }
    return out << u"alert="_s + conf.alertCommunity() << u"test="_s + conf.testCommunity();
}

// The range leaves out the space (0x20) and DEL (0x7F). An empty text passes, so the caller checks
// the length as well.
bool singleBytePrintable(const QString &s)
{
    for (QChar c : s) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

} // namespace

class TstGuiConf : public QObject
{
    Q_OBJECT

    QStringList m_atStart;

private slots:
    // Has to run before any setter does, since later tests compare against it.
    void initTestCase() { m_atStart = snapshot(); }
    void cleanup() { GUIConf::resetToDefaults(); }

    void startupValues()
    {
        for (const Field &f : kFields) {
            const QString v = (GUIConf().*f.get)();
            if (f.latch)
                QCOMPARE(v, u"false"_s);
            else
                QVERIFY2(v.isNull(), f.name);
        }
        const GUIConf conf;
        QCOMPARE(conf.alertCommunity().size(), 18);
        QCOMPARE(conf.testCommunity().size(), 12);
        QVERIFY(singleBytePrintable(conf.alertCommunity()));
        QVERIFY(singleBytePrintable(conf.testCommunity()));
        QVERIFY(conf.alertCommunity() != conf.testCommunity());
        // The communities are part of the snapshot, so this also shows that new objects do not
        // bring new ones.
        QCOMPARE(snapshot(), m_atStart);
    }

    void handlesShareValues_data()
    {
        QTest::addColumn<int>("field");
        for (int i = 0; i < int(std::size(kFields)); ++i)
            QTest::newRow(kFields[i].name) << i;
    }
    void handlesShareValues()
    {
        QFETCH(int, field);
        const Field &f = kFields[field];
        GUIConf one;
        // Made before the first set, so it shows that an object reads the live store and not a
        // copy from its construction.
        const GUIConf other;

        (one.*f.set)(u"value"_s);
        QCOMPARE((GUIConf().*f.get)(), u"value"_s);
        QCOMPARE((other.*f.get)(), u"value"_s);

        (one.*f.set)(u""_s);
        QVERIFY((other.*f.get)().isEmpty());
        QVERIFY(!(other.*f.get)().isNull());

        (one.*f.set)(QString());
        QVERIFY((other.*f.get)().isNull());

        (one.*f.set)(u"again"_s);
        GUIConf::resetToDefaults();
        // A reset that changed either community would fail here too.
        QCOMPARE(snapshot(), m_atStart);
    }

    // Readers on another thread see either the old or the new text, whole.
    void replacementIsIndivisible()
    {
        // Each text repeats one letter, so any blend of the two differs from both.
        const QString a(4096, u'a'), b(4096, u'b');
        // Set before the thread starts, so that its first read already finds one of the two texts.
        GUIConf().setRecipient(a);
        std::atomic<bool> stop{false};
        std::atomic<int> mixed{0};
        std::thread reader([&] {
            const GUIConf conf;
            while (!stop.load()) {
                const QString v = conf.recipient();
                if (v != a && v != b)
                    ++mixed;
            }
        });
        GUIConf writer;
        // Starts with b at i = 0 and then alternates, so each call really changes the text.
        for (int i = 0; i < 20000; ++i)
            writer.setRecipient(i % 2 ? a : b);
        // Must come before join(), as the reader loops until it sees the flag.
        stop = true;
        reader.join();
        QCOMPARE(mixed.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TstGuiConf)
#include "tst_guiconf.moc"
