// The detail refresh over the status mailbox: no network involved.
#include "form1.h"

#include "memorycredentialstore.h"
#include "debugcapture.h"
#include "messageboxes.h"
#include "uitestsupport.h"

#include "config/guiconf.h"
#include "link/receiver.h"
#include "monitor/alertstate.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace XeloForm;
using Xelo::Receiver;

namespace {

// Answers Ok at once and keeps the text, so a message box raised by the form cannot stop a test in
// a modal loop. It reaches the form through the options set in init().
class SilentBoxes final : public BoxPresenter
{
public:
    BoxAnswer present(QWidget *, const BoxRequest &box) override
    {
        shown.append(box.text);
        return BoxAnswer::Ok;
    }
    QStringList shown;
};


// The reply as the mailbox holds it; the command argument only names it.
QString reply(const QString &, const QString &keywordAndData)
{
    // The text starts at the keyword, with no echoed command before it: reply("gui fan",
    // "fan:FAN1,") gives "fan:FAN1,", a line break and "cmd >". That closing marker ends the data
    // region; the noRegion rows leave it out.
    return keywordAndData + QStringLiteral("\r\ncmd >");
}

} // namespace

// Tests put reply texts into a local Receiver, call the timer's slot by hand and then read labels,
// grids and slots. That works because Receiver objects share their slots: what the test sets is
// what the form's tick reads, and what the tick clears the test sees as null.
class TestRefresh : public QObject
{
    Q_OBJECT

private:
    // One temporary directory serves the whole class; init() makes it the current one, so relative
    // file names used by the form land there.
    QTemporaryDir m_dir;
    QString m_oldDir;
    // Rebuilt by init() and dropped by cleanup(), so no grid row or label text passes from one
    // data row to the next.
    std::unique_ptr<Form1> m_w;

private Q_SLOTS:
    // QtTest runs this before each test function and each data row. The resets of the process-wide
    // settings, slots and alerts come before the form is built, so its constructor meets defaults
    // and not what the previous row left.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_oldDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        Xelo::GUIConf::resetToDefaults();
        Receiver::resetAll();
        Xelo::PendingAlerts::resetAll();
        Form1Options o;
        o.boxes = std::make_shared<SilentBoxes>();
        o.credentials = std::make_shared<MemoryCredentialStore>();
        m_w = std::make_unique<Form1>(o);
        // With both timers stopped, a tick happens only where a test calls it. A timer firing
        // during event processing could empty a slot before the test has looked at it.
        m_w->UpGridTimer->stop();
        m_w->MonTimer->stop();
    }
    void cleanup()
    {
        // The form goes first, so its destructor still runs with the temporary directory as the
        // current one.
        m_w.reset();
        QDir::setCurrent(m_oldDir);
    }

    // After resetAll() the slots are null. The tick must then leave the status text alone, which
    // fullSequenceFillsEverything sees replaced, and add no row.
    void emptyMailboxChangesNothing()
    {
        m_w->labXeloGuiStatus->setText(QStringLiteral("Loading..."));
        m_w->UpGridTimer_Tick();
        QCOMPARE(m_w->labXeloGuiStatus->text(), QStringLiteral("Loading..."));
        QCOMPARE(m_w->deviceGrid->rowCount(), 0);
    }

    // All eight replies lie ready before one single tick, which has to work through them in order.
    // Temperature, fan, power and voltage each carry one bad second record, so that each of them
    // leaves a pending alert.
    void fullSequenceFillsEverything()
    {
        Receiver r;
        // No other test of this class sets this flag, and no other expects the status to become
        // "UG: Ready".
        r.setSendFinish(true);
        // The outer blanks are there to be trimmed: " X-4000 " has to arrive as "X-4000", while
        // the inner blank of "FW 1.2" stays.
        r.setInfoData(reply(QStringLiteral("gui info"), QStringLiteral("info: X-4000 , SN123,FW 1.2 ")));
        r.setDevData(reply(QStringLiteral("gui dev"), QStringLiteral("dev:sda, ok ,sdb,failed,")));
        r.setTempData(reply(QStringLiteral("gui temp"), QStringLiteral("temp:CPU, 40 ,Board,56,")));
        r.setFanData(reply(QStringLiteral("gui fan"), QStringLiteral("fan:FAN1,4200 RPM,FAN2,800 RPM,")));
        r.setPwrData(reply(QStringLiteral("gui power"), QStringLiteral("power:PSU1,ok,PSU2,fail,")));
        r.setVoltageData(reply(QStringLiteral("gui voltage"), QStringLiteral("voltage:+5V,5.01,+12V,13.5,")));
        // A counter record is six fields, the name and five values. The seventh column of the grid
        // comes from the link reply, joined by position: the first state to A, the second to B.
        r.setPhyData(reply(QStringLiteral("gui counters"),
                           QStringLiteral("counters:A,0,1,2,3, 4 ,B,1,0,0,0,0,")));
        r.setLinkData(reply(QStringLiteral("gui link"), QStringLiteral("link up ,down,")));
        // Hidden beforehand, so that finding it visible afterwards proves the tick showed it.
        m_w->btnRescan->setVisible(false);

        DebugCapture log;
        m_w->UpGridTimer_Tick();

        QCOMPARE(m_w->labXeloGuiStatus->text(), QStringLiteral("UG: Ready"));
        QCOMPARE(m_w->labModel2->text(), QStringLiteral("X-4000"));
        QCOMPARE(m_w->labSN2->text(), QStringLiteral("SN123"));
        QCOMPARE(m_w->labFW2->text(), QStringLiteral("FW 1.2"));
        QCOMPARE(rowsOf(m_w->deviceGrid), (QStringList{QStringLiteral("sda|ok"), QStringLiteral("sdb|failed")}));
        QCOMPARE(rowsOf(m_w->tempGrid), (QStringList{QStringLiteral("CPU|40"), QStringLiteral("Board|56")}));
        QCOMPARE(rowsOf(m_w->fanGrid).size(), 2);
        QCOMPARE(rowsOf(m_w->powerGrid).last(), QStringLiteral("PSU2|fail"));
        QCOMPARE(rowsOf(m_w->phyGrid),
                 (QStringList{QStringLiteral("A|0|1|2|3|4|up"), QStringLiteral("B|1|0|0|0|0|down")}));
        // The form itself is not shown here, so isVisible() would be false in any case;
        // isVisibleTo() asks whether the button would appear together with the form.
        QVERIFY(m_w->btnRescan->isVisibleTo(m_w.get()));

        using Xelo::Category;
        // 56 for Board is what raises this; CPU at 40 stays under the 55 the text names.
        QCOMPARE(Xelo::PendingAlerts::get(Category::Temperature),
                 QStringLiteral("Detect the temperature reach 55 degress."));
        QCOMPARE(Xelo::PendingAlerts::get(Category::Fan), QStringLiteral("Detect FAN speed too slow."));
        QCOMPARE(Xelo::PendingAlerts::get(Category::Power), QStringLiteral("Detect power fail."));
        QCOMPARE(Xelo::PendingAlerts::get(Category::Voltage), QStringLiteral("Detect voltage not normal."));

        // A handled reply leaves its slot null, not just empty, which is how the next tick knows
        // there is nothing to do.
        for (auto s : {Receiver::Slot::Info, Receiver::Slot::Dev, Receiver::Slot::Phy, Receiver::Slot::Link,
                       Receiver::Slot::Temp, Receiver::Slot::Fan, Receiver::Slot::Pwr, Receiver::Slot::Voltage})
            QVERIFY(r.get(s).isNull());

        const QString text = log.text();
        // The order in which the steps log, and so the order they run in: identity, devices,
        // temperature, fan, power, voltage, counters.
        QStringList order = {QStringLiteral("\nInsert Info Label\n"), QStringLiteral("\nInsert device Grid\n"),
                             QStringLiteral("\nInsert temp Grid\n"), QStringLiteral("\nInsert fan Grid:fan:FAN1"),
                             QStringLiteral("\nInsert power Grid\n"), QStringLiteral("\nInsert voltage Grid\n"),
                             QStringLiteral("\nInsert phy grid\n")};
        qsizetype at = 0;
        for (const QString &line : order) {
            // The search starts at the previous hit, so a line that was logged too early is not
            // found and next is -1, although the text does occur in the log.
            const qsizetype next = text.indexOf(line, at);
            QVERIFY2(next >= 0, qPrintable(line));
            at = next;
        }
    }

    // The cells the rules find out of limit stand out; the others do not.
    void outOfLimitCellsStandOut()
    {
        // Pins the limits from both sides. 54 passes and 55 is marked; 999 RPM is marked and 1000
        // RPM passes; "fail" counts as out of limit, while N/A is left unmarked for temperature
        // and voltage.
        Receiver r;
        r.setTempData(reply(QStringLiteral("gui temp"), QStringLiteral("temp:CPU, 54 ,Board, 55 ,Bay,N/A,")));
        r.setFanData(reply(QStringLiteral("gui fan"),
                           QStringLiteral("fan:FAN1,4200 RPM,FAN2,999 RPM,FAN3,fail,FAN4,1000 RPM,")));
        r.setPwrData(reply(QStringLiteral("gui power"), QStringLiteral("power:PSU1,ok,PSU2,fail,")));
        r.setVoltageData(
            reply(QStringLiteral("gui voltage"), QStringLiteral("voltage:+5V,5.01,+12V,13.5,+3.3V,N/A,")));
        r.setPhyData(reply(QStringLiteral("gui counters"), QStringLiteral("counters:A,0,1,2,3,4,B,1,0,0,0,0,")));
        r.setLinkData(reply(QStringLiteral("gui link"), QStringLiteral("link up ,down,")));
        m_w->UpGridTimer_Tick();

        // Lists the rows marked in the given column and adds -1 for a mark in any other column. A
        // stray mark therefore breaks the comparison even when the expected rows are right.
        const auto marked = [](const QTableWidget *grid, int column) {
            QList<int> rows;
            for (int row = 0; row < grid->rowCount(); ++row) {
                if (isMarked(grid, row, column))
                    rows << row;
                for (int c = 0; c < grid->columnCount(); ++c) {
                    if (c != column && isMarked(grid, row, c))
                        rows << -1;
                }
            }
            return rows;
        };
        QCOMPARE(marked(m_w->tempGrid, 1), QList<int>{1});
        QCOMPARE(marked(m_w->fanGrid, 1), (QList<int>{1, 2}));
        QCOMPARE(marked(m_w->powerGrid, 1), QList<int>{1});
        QCOMPARE(marked(m_w->voltageGrid, 1), QList<int>{1});
        // Column 6 is the link state. B's first counter is 1, but a counter that is not zero earns
        // no mark.
        QCOMPARE(marked(m_w->phyGrid, 6), QList<int>{1});
        // The tooltip repeats the alert text for a fan, while a link that is down has its own
        // wording.
        QCOMPARE(m_w->fanGrid->item(2, 1)->toolTip(), QStringLiteral("Detect FAN speed too slow."));
        QCOMPARE(m_w->phyGrid->item(1, 6)->toolTip(), QStringLiteral("Link down"));
        QVERIFY(m_w->tempGrid->item(1, 1)->font().bold());
        QVERIFY(m_w->tempGrid->item(1, 1)->background() != m_w->tempGrid->item(0, 1)->background());

        // The next reply's rows are judged afresh.
        r.setTempData(reply(QStringLiteral("gui temp"), QStringLiteral("temp:CPU, 41 ,Board, 40 ,")));
        // Board sat in row 1 with 55 and was marked; with 40 in the same row the mark has to be
        // gone.
        m_w->UpGridTimer_Tick();
        QCOMPARE(marked(m_w->tempGrid, 1), QList<int>{});
    }

    // The first row is judged like the others: a failing first record and a
    // first link that is down stand out too.
    void firstRowMarkedToo()
    {
        // The mirror image of the previous test: row 0 is bad and row 1 good. The first link state
        // follows the keyword directly, so it is the one a slip in splitting would lose.
        Receiver r;
        r.setTempData(reply(QStringLiteral("gui temp"), QStringLiteral("temp:CPU, 60 ,Board, 40 ,")));
        r.setPhyData(reply(QStringLiteral("gui counters"), QStringLiteral("counters:A,0,1,2,3,4,B,1,0,0,0,0,")));
        r.setLinkData(reply(QStringLiteral("gui link"), QStringLiteral("link down,up,")));
        m_w->UpGridTimer_Tick();
        QVERIFY(isMarked(m_w->tempGrid, 0, 1));
        QVERIFY(!isMarked(m_w->tempGrid, 1, 1));
        QVERIFY(isMarked(m_w->phyGrid, 0, 6));
        QVERIFY(!isMarked(m_w->phyGrid, 1, 6));
    }

    // Counters alone are not drawn and keep their slot. Once the link reply is there, one tick
    // draws the rows and empties both slots. "linkup," is read as "up", just as "link up ," is
    // elsewhere.
    void phyWaitsForLink()
    {
        Receiver r;
        const QString phy = reply(QStringLiteral("gui counters"), QStringLiteral("counters:A,0,0,0,0,0,"));
        r.setPhyData(phy);
        m_w->UpGridTimer_Tick();
        QCOMPARE(r.PhyData(), phy);
        QCOMPARE(m_w->phyGrid->rowCount(), 0);
        r.setLinkData(reply(QStringLiteral("gui link"), QStringLiteral("linkup,")));
        m_w->UpGridTimer_Tick();
        QCOMPARE(rowsOf(m_w->phyGrid), QStringList{QStringLiteral("A|0|0|0|0|0|up")});
        QVERIFY(r.PhyData().isNull());
        QVERIFY(r.LinkData().isNull());
    }

    // A failing step keeps its slot and holds back the steps after it.
    void failingStepKeepsItsSlot_data()
    {
        QTest::addColumn<QString>("fan");
        QTest::addColumn<int>("fanRows");
        // A plain "fail" is an accepted reading in outOfLimitCellsStandOut, but " fail" with its
        // blank is not. The row was already inserted when the step gave up, hence one row.
        QTest::newRow("leading blank before fail") << QStringLiteral("fan:FAN1, fail,") << 1;
        // Both rows stand: FAN1 was complete and FAN2 had been inserted before "fast" could not be
        // read as a number.
        QTest::newRow("not a number") << QStringLiteral("fan:FAN1,4000 RPM,FAN2,fast,") << 2;
        QTest::newRow("ends after keyword") << QStringLiteral("fan") << 0;
    }
    void failingStepKeepsItsSlot()
    {
        QFETCH(QString, fan);
        QFETCH(int, fanRows);
        Receiver r;
        // The bare keyword must be the end of the text, so this case goes round reply(), which
        // would append the marker.
        const QString fanText = fan == QLatin1String("fan") ? fan : reply(QStringLiteral("gui"), fan);
        const QString power = reply(QStringLiteral("gui power"), QStringLiteral("power:PSU1,ok,"));
        r.setFanData(fanText);
        r.setPwrData(power);
        // A stale row, so that 0 rows in the last case shows the grid is cleared before the step
        // fails.
        m_w->fanGrid->insertRow(0);
        DebugCapture log;
        m_w->UpGridTimer_Tick();
        QCOMPARE(m_w->fanGrid->rowCount(), fanRows);
        QCOMPARE(r.FanData(), fanText);
        // Power comes after fan. Its valid reply stays in the slot and its grid stays empty, so a
        // later tick can still handle it.
        QCOMPARE(r.PwrData(), power);
        QCOMPARE(m_w->powerGrid->rowCount(), 0);
        QVERIFY(log.contains(QStringLiteral("Write Grid Error MSG:")));
    }

    // Three counter records meet two link states. A and B are drawn, C finds no state and the step
    // fails, so both replies stay in their slots.
    void fewerLinksThanCounters()
    {
        Receiver r;
        const QString phy = reply(QStringLiteral("gui counters"),
                                  QStringLiteral("counters:A,0,0,0,0,0,B,0,0,0,0,0,C,0,0,0,0,0,"));
        const QString links = reply(QStringLiteral("gui link"), QStringLiteral("linkup,down"));
        r.setPhyData(phy);
        r.setLinkData(links);
        DebugCapture log;
        m_w->UpGridTimer_Tick();
        QCOMPARE(m_w->phyGrid->rowCount(), 2);
        QCOMPARE(r.PhyData(), phy);
        QCOMPARE(r.LinkData(), links);
        QVERIFY(log.contains(QStringLiteral("Write Grid Error MSG:")));
    }

    // A reply without "cmd >" after its keyword: grid and slot emptied; the
    // fan step still shows "Rescan", the voltage step neither shows it nor re-arms.
    void noRegion_data()
    {
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rearmed");
        QTest::addColumn<bool>("rescanShown");
        using Xelo::Category;
        // The three readings, 90 degrees, "fail" and 9.0 on +5V, stand for values that would be
        // out of limit; without the marker they must raise no alert.
        QTest::newRow("temperature re-arms") << int(Category::Temperature)
                                             << QStringLiteral("gui temp\r\ntemp:CPU,90,") << true << false;
        QTest::newRow("fan re-arms and shows Rescan") << int(Category::Fan)
                                                      << QStringLiteral("gui fan\r\nfan:FAN1,fail,") << true << true;
        QTest::newRow("voltage neither re-arms nor shows Rescan")
            << int(Category::Voltage) << QStringLiteral("gui voltage\r\nvoltage:+5V,9.0,") << false << false;
    }
    void noRegion()
    {
        QFETCH(int, category);
        QFETCH(QString, text);
        QFETCH(bool, rearmed);
        QFETCH(bool, rescanShown);
        using Xelo::Category;
        const auto c = Category(category);
        // Starts as "true", so "false" afterwards can only come from the step re-arming the
        // category.
        Xelo::setSentLatch(c, QStringLiteral("true"));
        m_w->btnRescan->setVisible(false);
        Receiver r;
        // Pairs the slot with its grid. The casts give the three pairs one common type, which the
        // conditional operator needs.
        const std::pair<Receiver::Slot, QTableWidget *> target =
            c == Category::Temperature ? std::pair{Receiver::Slot::Temp, static_cast<QTableWidget *>(m_w->tempGrid)}
            : c == Category::Fan       ? std::pair{Receiver::Slot::Fan, static_cast<QTableWidget *>(m_w->fanGrid)}
                                       : std::pair{Receiver::Slot::Voltage, static_cast<QTableWidget *>(m_w->voltageGrid)};
        target.second->insertRow(0);
        r.set(target.first, text);
        DebugCapture log;
        m_w->UpGridTimer_Tick();
        QVERIFY(r.get(target.first).isNull());
        QCOMPARE(target.second->rowCount(), 0);
        QCOMPARE(Xelo::sentLatch(c), rearmed ? QStringLiteral("false") : QStringLiteral("true"));
        QCOMPARE(m_w->btnRescan->isVisibleTo(m_w.get()), rescanShown);
        QVERIFY(Xelo::PendingAlerts::get(c).isNull());
        // A missing region counts as nothing to show, not as a failing step, so the error line
        // must be absent.
        QVERIFY(!log.contains(QStringLiteral("Write Grid Error MSG:")));
    }

    // The overview's rows: one per identity record, all with the current
    // address, fields untrimmed, appended below what the grid holds; the
    // debug line never shows the password.
    void writeGrid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("fails");
        const QString login = QStringLiteral("57362655\r\nLogin OK\r\ncmd >");
        // Fields are taken in groups of three. The region runs up to "cmd >", so the line break
        // before the marker belongs to the last field, and F2 keeps it.
        QTest::newRow("two identity records, one address")
            << login + QStringLiteral("info:M1,S1,F1,M2,S2,F2\r\ncmd >")
            << QStringList{"127.0.0.9|M1|S1|F1", "127.0.0.9|M2|S2|F2\r\n"} << false;
        // M2 opens a second group that has no serial number or firmware, so no row is made of it.
        // The blanks around M1 stay.
        QTest::newRow("short last group dropped")
            << QStringLiteral("info: M1 ,S1,F1,M2\r\ncmd >") << QStringList{"127.0.0.9| M1 |S1|F1"} << false;
        QTest::newRow("no keyword") << login + QStringLiteral("inf:M,S,F\r\ncmd >") << QStringList{} << false;
        QTest::newRow("no marker") << QStringLiteral("info:M,S,F\r\n") << QStringList{} << false;
        QTest::newRow("marker right after the skip") << QStringLiteral("info:cmd >") << QStringList{} << false;
        // Here the text ends with the keyword itself. It is the one row that expects the error
        // line; a missing keyword, marker or field is passed over quietly.
        QTest::newRow("ends right after the keyword") << login + QStringLiteral("info") << QStringList{} << true;
    }
    void writeGrid()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QFETCH(bool, fails);
        // The same password stands in the login text of some rows, so the log check below can
        // prove that it was masked.
        Xelo::GUIConf().setCliPassword(QStringLiteral("57362655"));
        m_w->parts().link.setNowConIp(QStringLiteral("127.0.0.9"));
        // An older row, which must still be on top when the new ones have been appended.
        m_w->allGrid->insertRow(0);
        for (int c = 0; c < m_w->allGrid->columnCount(); ++c)
            m_w->allGrid->setItem(0, c, new QTableWidgetItem(QStringLiteral("old")));
        DebugCapture log;
        m_w->WriteGrid(text);
        QCOMPARE(rowsOf(m_w->allGrid), QStringList{QStringLiteral("old|old|old|old")} + rows);
        QVERIFY(log.contains(QStringLiteral("\nInsert All Grid :") + QString(text).replace(QStringLiteral("57362655"), QStringLiteral("********")) + QStringLiteral("\n")));
        QVERIFY(!log.contains(QStringLiteral("57362655")));
        QCOMPARE(log.contains(QStringLiteral("Write Grid 2 Error MSG:")), fails);
    }

    void identityFieldCount_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("fails");
        // A wrong number of fields shows at different points: with four, no label is touched,
        // while with two the first two labels are already set when the third value is found
        // missing.
        QTest::newRow("four fields") << QStringLiteral("info:a,b,c,d") << QStringList{"m", "s", "f"} << true;
        QTest::newRow("two fields") << QStringLiteral("info:a,b") << QStringList{"a", "b", "f"} << true;
        QTest::newRow("no region") << QStringLiteral("info:") << QStringList{"m", "s", "f"} << false;
    }
    void identityFieldCount()
    {
        QFETCH(QString, data);
        QFETCH(QStringList, labels);
        QFETCH(bool, fails);
        // Known texts, so that a label the step did not reach can be told from one it wrote.
        m_w->labModel2->setText(QStringLiteral("m"));
        m_w->labSN2->setText(QStringLiteral("s"));
        m_w->labFW2->setText(QStringLiteral("f"));
        Receiver r;
        // The marker follows without a line break, so the last field is exactly the letter given.
        const QString text = data + QStringLiteral("cmd >");
        r.setInfoData(text);
        DebugCapture log;
        m_w->UpGridTimer_Tick();
        QCOMPARE((QStringList{m_w->labModel2->text(), m_w->labSN2->text(), m_w->labFW2->text()}), labels);
        QCOMPARE(log.contains(QStringLiteral("Write Grid Error MSG:")), fails);
        // The slot is emptied exactly when the step did not fail, the region without fields
        // included.
        QCOMPARE(r.InfoData().isNull(), !fails);
    }
};

QTEST_MAIN(TestRefresh)
#include "tst_refresh.moc"
