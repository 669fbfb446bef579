// The main window: its layout right after construction, the load and close
// steps, the address list edited through the real menu and dialog, the
// monitor tick, and the CLI password.
#include "uitestsupport.h"

#include "addipform.h"
#include "clipasswordform.h"
#include "debugcapture.h"

#include "config/confxml.h"
#include "config/guiconf.h"
#include "platform/version.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>

using XeloForm::BoxRequest;
using XeloForm::Form1;
using XeloForm::XeloGrid;

namespace {

// Starts with the UTF-8 byte order mark and uses CRLF line ends. SMTP_IP stands before SMTP_PORT,
// and brokenConfig depends on that order to cut between the two.
const QByteArray kConfig = QByteArray("\xEF\xBB\xBF") +
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
    "<SETTING>\r\n<SNMP>\r\n<ENABLED_SNMP>true</ENABLED_SNMP>\r\n"
    "<SNMP_RECEIVER_IP>127.0.0.9</SNMP_RECEIVER_IP>\r\n</SNMP>\r\n"
    "<MAIL>\r\n<ENABLED_MAIL>true</ENABLED_MAIL>\r\n<SMTP_IP>127.0.0.25</SMTP_IP>\r\n"
    "<SMTP_PORT>2525</SMTP_PORT>\r\n</MAIL>\r\n</SETTING>";

// The same file broken off after SMTP_IP.
QByteArray brokenConfig()
{
    // "</SMTP_IP>" is 10 characters long, so the cut falls right behind the closing tag. The text
    // then ends inside the next opening tag: a reader meets a complete SMTP_IP before it meets the
    // error.
    return kConfig.left(kConfig.indexOf("</SMTP_IP>") + 10) + "\r\n<SMTP_PO";
}

// Matches at the start of a line and not inside it, so counting "Error MSG:" does not also count
// "Form1_OnLoad Error MSG:".
int countOf(const QStringList &lines, const QString &prefix)
{
    int n = 0;
    for (const QString &l : lines)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

// Looks at the direct children of the first top-level item and returns the first match, so of two
// equal addresses it finds the upper one. Returns null when there is no root or no match.
QTreeWidgetItem *childNamed(Form1 &w, const QString &text)
{
    QTreeWidgetItem *root = w.ipListTree->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
        if (root->child(i)->text(0) == text)
            return root->child(i);
    return nullptr;
}

// Makes node current without running the selection handlers.
void selectQuietly(Form1 &w, QTreeWidgetItem *node)
{
    // Blocks the signals sent by the tree itself until the function returns. The current item does
    // change, which deleteThroughMenu checks right after the call.
    const QSignalBlocker block(w.ipListTree);
    w.ipListTree->setCurrentItem(node);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and feeds each test from the
// _data slot of the same name, if there is one. Tests declare WorkDir before Console: the files
// must be in place when the window loads them, and the window is destroyed before the folder
// object.
class TestForm1 final : public QObject
{
    Q_OBJECT

private slots:
    // Tests close their only window while the process goes on; by default Qt would then ask the
    // application to quit.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    // Runs before each test function and before each data row. GUIConf objects share their values
    // across the process: the last row of load expects an unset port right after a row that loaded
    // 2525.
    void init() { resetProcessState(); }

    void afterConstruction();
    void gridColumns_data();
    void gridColumns();
    void columnsShareWidthByWeight();
    void gridFilledWhileHiddenFits_data();
    void gridFilledWhileHiddenFits();
    void sortIndicatorFollowsTheOrder();
    void onlyBarsStretch();
    void focusOrder();
    void longModelIsElided();
    void treeSelectsNothingByItself();
    void treeRaisesBeforeThenAfter();

    void load_data();
    void load();
    void startLeavesTheOperatorsFilesAlone();
    void closeWritesConfiguration();

    void addThroughDialog_data();
    void addThroughDialog();
    void addFailureKeepsDialogOpen();
    void deleteThroughMenu_data();
    void deleteThroughMenu();
    void deleteOfEmptyFileFails();
    void realBoxes_data();
    void realBoxes();

    void monitorTickWritesConfiguration();
    void monitorTickRefusedWhileBusy();

    void cliPasswordAtLoad_data();
    void cliPasswordAtLoad();
    void cliPasswordDialog();
    void cliPasswordWithoutStore();

    void aboutShowsTheVersion();
};

// The window is not shown and no event loop runs between construction and the checks, so neither
// timer can fire and the values are those that construction leaves behind.
void TestForm1::afterConstruction()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    Console c;
    Form1 &w = *c.window;

    QCOMPARE(w.objectName(), QStringLiteral("Form1"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Xelo GUI"));
    QCOMPARE(w.size(), QSize(819, 530));

    QCOMPARE(pageNames(w), (QStringList{"allTab", "devTab", "phyTab", "tempTab", "fanTab", "powerTab", "voltageTab"}));
    QStringList captions;
    for (int i = 0; i < w.tabControl->count(); ++i)
        captions << w.tabControl->tabText(i);
    QCOMPARE(captions, (QStringList{"ALL", "DEVICE", "PHY", "TEMP", "FAN", "POWER", "VOLTAGE"}));
    QCOMPARE(w.tabControl->currentWidget(), w.allTab);

    QCOMPARE(w.tsEditList->title(), QStringLiteral("Edit List (&E)"));
    QCOMPARE(w.tsEvent->title(), QStringLiteral("Event (&V)"));
    QStringList items;
    for (QAction *a : w.tsEditList->actions())
        items << a->text();
    QCOMPARE(items, (QStringList{"Add IP", "Delete IP"}));
    items.clear();
    for (QAction *a : w.tsEvent->actions())
        items << a->text();
    QCOMPARE(items, (QStringList{"Mail", "SNMP", "CLI Password...", "History...", "About..."}));
    // The & in the menu titles is a mnemonic and not part of shortcut(), so the titles do not
    // break this rule.
    for (QAction *a : w.findChildren<QAction *>())
        QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));

    auto *rescan = w.findChild<QPushButton *>("btnRescan");
    QVERIFY(rescan);
    QCOMPARE(rescan->text(), QStringLiteral("Rescan"));
    // isVisible() would be false here, since the window has not been shown. isHidden() tells
    // whether the button itself was hidden.
    QVERIFY(!rescan->isHidden());
    QCOMPARE(w.findChild<QLabel *>("labModel")->text(), QStringLiteral("Model :"));
    QCOMPARE(w.findChild<QLabel *>("labSN")->text(), QStringLiteral("S/N :"));
    QCOMPARE(w.findChild<QLabel *>("labFW")->text(), QStringLiteral("F/W :"));
    for (const char *name : {"labModel2", "labSN2", "labFW2", "labXeloGuiStatus"})
        QVERIFY2(w.findChild<QLabel *>(name)->text().isEmpty(), name);
    for (XeloGrid *g : w.findChildren<XeloGrid *>())
        QCOMPARE(g->rowCount(), 0);

    // Both timers already run after construction, at 7 s and 60 s, while neither the background
    // worker nor the link's reader has been started.
    QVERIFY(w.UpGridTimer->isActive());
    QCOMPARE(w.UpGridTimer->interval(), 7000);
    QVERIFY(w.MonTimer->isActive());
    QCOMPARE(w.MonTimer->interval(), 60000);
    QVERIFY(!w.ipListTree->currentItem());
    QVERIFY(!w.MonBG.isBusy());
    QVERIFY(!w.link.isReaderRunning());
}

// One row per grid. Names, headers and weights are parallel lists indexed by column, while
// unsortable holds column indexes: {0} in allGrid means that a click on "IP" must not sort.
void TestForm1::gridColumns_data()
{
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QList<int>>("weights");
    QTest::addColumn<QList<int>>("unsortable");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("headerFamily");

    // QFont::family() returns the family that was asked for, so the comparison holds even where
    // this font is not installed.
    const QString cjk = "AR PL UMing TW";
    QTest::newRow("allGrid") << "allGrid" << QStringList{"colIp", "colModel", "colSn", "colFw"}
                             << QStringList{"IP", "Model", "S/N", "F/W Ver."} << QList<int>{100, 100, 100, 100}
                             << QList<int>{0} << true << cjk;
    QTest::newRow("deviceGrid") << "deviceGrid" << QStringList{"colDevice", "colStatus"}
                                << QStringList{"Device", "Status"} << QList<int>{100, 100} << QList<int>{1}
                                << true << cjk;
    // The one grid with unequal weights, with editing allowed and with an Arial header. Its
    // weights add up to 50 + 5 * 71 + 40 = 445, the divisor in columnsShareWidthByWeight.
    QTest::newRow("phyGrid") << "phyGrid"
                             << QStringList{"colGroup", "colPhyNo", "colError1", "colError2", "colError3",
                                            "colError4", "colLink"}
                             << QStringList{"Group", "PHY NO.", "ERROR1", "ERROR2", "ERROR3", "ERROR4", "Link"}
                             << QList<int>{50, 71, 71, 71, 71, 71, 40} << QList<int>{} << false << "Arial";
    QTest::newRow("tempGrid") << "tempGrid" << QStringList{"colLocation", "colTemp"}
                              << QStringList{"Location", "Temperature"} << QList<int>{100, 100} << QList<int>{}
                              << true << cjk;
    QTest::newRow("fanGrid") << "fanGrid" << QStringList{"colFan", "colRpm"} << QStringList{"FAN", "RPM"}
                             << QList<int>{100, 100} << QList<int>{} << true << cjk;
    QTest::newRow("powerGrid") << "powerGrid" << QStringList{"colPower", "colPowerStatus"}
                               << QStringList{"Power", "Status"} << QList<int>{100, 100} << QList<int>{1} << true
                               << cjk;
    QTest::newRow("voltageGrid") << "voltageGrid" << QStringList{"colVoltage1", "colVoltage2"}
                                 << QStringList{"Voltage1", "Voltage2"} << QList<int>{100, 100} << QList<int>{}
                                 << true << cjk;
}

void TestForm1::gridColumns()
{
    QFETCH(QString, grid);
    QFETCH(QStringList, names);
    QFETCH(QStringList, headers);
    QFETCH(QList<int>, weights);
    QFETCH(QList<int>, unsortable);
    QFETCH(bool, readOnly);
    QFETCH(QString, headerFamily);

    WorkDir dir;
    Console c;
    auto *g = c->findChild<XeloGrid *>(grid);
    QVERIFY(g);
    QCOMPARE(g->columnCount(), int(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(g->columnName(i), names[i]);
        // Looking up a name must lead back to the same index, because callers address columns by
        // name.
        QCOMPARE(g->columnOf(names[i]), i);
        QCOMPARE(g->horizontalHeaderItem(i)->text(), headers[i]);
        QCOMPARE(g->columnWeight(i), weights[i]);
        QCOMPARE(g->isColumnSortable(i), !unsortable.contains(i));
    }
    // Compares two truth values: a grid marked as not read-only must have at least one edit
    // trigger.
    QCOMPARE(g->editTriggers() == QAbstractItemView::NoEditTriggers, readOnly);
    QCOMPARE(g->horizontalHeader()->font().family(), headerFamily);
    QCOMPARE(g->horizontalHeader()->font().pointSizeF(), 9.0);
    QCOMPARE(g->verticalHeader()->defaultSectionSize(), 24);
    QVERIFY(!g->verticalHeader()->isHidden());
    QCOMPARE(g->geometry(), QRect(5, 11, 585, 417));

    // Rows are shown in the order they were added; a click on a sortable
    // header sorts them, one on an unsortable header leaves them alone.
    g->setRowCount(2);
    for (int col = 0; col < g->columnCount(); ++col) {
        g->setItem(0, col, new QTableWidgetItem("b"));
        g->setItem(1, col, new QTableWidgetItem("a"));
    }
    c->show();
    // The grid's parent is its tab page. The page has to be the current one for the header to be
    // laid out and clicked.
    c->tabControl->setCurrentWidget(g->parentWidget());
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    for (int col = 0; col < g->columnCount(); ++col) {
        // A sort on an earlier column moved whole rows, so this column may already read a, b. The
        // texts are put back to b, a; otherwise a header that does nothing could pass as sorted.
        g->item(0, col)->setText("b");
        g->item(1, col)->setText("a");
        // The section in viewport coordinates, which take scrolling into account. The click goes
        // to its centre, away from the edges, where a press would start a column resize.
        const QRect header = QRect(g->horizontalHeader()->sectionViewportPosition(col), 0,
                                   g->horizontalHeader()->sectionSize(col), g->horizontalHeader()->height());
        QTest::mouseClick(g->horizontalHeader()->viewport(), Qt::LeftButton, {}, header.center());
        QCOMPARE(g->item(0, col)->text(), QString(unsortable.contains(col) ? "b" : "a"));
    }
    // Cells are centred whatever alignment their item carries.
    QStyleOptionViewItem option;
    option.initFrom(g);
    auto *delegate = qobject_cast<XeloForm::CenteredDelegate *>(g->itemDelegate());
    QVERIFY(delegate);
    g->item(0, 0)->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Called directly, so the alignment can be read from the option without painting a cell.
    delegate->initStyleOption(&option, g->model()->index(0, 0));
    QCOMPARE(option.displayAlignment, Qt::Alignment(Qt::AlignCenter));
}

void TestForm1::columnsShareWidthByWeight()
{
    WorkDir dir;
    Console c;
    c->show();
    c->tabControl->setCurrentWidget(c->phyTab);
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    XeloGrid *g = c->phyGrid;
    // The widths are shared out over the viewport, which is narrower than the grid by the row
    // numbers and any frame.
    const int width = g->viewport()->width();
    int sum = 0;
    for (int i = 0; i < g->columnCount(); ++i) {
        // 445 is the sum of phyGrid's weights. In a viewport 550 wide, for example, "Group" with
        // weight 50 would be due 61.8 pixels, so 61 or 62 passes.
        const double expected = double(width) * g->columnWeight(i) / 445.0;
        QVERIFY2(qAbs(g->columnWidth(i) - expected) <= 1.0, qPrintable(QString::number(i)));
        sum += g->columnWidth(i);
    }
    // Single columns may be off by a pixel through rounding, but the sum may not: the pixels lost
    // in rounding have to go to some column.
    QCOMPARE(sum, width);
    const int eqWidth = c->allGrid->viewport()->width();
    c->tabControl->setCurrentWidget(c->allTab);
    // Four equal weights make a quarter each. The check retries because the columns may be laid
    // out only after the page is shown.
    QTRY_VERIFY(qAbs(c->allGrid->columnWidth(0) - eqWidth / 4) <= 1);

    // Rows that need a vertical scroll bar narrow the viewport; the columns follow.
    g->setRowCount(40);
    c->tabControl->setCurrentWidget(c->phyTab);
    // 40 rows of 24 pixels need 960, far more than the grid's height of 417, so the vertical bar
    // must appear and take its width from the viewport.
    QTRY_VERIFY(g->viewport()->width() < width);
    sum = 0;
    for (int i = 0; i < g->columnCount(); ++i)
        sum += g->columnWidth(i);
    QCOMPARE(sum, g->viewport()->width());

    // A column the user widens keeps its width while the grid's stays.
    g->horizontalHeader()->resizeSection(1, 150);
    // The scroll bar is already there and 41 has two digits like 40, so this row leaves the
    // viewport's width alone and gives no reason to share out the columns again.
    g->setRowCount(41);
    // Gives a delayed layout time to run; without the wait the check could pass before the width
    // is overwritten.
    QTest::qWait(20);
    QCOMPARE(g->columnWidth(1), 150);
}

// Each row count affects the viewport in another way: 2 rows leave it alone, 40 bring the vertical
// scroll bar, and 120 also widen the row header, which then holds three digits.
void TestForm1::gridFilledWhileHiddenFits_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("a few rows") << 2;
    QTest::newRow("rows past the grid's height") << 40;
    QTest::newRow("row numbers of three digits") << 120;
}

// The refresh fills the PHY grid while DEVICE is shown; once its page is
// shown the columns share the viewport's width exactly, without a scroll bar.
void TestForm1::gridFilledWhileHiddenFits()
{
    QFETCH(int, rows);
    WorkDir dir;
    Console c;
    c->show();
    // Leaves the detail pages alone in the tab control, with DEVICE in front and the PHY grid
    // hidden behind it.
    c->removePage(c->allTab);
    c->tabControl->setCurrentWidget(c->devTab);
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    XeloGrid *g = c->phyGrid;
    // The second round refills a grid that has been shown before and still has the column widths
    // of the first round.
    for (int round = 0; round < 2; ++round) {
        g->setRowCount(0);
        for (int r = 0; r < rows; ++r) {
            g->insertRow(r);
            for (int col = 0; col < g->columnCount(); ++col)
                g->setItem(r, col, new QTableWidgetItem(QStringLiteral("0")));
        }
        // Confirms the precondition: if the grid were visible while being filled, the test would
        // not cover the hidden case.
        QVERIFY(!g->isVisible());
        c->tabControl->setCurrentWidget(c->phyTab);
        QVERIFY(g->isVisible());
        // Events are processed once and the sum is compared without a retry, so the widths must be
        // settled by the end of this pass.
        QCoreApplication::processEvents();
        int sum = 0;
        for (int col = 0; col < g->columnCount(); ++col)
            sum += g->columnWidth(col);
        QCOMPARE(sum, g->viewport()->width());
        QVERIFY(!g->horizontalScrollBar()->isVisible());
        // A sum even one pixel too wide would give the bar a range. The maximum is checked as well
        // because a bar can be invisible and still leave something to scroll.
        QCOMPARE(g->horizontalScrollBar()->maximum(), 0);
        c->tabControl->setCurrentWidget(c->devTab);
    }
}

// The indicator stays on the column the rows are sorted by: a click on the
// unsortable "IP" neither sorts nor moves it.
void TestForm1::sortIndicatorFollowsTheOrder()
{
    WorkDir dir;
    Console c;
    XeloGrid *g = c->allGrid;
    // Each column sorts the rows differently, so the model order tells which column was used: as
    // added B, C, A; by IP C, A, B; by model A, B, C; by S/N C, B, A.
    const QList<QStringList> rows = {{"127.0.0.3", "XE-B", "SN-2"}, {"127.0.0.1", "XE-C", "SN-1"},
                                     {"127.0.0.2", "XE-A", "SN-3"}};
    g->setRowCount(int(rows.size()));
    // The fourth column stays without items. The column helper below reads item texts without a
    // null check, so it may be used for the first three columns only.
    for (int r = 0; r < rows.size(); ++r)
        for (int col = 0; col < 3; ++col)
            g->setItem(r, col, new QTableWidgetItem(rows[r][col]));
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    QHeaderView *h = g->horizontalHeader();
    // Finds the section anew on each call, by name, so the click still lands if widths have
    // changed.
    const auto clickHeader = [&](const QString &name) {
        const int col = g->columnOf(name);
        const QRect r(h->sectionViewportPosition(col), 0, h->sectionSize(col), h->height());
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, r.center());
    };
    // Reads one column from top to bottom. Sorting a QTableWidget moves its items, so this is the
    // order on screen.
    const auto column = [&](int col) {
        QStringList out;
        for (int r = 0; r < g->rowCount(); ++r)
            out << g->item(r, col)->text();
        return out;
    };
    const int model = g->columnOf("colModel");

    // No indicator before the first sort, and a click on the unsortable "IP" must not bring one
    // up, although Qt's header would by itself move its indicator to a clicked section.
    QVERIFY(!h->isSortIndicatorShown());
    clickHeader("colIp");
    QVERIFY(!h->isSortIndicatorShown());
    QCOMPARE(column(1), (QStringList{"XE-B", "XE-C", "XE-A"}));

    clickHeader("colModel");
    QCOMPARE(column(1), (QStringList{"XE-A", "XE-B", "XE-C"}));
    QVERIFY(h->isSortIndicatorShown());
    QCOMPARE(h->sortIndicatorSection(), model);
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);

    clickHeader("colIp");
    QCOMPARE(column(1), (QStringList{"XE-A", "XE-B", "XE-C"}));
    QCOMPARE(h->sortIndicatorSection(), model);
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);

    // The second click on the sorted column reverses it. The click on "IP" in between must not
    // count, or the order would start again as ascending.
    clickHeader("colModel");
    QCOMPARE(column(1), (QStringList{"XE-C", "XE-B", "XE-A"}));
    QCOMPARE(h->sortIndicatorSection(), model);
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);

    // A newly chosen column starts ascending, even though the one before it was last sorted
    // descending.
    clickHeader("colSn");
    QCOMPARE(column(2), (QStringList{"SN-1", "SN-2", "SN-3"}));
    QCOMPARE(h->sortIndicatorSection(), g->columnOf("colSn"));
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);
}

void TestForm1::onlyBarsStretch()
{
    WorkDir dir;
    Console c;
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    // Taken before the resize and compared after it, to show that these three keep both place and
    // size.
    const QRect tree = c->ipListTree->geometry();
    const QRect tabs = c->tabControl->geometry();
    const QRect panel = c->flowLayoutPanel1->geometry();
    QCOMPARE(tree.size(), QSize(188, 349));
    QCOMPARE(tabs.size(), QSize(617, 462));
    QCOMPARE(panel.size(), QSize(188, 100));
    // Design positions are relative to the client area, menu strip included.
    QCOMPARE(c->ipListTree->mapTo(c.window.get(), QPoint()), QPoint(0, 142));
    QCOMPARE(c->tabControl->mapTo(c.window.get(), QPoint()), QPoint(190, 31));
    QCOMPARE(c->flowLayoutPanel1->mapTo(c.window.get(), QPoint()), QPoint(0, 31));
    QCOMPARE(c->menuStrip1->geometry(), QRect(0, 0, 819, 24));
    // The strip ends at 508 + 22 = 530, the bottom edge of the 819 x 530 window.
    QCOMPARE(c->statusStrip1->geometry(), QRect(0, 508, 819, 22));

    c->resize(1100, 700);
    // The bars get their new width from a layout that may run later in the event loop, hence the
    // retries. Once both have it, the remaining checks can compare directly.
    QTRY_COMPARE(c->menuStrip1->width(), 1100);
    QTRY_COMPARE(c->statusStrip1->width(), 1100);
    // QRect::bottom() is top + height - 1, so the last pixel row of a window 700 high is 699.
    QCOMPARE(c->statusStrip1->geometry().bottom(), 699);
    QCOMPARE(c->ipListTree->geometry(), tree);
    QCOMPARE(c->tabControl->geometry(), tabs);
    QCOMPARE(c->flowLayoutPanel1->geometry(), panel);
}

void TestForm1::focusOrder()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    Console c;
    c->show();
    c->activateWindow();
    // QApplication::focusWidget() stays null until the window is active, and the key clicks below
    // need a widget.
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    // The window opens with the tree focused, and nothing selected in it.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(c->ipListTree));
    QVERIFY(!c->ipListTree->currentItem());
    // Tab: tree, tab control (its bar, then the shown page's grid), Rescan, and round.
    QStringList stops;
    // There are four stops; the fifth Tab shows that the chain closes and leads back to the tab
    // control.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *f = QApplication::focusWidget();
        // The tab bar is an inner widget of the tab control, so it is reported under the control's
        // name. Lost focus gives an empty string instead of a crash.
        stops << (f == c->tabControl->tabBar() ? QStringLiteral("tabControl") : f ? f->objectName() : QString());
    }
    QCOMPARE(stops, (QStringList{"tabControl", "allGrid", "btnRescan", "ipListTree", "tabControl"}));
    // The fourth Tab put the focus back on the tree, and even that must not make an item current.
    QVERIFY(!c->ipListTree->currentItem());
}

void TestForm1::longModelIsElided()
{
    WorkDir dir;
    Console c;
    c->labModel2->setText("XE-9000 Enclosure Controller Model With A Long Name");
    // The label keeps its design size whatever the text, so a long model name has to be shortened
    // rather than widen the panel.
    QCOMPARE(c->labModel2->size(), QSize(109, 16));
    const QString shown = c->labModel2->displayedText();
    // U+2026 is the single ellipsis character. Only the displayed text is cut: text() still
    // returns the full name, as the next check relies on.
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(shown.size() < c->labModel2->text().size());
    // A short text must appear whole again, so the shortening has to be worked out anew when the
    // text changes.
    c->labModel2->setText("XE-24");
    QCOMPARE(c->labModel2->displayedText(), QStringLiteral("XE-24"));
}

void TestForm1::treeSelectsNothingByItself()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    Console c;
    // Attached after construction, so it counts selections from here on. The currentItem checks
    // would also notice one made earlier.
    QSignalSpy after(c->ipListTree, &XeloForm::NodeTree::afterSelect);
    c->show();
    c->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    // A plain Qt item view makes its first item current when it gains focus by other means than
    // the mouse. Focus is therefore moved away and back, with both the Tab and the window
    // activation reason.
    c->ipListTree->setFocus(Qt::TabFocusReason);
    c->tabControl->setFocus(Qt::TabFocusReason);
    c->ipListTree->setFocus(Qt::ActiveWindowFocusReason);
    QCoreApplication::processEvents();
    QVERIFY(!c->ipListTree->currentItem());
    QCOMPARE(after.count(), 0);
    // Rebuilding the tree while it has the focus must not select anything either.
    c->loadIpList();
    QVERIFY(!c->ipListTree->currentItem());
    QCOMPARE(after.count(), 0);
}

void TestForm1::treeRaisesBeforeThenAfter()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2,127.0.0.3"));
    Console c;
    XeloForm::NodeTree *tree = c->ipListTree;
    QStringList events;
    connect(tree, &XeloForm::NodeTree::beforeSelect, this, [&](QTreeWidgetItem *next) {
        QTreeWidgetItem *cur = tree->currentItem();
        events << "before " + next->text(0) + " current " + (cur ? cur->text(0) : "none");
    });
    connect(tree, &XeloForm::NodeTree::afterSelect, this, [&](QTreeWidgetItem *node) {
        events << "after " + node->text(0);
    });
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    // The address must be visible for the Down key to reach it from the root.
    tree->expandAll();
    QTreeWidgetItem *root = tree->topLevelItem(0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
    // Selecting the node that is already selected raises neither.
    tree->setCurrentItem(root);
    QTest::keyClick(tree, Qt::Key_Down);
    QCOMPARE(events, (QStringList{"before ALL current none", "after ALL", "before 127.0.0.2 current ALL",
                                  "after 127.0.0.2"}));
    // A rebuilt tree raises neither.
    events.clear();
    c->loadIpList();
    QCOMPARE(events, QStringList());
}

// Copies and backups beside the two files, named like them and an hour old,
// are the operator's: the start removes nothing.
void TestForm1::startLeavesTheOperatorsFilesAlone()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    const QStringList names = {"IPList.txt.backup", "IPList.txt.Old001", "IPList.txt.2026ab",
                               "xeloguiconf.xml.bak123", "xeloguiconf.xml.saved1", "xeloguiconf.xml.ORIGIN"};
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString &n : names) {
        // Each file holds its own name, so an overwritten or exchanged file would show as well as
        // a missing one.
        QVERIFY(writeFile(n, n.toUtf8()));
        QFile f(n);
        // setFileTime needs an open file, and ReadWrite opens it without truncating what was just
        // written.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(hourAgo, QFileDevice::FileModificationTime));
    }
    {
        // The window lives in this block only, so the files are compared after its start and its
        // destruction.
        DebugCapture log;
        Console c;
    }
    for (const QString &n : names)
        QCOMPARE(readFile(n), n.toUtf8());
}

// QByteArray() is null and stands for a missing file; QByteArray("") is not null and stands for an
// existing empty one. The same holds for the QString columns, where null means that the setting
// was not read.
void TestForm1::load_data()
{
    QTest::addColumn<QByteArray>("ipList");  // null: no file
    QTest::addColumn<QByteArray>("config");  // null: no file
    QTest::addColumn<QStringList>("children");
    QTest::addColumn<int>("listFailures");   // "Error MSG:" lines
    QTest::addColumn<int>("confFailures");   // "Form1_OnLoad Error MSG:" lines
    QTest::addColumn<QString>("smtpIp");     // null: unset
    QTest::addColumn<QString>("smtpPort");

    // A missing address list logs one failure, while a missing configuration logs none.
    QTest::newRow("no files") << QByteArray() << QByteArray() << QStringList() << 1 << 0 << QString() << QString();
    QTest::newRow("two addresses") << QByteArray("127.0.0.2,127.0.0.3") << QByteArray()
                                   << QStringList{"127.0.0.2", "127.0.0.3"} << 0 << 0 << QString() << QString();
    QTest::newRow("trimmed, empty pieces skipped, blank piece kept")
        << QByteArray("\xEF\xBB\xBF,127.0.0.2, 127.0.0.3 ,,  ,") << QByteArray()
        << QStringList{"", "127.0.0.2", "127.0.0.3", ""} << 0 << 0 << QString() << QString();
    // Line breaks are dropped and do not separate: without a comma between them the first two
    // addresses run together into one child.
    QTest::newRow("lines joined") << QByteArray("127.0.0.2\r\n127.0.0.3,\n127.0.0.4\n") << QByteArray()
                                  << QStringList{"127.0.0.2127.0.0.3", "127.0.0.4"} << 0 << 0 << QString()
                                  << QString();
    QTest::newRow("empty file") << QByteArray("") << QByteArray() << QStringList() << 0 << 0 << QString()
                                << QString();
    QTest::newRow("configuration") << QByteArray("127.0.0.2") << kConfig << QStringList{"127.0.0.2"} << 0 << 0
                                   << "127.0.0.25" << "2525";
    // What was read before the break stays in force: the address is set, the port is not, and one
    // failure is logged.
    QTest::newRow("broken configuration") << QByteArray("127.0.0.2") << brokenConfig()
                                          << QStringList{"127.0.0.2"} << 0 << 1 << "127.0.0.25" << QString();
}

void TestForm1::load()
{
    QFETCH(QByteArray, ipList);
    QFETCH(QByteArray, config);
    QFETCH(QStringList, children);
    QFETCH(int, listFailures);
    QFETCH(int, confFailures);
    QFETCH(QString, smtpIp);
    QFETCH(QString, smtpPort);

    WorkDir dir;
    QVERIFY(dir.isValid());
    // Tests for null and not for empty, so that the "empty file" row really writes a file.
    if (!ipList.isNull())
        QVERIFY(writeFile("IPList.txt", ipList));
    if (!config.isNull())
        QVERIFY(writeFile("xeloguiconf.xml", config));
    // Starts before the window is built, because the load writes its lines during construction.
    DebugCapture log;
    Console c;
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));

    const QStringList lines = log.lines();
    QCOMPARE(lines.value(0), QStringLiteral("IP list loading..."));
    QCOMPARE(countOf(lines, "Error MSG:"), listFailures);
    QCOMPARE(countOf(lines, "Form1_OnLoad Error MSG:"), confFailures);
    QCOMPARE(treeChildren(*c.window), children);
    QVERIFY(!c->ipListTree->topLevelItem(0)->isExpanded());
    // Without a readable list the constructed root stays.
    QCOMPARE(c->ipListTree->topLevelItem(0)->data(0, XeloForm::kNodeNameRole).toString(),
             ipList.isNull() ? QStringLiteral("allNode") : QString());
    // A separate object that sees the values the window loaded, since they are shared by all
    // GUIConf instances.
    const Xelo::GUIConf conf;
    QCOMPARE(conf.smtpIp(), smtpIp);
    QCOMPARE(conf.smtpPort(), smtpPort);
    // Qt compares a null and an empty QString as equal, so the check above cannot tell unset from
    // empty.
    QCOMPARE(conf.smtpIp().isNull(), smtpIp.isNull());
    // Load failures go to the log alone; the start must not stop at a message box.
    QCOMPARE(c.boxes->boxes.size(), size_t(0));
}

void TestForm1::closeWritesConfiguration()
{
    WorkDir dir;
    QVERIFY(writeFile("xeloguiconf.xml", kConfig));
    auto store = std::make_shared<XeloForm::MemoryCredentialStore>();
    store->stored = QStringLiteral("pw-Secret-17");
    // The function changes the options before the window is created, which puts the in-memory
    // store in place for the load.
    Console c([&](XeloForm::Form1Options &o) { o.credentials = store; });
    // The password is already in the running configuration here; only then does its absence from
    // the written file below mean something.
    QCOMPARE(Xelo::GUIConf().cliPassword(), QStringLiteral("pw-Secret-17"));
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));

    // Nothing changed since the load: closing writes the file all the same.
    QVERIFY(QFile::remove("xeloguiconf.xml"));
    QVERIFY(c->close());
    const QByteArray first = readFile("xeloguiconf.xml");
    QVERIFY(!first.isNull());
    QVERIFY(first.startsWith("\xEF\xBB\xBF"));
    QVERIFY(first.contains("<SMTP_IP>127.0.0.25</SMTP_IP>"));
    QVERIFY(!first.contains("pw-Secret-17"));

    // Every close writes, with the store as it stands.
    c->show();
    // The window object outlives close(), so it can be shown and closed a second time. The changed
    // address proves that this close wrote the file anew.
    Xelo::GUIConf().setSmtpIp("127.0.0.26");
    QVERIFY(c->close());
    QVERIFY(readFile("xeloguiconf.xml").contains("<SMTP_IP>127.0.0.26</SMTP_IP>"));
}

// The typed text is appended to the file after a comma, unchanged and without checks for blanks,
// emptiness or duplicates. Trimming takes place when the tree is built, which is why the after and
// children columns differ.
void TestForm1::addThroughDialog_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("children");

    QTest::newRow("to one address") << QByteArray("127.0.0.2") << "127.0.0.3" << QByteArray("127.0.0.2,127.0.0.3")
                                    << QStringList{"127.0.0.2", "127.0.0.3"};
    // The line break stays in the file in front of the comma. As the load drops line breaks, the
    // tree still gets two clean addresses.
    QTest::newRow("after a line break") << QByteArray("127.0.0.2\n") << "127.0.0.3"
                                        << QByteArray("127.0.0.2\n,127.0.0.3")
                                        << QStringList{"127.0.0.2", "127.0.0.3"};
    // With no earlier content no comma is written, whether the file is missing or, as in the next
    // row, empty.
    QTest::newRow("missing file") << QByteArray() << "127.0.0.3" << QByteArray("127.0.0.3")
                                  << QStringList{"127.0.0.3"};
    QTest::newRow("empty file") << QByteArray("") << "127.0.0.3" << QByteArray("127.0.0.3")
                                << QStringList{"127.0.0.3"};
    QTest::newRow("kept as typed") << QByteArray("127.0.0.2") << " 127.0.0.3 "
                                   << QByteArray("127.0.0.2, 127.0.0.3 ") << QStringList{"127.0.0.2", "127.0.0.3"};
    // Leaves a trailing comma in the file; the empty piece behind it gives no child.
    QTest::newRow("empty text") << QByteArray("127.0.0.2") << "" << QByteArray("127.0.0.2,")
                                << QStringList{"127.0.0.2"};
    QTest::newRow("duplicate") << QByteArray("127.0.0.2") << "127.0.0.2" << QByteArray("127.0.0.2,127.0.0.2")
                               << QStringList{"127.0.0.2", "127.0.0.2"};
}

void TestForm1::addThroughDialog()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, typed);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, children);

    WorkDir dir;
    if (!before.isNull())
        QVERIFY(writeFile("IPList.txt", before));
    Console c;
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    // Starts after the load, so the messages checked at the end come from the add step.
    DebugCapture log;

    QString title, label;
    QString focused;
    QSize size;
    bool resizable = false;
    QStringList focusChain;
    bool openAfterAdd = true;
    // The first function opens the dialog and blocks; the second runs while it is open. Values are
    // copied out and checked afterwards, because a failing QCOMPARE in there would leave the inner
    // function and not the test.
    const bool ran = withModal<XeloForm::AddIPForm>(
        [&] { c->addIPToolStripMenuItem->trigger(); },
        [&](XeloForm::AddIPForm *d) {
            title = d->windowTitle();
            label = d->label1->text();
            focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
            size = d->size();
            // A window of fixed size has equal minimum and maximum sizes.
            resizable = d->minimumSize() != d->maximumSize();
            // Follows Qt's circular focus chain and skips widgets that Tab does not reach. The
            // dialog has three stops; the fourth entry shows that the chain returns to the first.
            for (QWidget *w = d->maskedTextBox1; focusChain.size() < 4; w = w->nextInFocusChain())
                if (w->focusPolicy() & Qt::TabFocus)
                    focusChain << w->objectName();
            QTest::keyClicks(d->maskedTextBox1, typed);
            QTest::mouseClick(d->btnAdd, Qt::LeftButton);
            openAfterAdd = d->isVisible();
        });
    QVERIFY(ran);
    QCOMPARE(title, QStringLiteral("Add IP"));
    QCOMPARE(label, QStringLiteral("IP Address : "));
    QCOMPARE(focused, QStringLiteral("maskedTextBox1"));
    QCOMPARE(size, QSize(245, 94));
    QVERIFY(resizable); // the toolkit's default border
    QCOMPARE(focusChain, (QStringList{"maskedTextBox1", "btnAdd", "btnCel", "maskedTextBox1"}));
    QVERIFY(!openAfterAdd);
    QCOMPARE(readFile("IPList.txt"), after);
    QCOMPARE(treeChildren(*c.window), children);
    // Adding to a missing file logs that it could not be read and then creates it, so this line
    // appears in that row alone.
    QCOMPARE(log.contains("Open IP List Failure! Error MSG:"), before.isNull());
    QVERIFY(!log.contains("Add New IP Failure!"));
}

void TestForm1::addFailureKeepsDialogOpen()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    Console c;
    // A folder where the list should be: it can be neither read nor appended to.
    QVERIFY(QFile::remove("IPList.txt"));
    QVERIFY(QDir().mkdir("IPList.txt"));
    DebugCapture log;
    // Both flags start with the value that fails, so neither can pass without having been set in
    // the dialog.
    bool openAfterAdd = false;
    bool openAfterCancel = true;
    QVERIFY(withModal<XeloForm::AddIPForm>([&] { c->AddIP(); },
                                           [&](XeloForm::AddIPForm *d) {
                                               QTest::keyClicks(d->maskedTextBox1, "127.0.0.3");
                                               QTest::mouseClick(d->btnAdd, Qt::LeftButton);
                                               openAfterAdd = d->isVisible();
                                               QTest::mouseClick(d->btnCel, Qt::LeftButton);
                                               openAfterCancel = d->isVisible();
                                           }));
    QVERIFY(openAfterAdd);
    QVERIFY(!openAfterCancel);
    QCOMPARE(countOf(log.lines(), "Add New IP Failure! Error MSG:"), 1);
    // A failed add does not reload the list, so the tree keeps the address from the start although
    // the file is gone.
    QVERIFY(!log.contains("IP list loading..."));
    QCOMPARE(treeChildren(*c.window), QStringList{"127.0.0.2"});
}

void TestForm1::deleteThroughMenu_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("select"); // "ALL", a child's text, or empty for nothing
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("children");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<bool>("detailPages"); // start with the six detail pages only

    const QStringList all{"allTab", "devTab", "phyTab", "tempTab", "fanTab", "powerTab", "voltageTab"};
    QTest::newRow("empty entries go too")
        << QByteArray("127.0.0.2,,127.0.0.3,127.0.0.4,") << "127.0.0.3" << true << true
        << QByteArray("127.0.0.2,127.0.0.4") << QStringList{"127.0.0.2", "127.0.0.4"} << QStringList{"allTab"} << false;
    QTest::newRow("duplicates go together") << QByteArray("127.0.0.2,127.0.0.3,127.0.0.2") << "127.0.0.2" << true
                                            << true << QByteArray("127.0.0.3") << QStringList{"127.0.0.3"}
                                            << QStringList{"allTab"} << false;
    QTest::newRow("stored with a space") << QByteArray("127.0.0.2, 127.0.0.3") << "127.0.0.3" << true << true
                                         << QByteArray("127.0.0.2") << QStringList{"127.0.0.2"}
                                         << QStringList{"allTab"} << false;
    QTest::newRow("two lines") << QByteArray("127.0.0.2,\n127.0.0.3,127.0.0.4") << "127.0.0.4" << true << true
                               << QByteArray("127.0.0.2,127.0.0.3") << QStringList{"127.0.0.2", "127.0.0.3"}
                               << QStringList{"allTab"} << false;
    // Removing the last address leaves an empty file, not a missing one.
    QTest::newRow("only address") << QByteArray("127.0.0.2") << "127.0.0.2" << true << true << QByteArray("")
                                  << QStringList() << QStringList{"allTab"} << false;
    // Starts without the ALL page. The deletion has to bring it back and take the detail pages
    // away.
    QTest::newRow("from the detail pages")
        << QByteArray("127.0.0.2,127.0.0.3") << "127.0.0.3" << true << true << QByteArray("127.0.0.2")
        << QStringList{"127.0.0.2"} << QStringList{"allTab"} << true;
    QTest::newRow("answer no") << QByteArray("127.0.0.2,127.0.0.3") << "127.0.0.3" << false << true
                               << QByteArray("127.0.0.2,127.0.0.3") << QStringList{"127.0.0.2", "127.0.0.3"} << all << false;
    QTest::newRow("root") << QByteArray("127.0.0.2") << "ALL" << true << false << QByteArray("127.0.0.2")
                          << QStringList{"127.0.0.2"} << all << false;
    // A node without text is treated like no selection: no question is asked and the file stays.
    // "" selects that node, whereas the null string in the next row selects nothing.
    QTest::newRow("child with empty text") << QByteArray(",127.0.0.2") << "" << true << false
                                           << QByteArray(",127.0.0.2") << QStringList{"", "127.0.0.2"} << all << false;
    QTest::newRow("nothing selected") << QByteArray("127.0.0.2") << QString() << true << false
                                      << QByteArray("127.0.0.2") << QStringList{"127.0.0.2"} << all << false;
}

void TestForm1::deleteThroughMenu()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, select);
    QFETCH(bool, answerYes);
    QFETCH(bool, asked);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, children);
    QFETCH(QStringList, pages);
    QFETCH(bool, detailPages);

    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", before));
    Console c;
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    if (detailPages)
        c->removePage(c->allTab);
    // The recording presenter takes its answer from here, so the trigger below returns without a
    // real box.
    c.boxes->answerYes = answerYes;
    if (select == "ALL")
        selectQuietly(*c.window, c->ipListTree->topLevelItem(0));
    else if (!select.isNull())
        selectQuietly(*c.window, childNamed(*c.window, select));
    // Makes sure that the row's node was found; a null from childNamed would turn the case into
    // "nothing selected".
    QCOMPARE(c->ipListTree->currentItem() != nullptr, !select.isNull());

    DebugCapture log;
    c->deleteIPToolStripMenuItem->trigger();

    QCOMPARE(c.boxes->boxes.size(), size_t(asked ? 1 : 0));
    if (asked) {
        const BoxRequest &q = c.boxes->boxes.front();
        QCOMPARE(q.kind, BoxRequest::Kind::Question);
        QCOMPARE(q.text, "Delete IP " + select);
        QCOMPARE(q.caption, QStringLiteral("Delete IP Confirm"));
    }
    QCOMPARE(readFile("IPList.txt"), after);
    QCOMPARE(treeChildren(*c.window), children);
    QCOMPARE(pageNames(*c.window), pages);
    if (asked && answerYes) {
        QCOMPARE(c->tabControl->currentWidget(), c->allTab);
        QCOMPARE(c->tabControl->tabText(0), QStringLiteral("ALL"));
    }
    // The list is reloaded after a real deletion only, not after a refusal or an answer of no.
    QCOMPARE(log.contains("IP list loading..."), asked && answerYes);
    // The new content of the file is also logged, as a line of its own.
    if (asked && answerYes)
        QVERIFY(log.lines().contains(QString::fromUtf8(after)));
}

void TestForm1::deleteOfEmptyFileFails()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    Console c;
    selectQuietly(*c.window, childNamed(*c.window, "127.0.0.2"));
    // Emptied after the load, so the tree still offers an address that the file no longer holds.
    QVERIFY(writeFile("IPList.txt", ""));
    DebugCapture log;
    c->DelIP();
    QCOMPARE(c.boxes->boxes.size(), size_t(1));
    QVERIFY(log.text().startsWith("Delete IP failure! Error MSG:"));
    QVERIFY2(!log.text().contains('\n'), qPrintable(log.text())); // written without a line end
    QCOMPARE(readFile("IPList.txt"), QByteArray(""));
    // The failure leaves the tree and all seven pages as they were.
    QCOMPARE(treeChildren(*c.window), QStringList{"127.0.0.2"});
    QCOMPARE(c->tabControl->count(), 7);
}

// Icon and buttons are kept as int, so they need no metatype registration as column types. The
// call column names the presenter method that showBox is to run.
void TestForm1::realBoxes_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");

    QTest::newRow("text alone") << "text" << "" << int(QMessageBox::NoIcon) << int(QMessageBox::Ok);
    QTest::newRow("validation") << "error" << "ERROR" << int(QMessageBox::Critical) << int(QMessageBox::Ok);
    QTest::newRow("result") << "information" << "Information" << int(QMessageBox::Information)
                            << int(QMessageBox::Ok);
    QTest::newRow("about") << "about" << "About Xelo GUI" << int(QMessageBox::NoIcon) << int(QMessageBox::Ok);
    QTest::newRow("delete question") << "question" << "Delete IP Confirm" << int(QMessageBox::Question)
                                     << int(QMessageBox::Yes | QMessageBox::No);
}

void TestForm1::realBoxes()
{
    QFETCH(QString, call);
    QFETCH(QString, title);
    QFETCH(int, icon);
    QFETCH(int, buttons);

    // The presenter that opens real message boxes, unlike the recording one that Console uses.
    XeloForm::QtBoxPresenter boxes;
    const QString text = QStringLiteral("Delete IP 127.0.0.2");
    QString shownTitle, shownText;
    int shownIcon = -1, shownButtons = -1;
    QAbstractButton *def = nullptr, *yes = nullptr;
    bool answer = false;
    QVERIFY(withModal<QMessageBox>(
        [&] { answer = showBox(boxes, call, text, title); },
        [&](QMessageBox *m) {
            shownTitle = m->windowTitle();
            shownText = m->text();
            shownIcon = int(m->icon());
            shownButtons = int(m->standardButtons());
            // The two button pointers are used after the box has closed, so they may be compared
            // but not followed.
            def = m->defaultButton();
            yes = m->button(QMessageBox::Yes);
            // Enter takes the default answer.
            QTest::keyClick(m, Qt::Key_Return);
        }));
    // Blank, not empty: see tst_boxtitle for what the screen shows.
    QCOMPARE(shownTitle.trimmed(), title);
    QCOMPARE(shownText, text);
    QCOMPARE(shownIcon, icon);
    QCOMPARE(shownButtons, buttons);
    if (call == "question") {
        QVERIFY(yes);
        QCOMPARE(def, yes);
        // Enter on the default button must come back from the presenter as a yes.
        QVERIFY(answer);
    }
}

void TestForm1::monitorTickWritesConfiguration()
{
    WorkDir dir;
    Console c;
    // The start itself writes no configuration, so a file that appears later comes from a tick.
    QVERIFY(!QFile::exists("xeloguiconf.xml"));
    Xelo::GUIConf().setSmtpIp("127.0.0.27");
    DebugCapture log;
    // Changing the interval restarts a running timer, so the tick comes after about 1 ms instead
    // of 60 s.
    c->MonTimer->setInterval(1);
    QTRY_VERIFY(QFile::exists("xeloguiconf.xml"));
    c->MonTimer->stop();
    QVERIFY(readFile("xeloguiconf.xml").contains("<SMTP_IP>127.0.0.27</SMTP_IP>"));
    // Without an address list the cycle ends at once with its failure line.
    QTRY_VERIFY(log.contains("Monitor error message:"));
    // Lets the background cycle end before the window and the folder go away.
    QTRY_VERIFY(!c->MonBG.isBusy());
}

void TestForm1::monitorTickRefusedWhileBusy()
{
    WorkDir dir;
    Console c;
    // Leaves the direct call below as the only tick, so exactly one refusal can be expected.
    c->MonTimer->stop();
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // Occupies the worker until release is set. The predicate keeps the wait correct if the
    // notification comes before the worker has begun to wait.
    QVERIFY(c->MonBG.runWorkerAsync([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
    }));
    DebugCapture log;
    // The worker is still held here, so the tick cannot start its cycle and has to log a refusal.
    c->Monitor_Tick();
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // The worker uses m, cv and release by reference, so it must have ended before these locals
    // are destroyed.
    c->MonBG.wait();
    const QStringList refusals = log.lines().filter("Monitor Error MSG:");
    QCOMPARE(refusals.size(), 1);
    // The line must give a reason behind the prefix.
    QVERIFY(refusals.first().size() > QString("Monitor Error MSG:").size());
    // The configuration is written even on a tick whose cycle is refused.
    QVERIFY(QFile::exists("xeloguiconf.xml"));
}

void TestForm1::cliPasswordAtLoad_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("stored"); // null: nothing stored
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");

    QTest::newRow("stored") << true << "pw-Secret-17" << "pw-Secret-17" << QString();
    // An empty stored password counts as set: the result is empty but not null, and no line is
    // logged.
    QTest::newRow("stored empty") << true << "" << "" << QString();
    QTest::newRow("not stored") << true << QString() << QString() << "CLI password not set in the credential store";
    // The store holds a password but cannot be reached, so the password must stay unset.
    QTest::newRow("no store") << false << "pw-Secret-17" << QString() << "Credential store not available:";
}

void TestForm1::cliPasswordAtLoad()
{
    QFETCH(bool, available);
    QFETCH(QString, stored);
    QFETCH(QString, password);
    QFETCH(QString, line);

    WorkDir dir;
    auto store = std::make_shared<XeloForm::MemoryCredentialStore>();
    store->available = available;
    // Left without a value for a null string, which is how the store represents "nothing stored".
    if (!stored.isNull())
        store->stored = stored;
    DebugCapture log;
    Console c([&](XeloForm::Form1Options &o) { o.credentials = store; });
    QCOMPARE(Xelo::GUIConf().cliPassword(), password);
    // Tells an unset password from an empty one, which the comparison above treats as equal.
    QCOMPARE(Xelo::GUIConf().cliPassword().isNull(), password.isNull());
    QCOMPARE(c.boxes->boxes.size(), size_t(0));
    if (!line.isNull())
        QCOMPARE(log.lines().filter(line).size(), 1);
    QVERIFY(!log.contains("pw-Secret-17"));
}

void TestForm1::cliPasswordDialog()
{
    WorkDir dir;
    auto store = std::make_shared<XeloForm::MemoryCredentialStore>();
    store->stored = QStringLiteral("pw-Old-1");
    Console c([&](XeloForm::Form1Options &o) { o.credentials = store; });
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    DebugCapture log;

    // Cancel changes nothing; the field never shows the stored password.
    QString shownAtOpen = "x";
    // Starts as Normal so that the Password mode checked below must have come from the dialog.
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QVERIFY(withModal<XeloForm::CliPasswordForm>([&] { c->cliPasswordToolStripMenuItem->trigger(); },
                                                 [&](XeloForm::CliPasswordForm *d) {
                                                     shownAtOpen = d->txtCliPassword->text();
                                                     echo = d->txtCliPassword->echoMode();
                                                     QTest::keyClicks(d->txtCliPassword, "pw-Typed-2");
                                                     QTest::mouseClick(d->btnCancel, Qt::LeftButton);
                                                 }));
    QCOMPARE(shownAtOpen, QString());
    QCOMPARE(echo, QLineEdit::Password);
    QCOMPARE(store->writes, 0);
    QCOMPARE(Xelo::GUIConf().cliPassword(), QStringLiteral("pw-Old-1"));

    // OK saves in both stores, shows no box.
    bool openAfterOk = true;
    QVERIFY(withModal<XeloForm::CliPasswordForm>([&] { c->cliPasswordToolStripMenuItem->trigger(); },
                                                 [&](XeloForm::CliPasswordForm *d) {
                                                     QTest::keyClicks(d->txtCliPassword, "pw-New-3");
                                                     QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                                     openAfterOk = d->isVisible();
                                                 }));
    QVERIFY(!openAfterOk);
    // A store left without a value would read as an empty string here and fail the comparison.
    QCOMPARE(store->stored.value_or(QString()), QStringLiteral("pw-New-3"));
    QCOMPARE(Xelo::GUIConf().cliPassword(), QStringLiteral("pw-New-3"));
    QCOMPARE(c.boxes->boxes.size(), size_t(0));

    QVERIFY(c->close());
    const QByteArray conf = readFile("xeloguiconf.xml");
    QVERIFY(!conf.isEmpty());
    // All passwords in this test begin with "pw-", so one search covers the old, the typed and the
    // new one.
    QVERIFY(!conf.contains("pw-"));
    QVERIFY(!log.contains("pw-"));
}

void TestForm1::cliPasswordWithoutStore()
{
    WorkDir dir;
    auto store = std::make_shared<XeloForm::MemoryCredentialStore>();
    store->available = false;
    Console c([&](XeloForm::Form1Options &o) { o.credentials = store; });
    DebugCapture log;
    // Calls the menu handler directly; the main window need not be shown for the dialog to open.
    QVERIFY(withModal<XeloForm::CliPasswordForm>([&] { c->cliPasswordToolStripMenuItem_Click(); },
                                                 [&](XeloForm::CliPasswordForm *d) {
                                                     QTest::keyClicks(d->txtCliPassword, "pw-Session-4");
                                                     QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                                 }));
    QCOMPARE(c.boxes->boxes.size(), size_t(1));
    QCOMPARE(c.boxes->boxes.front().kind, BoxRequest::Kind::Warning);
    QVERIFY(c.boxes->boxes.front().text.contains("No credential store"));
    QVERIFY(!c.boxes->boxes.front().text.contains("pw-Session-4"));
    // Nothing may be written to a store that reports itself unavailable.
    QVERIFY(!store->stored);
    // Kept for the running session.
    QCOMPARE(Xelo::GUIConf().cliPassword(), QStringLiteral("pw-Session-4"));
    QVERIFY(!log.contains("pw-Session-4"));
}

void TestForm1::aboutShowsTheVersion()
{
    WorkDir dir;
    Console c;
    c->aboutToolStripMenuItem->trigger();
    QCOMPARE(c.boxes->boxes.size(), size_t(1));
    const BoxRequest &box = c.boxes->boxes.front();
    QCOMPARE(box.kind, BoxRequest::Kind::About);
    QCOMPARE(box.caption, QStringLiteral("About Xelo GUI"));
    // The line end belongs to the comparison: a box showing 1.20 would not pass for a version of
    // 1.2.
    QVERIFY2(box.text.startsWith(QStringLiteral("Xelo GUI %1\n").arg(QLatin1String(Xelo::kVersion))),
             qPrintable(box.text));
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
