/*
 * Checks the reply slots that Receiver objects share and the callbacks that belong to a single
 * object. A table maps each slot name to its getter, setter and take key, so one data-driven test
 * can run the same steps on every entry. Values are stored through one handle and read or taken
 * through another, which is why init() has to clear the slots first. The callback tests cover
 * sync() and setData2(), which raise separate lists, and the last test mixes stores, takes and
 * subscriptions on three threads.
 */
#include "link/receiver.h"

#include "debugcapture.h"

#include <QtTest>
#include <atomic>
#include <thread>

using namespace Xelo;

namespace {

// Bundles the ways to reach one cell. The two member pointers need an object to be called on, as
// in (later.*a.get)(), while slot is handed to take().
struct SlotAccess
{
    QString (Receiver::*get)() const;
    void (Receiver::*set)(const QString &);
    Receiver::Slot slot; // taken by name
};

// Both the data function and the test body use this table, so a row's name is certain to be found
// again. QMap orders its keys, so rows run alphabetically and not as listed.
const QMap<QString, SlotAccess> &slotTable()
{
    static const QMap<QString, SlotAccess> table = {
        {QStringLiteral("InfoData"), {&Receiver::InfoData, &Receiver::setInfoData, Receiver::Slot::Info}},
        {QStringLiteral("DevData"), {&Receiver::DevData, &Receiver::setDevData, Receiver::Slot::Dev}},
        {QStringLiteral("PhyData"), {&Receiver::PhyData, &Receiver::setPhyData, Receiver::Slot::Phy}},
        {QStringLiteral("LinkData"), {&Receiver::LinkData, &Receiver::setLinkData, Receiver::Slot::Link}},
        {QStringLiteral("TempData"), {&Receiver::TempData, &Receiver::setTempData, Receiver::Slot::Temp}},
        {QStringLiteral("FanData"), {&Receiver::FanData, &Receiver::setFanData, Receiver::Slot::Fan}},
        {QStringLiteral("PwrData"), {&Receiver::PwrData, &Receiver::setPwrData, Receiver::Slot::Pwr}},
        {QStringLiteral("VoltageData"), {&Receiver::VoltageData, &Receiver::setVoltageData, Receiver::Slot::Voltage}},
    };
    return table;
}

} // namespace

class TestReceiver : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row too. A row of slotsAreProcessWide leaves an empty,
    // non-null text in its slot, which would fail the next row's check that the other slots are
    // null.
    void init() { Receiver::resetAll(); }

    void slotsAreProcessWide_data();
    void slotsAreProcessWide();
    void sendFinishIsProcessWide();
    void eventsBelongToOneObject();
    void data2RaisesAfterStoring();
    void removedCallbackIsNotCalled();
    void socketEventWritesOneLine();
    void concurrentStoresAndTakes();
};

void TestReceiver::slotsAreProcessWide_data()
{
    QTest::addColumn<QString>("slot");
    for (const QString &name : slotTable().keys())
        QTest::newRow(qPrintable(name)) << name;
}

// Any handle, also one created afterwards, sees the same cell; a newer store
// replaces the older; take leaves no value behind.
void TestReceiver::slotsAreProcessWide()
{
    QFETCH(QString, slot);
    const SlotAccess a = slotTable().value(slot);
    Receiver writer;
    QVERIFY((writer.*a.get)().isNull());
    (writer.*a.set)(QStringLiteral("first\r\ncmd >"));
    (writer.*a.set)(QStringLiteral("second\r\ncmd >"));
    // Created after both stores, so what it reads cannot come from state kept in the object.
    Receiver later;
    QCOMPARE((later.*a.get)(), QStringLiteral("second\r\ncmd >"));
    QCOMPARE(later.take(a.slot), QStringLiteral("second\r\ncmd >"));
    QVERIFY((writer.*a.get)().isNull());
    QVERIFY(later.take(a.slot).isNull());
    // An empty text is a value, distinct from no value.
    (writer.*a.set)(QStringLiteral(""));
    // isEmpty() could not tell the two apart: it is true for a null string and for "". Readers
    // must test isNull() to learn whether a value is there.
    QVERIFY(!(later.*a.get)().isNull());
    // The other slots are untouched.
    for (auto it = slotTable().begin(); it != slotTable().end(); ++it) {
        if (it.key() != slot)
            QVERIFY((later.*it.value().get)().isNull());
    }
}

void TestReceiver::sendFinishIsProcessWide()
{
    QVERIFY(!Receiver().SendFinish());
    Receiver().setSendFinish(true);
    QVERIFY(Receiver().SendFinish());
    Receiver().setSendFinish(false);
    QVERIFY(!Receiver().SendFinish());
}

void TestReceiver::eventsBelongToOneObject()
{
    Receiver a, b;
    QStringList calls;
    a.addDataReceiverEvent([&calls](const QString &t) { calls.append(QStringLiteral("1:") + t); });
    a.addDataReceiverEvent([&calls](const QString &t) { calls.append(QStringLiteral("2:") + t); });
    b.sync(QStringLiteral("Sync Test")); // no callbacks on b: nothing happens
    QVERIFY(calls.isEmpty());
    a.sync(QStringLiteral("Sync Test"));
    // Callbacks run in the order they were added. The extra parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    QCOMPARE(calls, (QStringList{QStringLiteral("1:Sync Test"), QStringLiteral("2:Sync Test")}));
    // DatareceiverEvent2 is a list of its own.
    a.setData2(QStringLiteral("x"));
    QCOMPARE(calls.size(), 2);
}

void TestReceiver::data2RaisesAfterStoring()
{
    Receiver quiet;
    quiet.setData2(QStringLiteral("no listener"));
    QCOMPARE(Receiver().Data2(), QStringLiteral("no listener"));

    Receiver r;
    QString seenByCallback, storedAtCall;
    // Reads the cell through a fresh handle during the call. If the event were raised before the
    // store, storedAtCall would still be "no listener" from the step above.
    r.addDatareceiverEvent2([&](const QString &t) {
        seenByCallback = t;
        storedAtCall = Receiver().Data2();
    });
    r.setData2(QStringLiteral("second channel"));
    QCOMPARE(seenByCallback, QStringLiteral("second channel"));
    QCOMPARE(storedAtCall, QStringLiteral("second channel"));
}

void TestReceiver::removedCallbackIsNotCalled()
{
    Receiver r;
    int first = 0, second = 0;
    const auto t1 = r.addDataReceiverEvent([&first](const QString &) { ++first; });
    const auto t2 = r.addDatareceiverEvent2([&second](const QString &) { ++second; });
    r.removeDataReceiverEvent(t1);
    r.removeDatareceiverEvent2(t2);
    r.sync(QStringLiteral("x"));
    r.setData2(QStringLiteral("y"));
    QCOMPARE(first, 0);
    QCOMPARE(second, 0);
}

void TestReceiver::socketEventWritesOneLine()
{
    DebugCapture capture;
    Receiver r;
    SocketEvent ev;
    r.addDataReceiverEvent([&ev](const QString &t) { ev.WriteData(t); });
    r.sync(QStringLiteral("Sync Test"));
    QCOMPARE(capture.text(), QStringLiteral("Sync Test\n"));
    // Unlike SocketEvent, this one writes no debug line, so the captured text stays as it was.
    SocketEvent2().WriteData(QStringLiteral("ignored"));
    QCOMPARE(capture.text(), QStringLiteral("Sync Test\n"));
}

// A writer thread stores whole replies while this thread takes them: every
// taken value is one whole stored text, none is taken twice, and the last
// store is never lost.
void TestReceiver::concurrentStoresAndTakes()
{
    constexpr int kStores = 5000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        Receiver w;
        // Number and length both follow from i: 8 gives "reply 8 " twice, 13 gives its text seven
        // times. A mix of two stores would therefore not match the text rebuilt in check.
        for (int i = 1; i <= kStores; ++i)
            w.setTempData(QStringLiteral("reply %1 ").arg(i).repeated(1 + i % 7));
        // Set only after the last store, so when the loop below ends, that value has either been
        // taken or still waits in the slot.
        done.store(true);
    });
    std::thread subscriber([] {
        Receiver s;
        for (int i = 0; i < 200; ++i) {
            const auto t = s.addDataReceiverEvent([](const QString &) {});
            s.sync(QStringLiteral("x"));
            s.removeDataReceiverEvent(t);
        }
    });
    Receiver taker;
    int lastSeen = 0;
    // Results are collected in flags because a failing QVERIFY returns from its function: inside
    // the lambda it would leave only the lambda, and in the test body it would destroy joinable
    // threads, which terminates the process.
    bool ordered = true, whole = true;
    auto check = [&](const QString &v) {
        if (v.isNull())
            return;
        const QString head = v.section(QLatin1Char(' '), 1, 1);
        const int n = head.toInt();
        whole = whole && v == QStringLiteral("reply %1 ").arg(n).repeated(1 + n % 7);
        // Strictly greater, so a value taken twice fails. Gaps are fine, since a newer store
        // replaces one not yet taken.
        ordered = ordered && n > lastSeen;
        lastSeen = n;
    };
    while (!done.load())
        check(taker.take(Receiver::Slot::Temp));
    writer.join();
    subscriber.join();
    // Picks up the last store if it came after the loop's final take; otherwise the slot is null
    // and check leaves lastSeen alone.
    check(taker.take(Receiver::Slot::Temp));
    QVERIFY(whole);
    QVERIFY(ordered);
    QCOMPARE(lastSeen, kStores);
}

QTEST_GUILESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
