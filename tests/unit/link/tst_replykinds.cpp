/*
 * Checks which slot a reply text is sorted into by two separate classifiers, and which slots have
 * a judged category. Each data row pairs one reply with the slot expected from readerSlot and the
 * one from monitorSlot, so a row where the two differ pins the different keyword priority. An
 * empty optional stands for a reply in which no keyword was recognised.
 */
#include "link/replykinds.h"

#include "monitor/rules.h"

#include <QtTest>

using namespace Xelo;
using Slot = Receiver::Slot;
using OptSlot = std::optional<Slot>;

// QTest stores each table cell by its meta type, so the optional must be declared before it can be
// a column.
Q_DECLARE_METATYPE(OptSlot)

class TestReplyKinds : public QObject
{
    Q_OBJECT

private slots:
    void orders_data();
    void orders();
    void judgedCategories();
};

void TestReplyKinds::orders_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<OptSlot>("reader");
    QTest::addColumn<OptSlot>("monitor");

    QTest::newRow("no keyword") << "Password:\r\n>" << OptSlot() << OptSlot();
    QTest::newRow("info before all") << "gui info\r\ninfo:M,S,F cmd >" << OptSlot(Slot::Info) << OptSlot(Slot::Info);
    // The two orders differ only in where "link" stands.
    QTest::newRow("link with temperature text") << "link up temperature cmd >" << OptSlot(Slot::Temp)
                                                << OptSlot(Slot::Link);
    QTest::newRow("link with a fan") << "fan link cmd >" << OptSlot(Slot::Fan) << OptSlot(Slot::Link);
    QTest::newRow("link alone") << "link,up,down cmd >" << OptSlot(Slot::Link) << OptSlot(Slot::Link);
    QTest::newRow("counters over dev") << "counters device cmd >" << OptSlot(Slot::Dev) << OptSlot(Slot::Dev);
    // Voltage stands first in the text, yet Pwr is expected, so the position in the reply does not
    // decide.
    QTest::newRow("power and voltage") << "voltage power cmd >" << OptSlot(Slot::Pwr) << OptSlot(Slot::Pwr);
    // Keywords are matched in lower case only.
    QTest::newRow("case matters") << "INFO TEMP cmd >" << OptSlot() << OptSlot();
}

void TestReplyKinds::orders()
{
    QFETCH(QString, reply);
    QFETCH(OptSlot, reader);
    QFETCH(OptSlot, monitor);
    QCOMPARE(ReplyKinds::readerSlot(reply), reader);
    QCOMPARE(ReplyKinds::monitorSlot(reply), monitor);
}

void TestReplyKinds::judgedCategories()
{
    QCOMPARE(judgedCategory(Slot::Temp), std::optional(Category::Temperature));
    QCOMPARE(judgedCategory(Slot::Fan), std::optional(Category::Fan));
    QCOMPARE(judgedCategory(Slot::Pwr), std::optional(Category::Power));
    QCOMPARE(judgedCategory(Slot::Voltage), std::optional(Category::Voltage));
    // These slots must give an empty optional, not some default category.
    for (const Slot s : {Slot::Info, Slot::Dev, Slot::Phy, Slot::Link})
        QVERIFY(!judgedCategory(s));
}

QTEST_GUILESS_MAIN(TestReplyKinds)
#include "tst_replykinds.moc"
