/*
 * Checks how raw reply text is cut into name and value pairs, identities, phy counters and link
 * states, and how several replies are gathered into one parsed result. Blanks and line ends inside
 * a field are kept, and a reply that cannot be cut raises Failure. When replies are gathered with
 * add, that failure becomes an entry without readings, which differs from a kind that was never
 * added.
 */
#include "link/statusreply.h"

#include "platform/failure.h"

#include <QtTest>

using namespace Xelo;

class TestStatusReply : public QObject
{
    Q_OBJECT

private slots:
    void pairs_data();
    void pairs();
    void identitiesAndPhys();
    void parsedPoll();
};

void TestStatusReply::pairs_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected"); // name=value;... or "throws"

    // The last value runs up to the cmd marker, so it keeps its leading blank and the line end.
    QTest::newRow("devices") << int(ReplyKind::Dev) << "gui dev:Disk1,OK,Disk2, fail\r\ncmd >"
                             << "Disk1=OK;Disk2= fail\r\n";
    // The skip equals the keyword with its colon: "temp:" is 5 characters, "voltage:" 8. The line
    // end after the last comma has no partner and gives no pair.
    QTest::newRow("temperature skip 5") << int(ReplyKind::Temp) << "gui temp:CPU,41,\r\ncmd >" << "CPU=41";
    QTest::newRow("fan skip 4") << int(ReplyKind::Fan) << "gui fan:F1,4200 RPM,\r\ncmd >" << "F1=4200 RPM";
    QTest::newRow("power skip 6") << int(ReplyKind::Pwr) << "gui power:PSU1,OK,\r\ncmd >" << "PSU1=OK";
    // "+12V" is a name without a value, so it is left out.
    QTest::newRow("voltage skip 8") << int(ReplyKind::Voltage) << "gui voltage:+5V,5.02,+12V\r\ncmd >"
                                    << "+5V=5.02";
    // Without the cmd marker the result is empty, not a failure.
    QTest::newRow("no marker") << int(ReplyKind::Temp) << "gui temp:CPU,41,\r\n>" << "";
    QTest::newRow("ends after the keyword") << int(ReplyKind::Pwr) << "gui power" << "throws";
}

void TestStatusReply::pairs()
{
    QFETCH(int, kind);
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QStringList got;
    try {
        for (const StatusReply::Pair &p : StatusReply::pairs(ReplyKind(kind), reply))
            got << p.name + QLatin1Char('=') + p.value;
    } catch (const Failure &) {
        got = {QStringLiteral("throws")};
    }
    QCOMPARE(got.join(QLatin1Char(';')), expected);
}

void TestStatusReply::identitiesAndPhys()
{
    const auto ids = StatusReply::identities(QStringLiteral("gui info:XE,SN1,FW\r\ncmd >"));
    QCOMPARE(ids.size(), 1);
    QCOMPARE(ids.first().model, QStringLiteral("XE"));
    QCOMPARE(ids.first().firmware, QStringLiteral("FW\r\n"));
    // All fields come back, not just the three an identity uses.
    QCOMPARE(StatusReply::identityFields(QStringLiteral("gui info:a,b,c,d cmd >"))->size(), 4);

    const auto phys = StatusReply::phys(QStringLiteral("gui counters:A,0,1,2,3,4,A,1,5,6,7,8,\r\ncmd >"));
    // Six fields make one phy: a name, the phy number and four error counts. The second group is
    // A,1,5,6,7,8, so its errors[3] is 8.
    QCOMPARE(phys.size(), 2);
    QCOMPARE(phys.at(1).phy, QStringLiteral("1"));
    QCOMPARE(phys.at(1).errors[3], QStringLiteral("8"));
    // The link reply is cut without the marker position test.
    QCOMPARE(StatusReply::links(QStringLiteral("gui linkcmd >")), QStringList{QString()});
    QVERIFY_THROWS_EXCEPTION(Failure, StatusReply::links(QStringLiteral("gui link:up")));
}

void TestStatusReply::parsedPoll()
{
    StatusReply::Parsed parsed;
    StatusReply::add(parsed, ReplyKind::Temp, QStringLiteral("gui temp:CPU,41,\r\ncmd >"));
    StatusReply::add(parsed, ReplyKind::Pwr, QStringLiteral("gui power"));
    StatusReply::add(parsed, ReplyKind::Link, QStringLiteral("gui link:up,down,\r\ncmd >"));
    QCOMPARE(parsed.sensors.value(ReplyKind::Temp).size(), 1);
    // A reply that cannot be cut: there, with no readings.
    QVERIFY(parsed.sensors.contains(ReplyKind::Pwr));
    QVERIFY(parsed.sensors.value(ReplyKind::Pwr).isEmpty());
    QVERIFY(!parsed.sensors.contains(ReplyKind::Fan));
    QVERIFY(parsed.links);
    // Only the word "link" is skipped, so the colon stays on the first state, and the line end
    // after the last comma counts as a third.
    QCOMPARE(*parsed.links, (QStringList{":up", "down", "\r\n"}));
    QVERIFY(parsed.phys.isEmpty());
}

QTEST_APPLESS_MAIN(TestStatusReply)
#include "tst_statusreply.moc"
