/*
 * Checks that a Deadline reports the time left within the caller's cap and never below 0, and that
 * this figure falls to 0 as time passes. The data rows drive remaining(), which asks once per row;
 * runsOut() polls one deadline to its end against a separate timer.
 */
#include "platform/deadline.h"

#include <QtTest>

#include <climits>

using Xelo::Deadline;

class TestDeadline final : public QObject
{
    Q_OBJECT

private slots:
    void remaining_data();
    void remaining();
    void runsOut();
};

void TestDeadline::remaining_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("cap");
    QTest::addColumn<int>("atLeast");
    QTest::addColumn<int>("atMost");
    // The slack below each figure covers a slow machine, never the cap.
    QTest::newRow("cap below what is left") << 60000 << 100 << 100 << 100;
    // The lower figure lets up to ten seconds pass between building the deadline and asking it.
    QTest::newRow("cap above what is left") << 60000 << 120000 << 50000 << 60000;
    QTest::newRow("cap 0") << 60000 << 0 << 0 << 0;
    QTest::newRow("already over") << 0 << 1000 << 0 << 0;
    QTest::newRow("negative bound") << -5000 << 1000 << 0 << 0;
    // An end time summed in int would wrap here and fall far below the lower figure.
    QTest::newRow("largest bound, no overflow") << INT_MAX << INT_MAX << INT_MAX - 60000 << INT_MAX;
}

// What is left, never more than the cap, never negative.
void TestDeadline::remaining()
{
    QFETCH(int, ms);
    QFETCH(int, cap);
    QFETCH(int, atLeast);
    QFETCH(int, atMost);
    const Deadline deadline(ms);
    const int left = deadline.remainingMs(cap);
    QVERIFY2(left >= atLeast && left <= atMost, qPrintable(QString::number(left)));
}

// It counts down, never up, and reaches 0 once the time is over.
void TestDeadline::runsOut()
{
    QElapsedTimer timer;
    // Started before the deadline, so this timer cannot show less time than the deadline has run.
    timer.start();
    const Deadline deadline(200);
    int last = deadline.remainingMs(1000);
    QVERIFY(last > 0 && last <= 200);
    while (last > 0) {
        QVERIFY2(timer.elapsed() < 5000, "the deadline never ran out");
        const int now = deadline.remainingMs(1000);
        QVERIFY2(now <= last, qPrintable(QStringLiteral("%1 after %2").arg(now).arg(last)));
        last = now;
        QTest::qWait(10);
    }
    // 199 rather than 200 leaves one millisecond for rounding.
    QVERIFY2(timer.elapsed() >= 199, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(deadline.remainingMs(1000), 0);
}

QTEST_GUILESS_MAIN(TestDeadline)
#include "tst_deadline.moc"
