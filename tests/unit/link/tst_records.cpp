/*
 * Runs sample replies through the Records parsing functions and compares the fields they cut out.
 * reply() loads a fixture and decodes it, and the tables state what each function must return or
 * whether it must throw Failure. extract() groups the fields after a keyword into records,
 * regionFields() gives them as one flat list, and cutWithoutMarkerTest() does so for link replies
 * under stricter rules. Several fixtures go through two of these functions, to pin down where
 * their results differ.
 */
#include "link/records.h"

#include "link/wire.h"
#include "platform/failure.h"

#include <QFile>
#include <QtTest>

using namespace Xelo;
using RecordList = QList<QStringList>;

namespace {

// A sample reply as the reader would have accumulated it.
QString reply(const QString &name)
{
    QFile f(QStringLiteral(XELO_FIXTURES "/link/") + name);
    // Aborts the whole run, because an empty text in place of the sample could pass the rows that
    // expect no records.
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    // The file is opened without the Text flag, so "\r\n" arrives unchanged; the rows that expect
    // crlf in the last field depend on it.
    return Wire::decodeAscii(f.readAll());
}

const QString crlf = QStringLiteral("\r\n");

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void extract_data();
    void extract();
    void regionFields_data();
    void regionFields();
    void cutWithoutMarkerTest_data();
    void cutWithoutMarkerTest();
};

void TestRecords::extract_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("keyword");
    // Counted from the start of the keyword, so it covers the keyword and its colon: "temp:" is 5,
    // "counters:" is 9. For link it is 4, the bare keyword.
    QTest::addColumn<int>("skip");
    // Number of fields that make up one record; a group that is not filled gives none.
    QTest::addColumn<int>("group");
    QTest::addColumn<RecordList>("expected");
    QTest::addColumn<bool>("fails");

    QTest::newRow("last field keeps its line end")
        << "temp_line_end_in_last_field.txt" << "temp" << 5 << 2
        << RecordList{{"A", "40"}, {"B", "N/A" + crlf}} << false;
    QTest::newRow("short last group dropped")
        << "dev_five_fields.txt" << "dev" << 4 << 2 << RecordList{{"D1", "OK"}, {"D2", "OK"}} << false;
    QTest::newRow("empty fields count")
        << "fan_empty_fields.txt" << "fan" << 4 << 2 << RecordList{{"A", ""}, {"B", ""}} << false;
    // After the last comma only the line end remains. It starts a third group that lacks its
    // second field, so it vanishes, whereas without that comma it would stay attached to the last
    // value.
    QTest::newRow("trailing comma, line end dropped with its group")
        << "fan_trailing_comma.txt" << "fan" << 4 << 2
        << RecordList{{"FAN1", "3000 RPM"}, {"FAN2", "fail"}} << false;
    QTest::newRow("region without comma is one field")
        << "dev_no_comma.txt" << "dev" << 4 << 1 << RecordList{{"Disk1 OK" + crlf}} << false;
    // 6 fields / 3 per group = 2 records, so extract() accepts a reply that the by-position
    // reading has to refuse.
    QTest::newRow("six identity fields give two records")
        << "info_six_fields.txt" << "info" << 5 << 3
        << RecordList{{"M1", "S1", "F1"}, {"M2", "S2", "F2" + crlf}} << false;
    QTest::newRow("counters, group of six")
        << "counters_two_records.txt" << "counters" << 9 << 6
        << RecordList{{"0", "1", "0", "0", "0", "0"}, {"0", "2", "0", "0", "0", "0"}} << false;
    QTest::newRow("voltage readings not trimmed")
        << "voltage_three_records.txt" << "voltage" << 8 << 2
        << RecordList{{"+5V", "5.01"}, {"+12V", " "}, {"-12V", "N/A"}} << false;
    QTest::newRow("marker right after the skip: no records")
        << "temp_marker_after_skip.txt" << "temp" << 5 << 2 << RecordList{} << false;
    // The match is the start of "temperature": skipping 5 characters removes "tempe", and the
    // first field then runs from "rature" across the line end to the first comma.
    QTest::newRow("first occurrence of the keyword counts")
        << "temp_keyword_twice.txt" << "temp" << 5 << 2 << RecordList{{"rature\r\ntemp:A", "40"}} << false;
    QTest::newRow("no marker: no records") << "temp_no_marker.txt" << "temp" << 5 << 2 << RecordList{} << false;
    QTest::newRow("no keyword: no records") << "no_keyword.txt" << "info" << 5 << 3 << RecordList{} << false;
    QTest::newRow("link, nothing skipped")
        << "link_leading_comma.txt" << "link" << 4 << 1 << RecordList{{""}, {"up"}, {"down" + crlf}} << false;
    // An empty region gives no record even with a group of 1, where a single empty field would
    // have filled one. cutWithoutMarkerTest() returns that empty field for the same fixture.
    QTest::newRow("link marker at start: no records (standard form)")
        << "link_marker_at_start.txt" << "link" << 4 << 1 << RecordList{} << false;
    // The skip of 5 reaches past the 4 characters of "temp" that end the text, hence the failure.
    // In the next row a skip of 4 lands exactly on the end, which is still in range.
    QTest::newRow("ends right after the keyword")
        << "temp_ends_after_keyword.txt" << "temp" << 5 << 2 << RecordList{} << true;
    QTest::newRow("ends right after link: nothing to skip, no records")
        << "link_ends_after_keyword.txt" << "link" << 4 << 1 << RecordList{} << false;
}

void TestRecords::extract()
{
    QFETCH(QString, fixture);
    QFETCH(QString, keyword);
    QFETCH(int, skip);
    QFETCH(int, group);
    QFETCH(RecordList, expected);
    QFETCH(bool, fails);
    const QString text = reply(fixture);
    if (fails) {
        // The expected column has no meaning in such a row, so the test returns before comparing
        // it.
        QVERIFY_THROWS_EXCEPTION(Failure, Records::extract(text, keyword, skip, group));
        return;
    }
    QCOMPARE(Records::extract(text, keyword, skip, group), expected);
}

void TestRecords::regionFields_data()
{
    QTest::addColumn<QString>("fixture");
    // -1: no region.
    QTest::addColumn<int>("count");
    QTest::newRow("identity, exactly three") << "info_three_fields.txt" << 3;
    QTest::newRow("identity, six: by-position reading must refuse") << "info_six_fields.txt" << 6;
    QTest::newRow("no keyword") << "no_keyword.txt" << -1;
}

// The by-position reading of "gui info" takes the region's fields as they are.
void TestRecords::regionFields()
{
    QFETCH(QString, fixture);
    QFETCH(int, count);
    const auto fields = Records::regionFields(reply(fixture), QStringLiteral("info"), 5);
    // QCOMPARE leaves the function on a mismatch, so once the count is 3 the optional is known to
    // hold a value when it is dereferenced below.
    QCOMPARE(fields.has_value(), count >= 0);
    if (fields)
        QCOMPARE(fields->size(), count);
    // The fields come back untrimmed: whoever reads the third one by position also gets the line
    // end.
    if (count == 3)
        QCOMPARE(*fields, (QStringList{"XL-4000", "SN0001", "FW1.2" + crlf}));
}

// Keyword and skip are no columns here, since the test passes "link" and 4 for each row.
void TestRecords::cutWithoutMarkerTest_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("fails");
    QTest::newRow("leading empty field pairs with the first counter")
        << "link_leading_comma.txt" << QStringList{"", "up", "down" + crlf} << false;
    QTest::newRow("marker at start: one empty field") << "link_marker_at_start.txt" << QStringList{""} << false;
    // For a missing marker extract() returns an empty list; this function throws instead, so its
    // callers must be ready for Failure.
    QTest::newRow("no marker fails") << "link_no_marker.txt" << QStringList{} << true;
    QTest::newRow("ends right after link fails") << "link_ends_after_keyword.txt" << QStringList{} << true;
}

void TestRecords::cutWithoutMarkerTest()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, expected);
    QFETCH(bool, fails);
    const QString text = reply(fixture);
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(Failure, Records::cutWithoutMarkerTest(text, QStringLiteral("link"), 4));
        return;
    }
    QCOMPARE(Records::cutWithoutMarkerTest(text, QStringLiteral("link"), 4), expected);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
