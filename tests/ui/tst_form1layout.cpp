// The main window's controls as they are built (form1_layout.cpp): menus,
// tabs, status strip and identity panel right after construction, the
// grids' columns and their widths, the focus order.
#include "uitestsupport.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

using XeloForm::Form1;
using XeloForm::XeloGrid;

// Checks the main window against literal values for names, sizes, weights and orders, so a change
// to the design shows up as a failed comparison. Each test builds its own Console, whose window is
// the Form1 under test, and the class has no fields to carry anything from one test to the next.
// Tests that only read properties leave the window unshown; those that need layout, clicks or
// focus show it first and wait until it is exposed or active. The two data functions supply the
// rows for the tests that share their names.
class TestForm1Layout final : public QObject
{
    Q_OBJECT

private slots:
    // Windows come and go with each test, and by default Qt asks the application to quit when the
    // last visible one closes.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    // Qt Test calls this before each test function and again before each data row.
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
};

void TestForm1Layout::afterConstruction()
{
    // Declared before the console here and in the other tests, so it is destroyed after the window
    // is gone.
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
    // The list is reused, so without this the "Edit List" entries would stand in front of those of
    // "Event".
    items.clear();
    for (QAction *a : w.tsEvent->actions())
        items << a->text();
    QCOMPARE(items, (QStringList{"Mail", "SNMP", "Alert once per enclosure", "CLI Password...", "Fleet...", "Problems...", "History...", "About..."}));
    // The search is recursive and takes in the menus' own actions; the &E and &V in their titles
    // are mnemonics, which do not count as a shortcut.
    for (QAction *a : w.findChildren<QAction *>())
        QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));

    auto *rescan = w.findChild<QPushButton *>("btnRescan");
    QVERIFY(rescan);
    QCOMPARE(rescan->text(), QStringLiteral("Rescan"));
    // The window is not shown yet, so isVisible() would be false for every child; isHidden() tells
    // whether the button itself was hidden.
    QVERIFY(!rescan->isHidden());
    QCOMPARE(w.findChild<QLabel *>("labModel")->text(), QStringLiteral("Model :"));
    QCOMPARE(w.findChild<QLabel *>("labSN")->text(), QStringLiteral("S/N :"));
    QCOMPARE(w.findChild<QLabel *>("labFW")->text(), QStringLiteral("F/W :"));
    // The name goes along as the failure message, since the line alone would not tell which label
    // of the loop had text.
    for (const char *name : {"labModel2", "labSN2", "labFW2", "labXeloGuiStatus"})
        QVERIFY2(w.findChild<QLabel *>(name)->text().isEmpty(), name);
    for (XeloGrid *g : w.findChildren<XeloGrid *>())
        QCOMPARE(g->rowCount(), 0);

    // Both timers run from construction on, without waiting for show(); the intervals are in
    // milliseconds, so 7 seconds and one minute.
    QVERIFY(w.UpGridTimer->isActive());
    QCOMPARE(w.UpGridTimer->interval(), 7000);
    QVERIFY(w.MonTimer->isActive());
    QCOMPARE(w.MonTimer->interval(), 60000);
    QVERIFY(!w.ipListTree->currentItem());
    QVERIFY(!w.parts().MonBG.isBusy());
    QVERIFY(!w.parts().link.isReaderRunning());
}

void TestForm1Layout::gridColumns_data()
{
    // The order of the columns here is the order in which each row streams its values, and the
    // names and types must match the QFETCH lines in gridColumns().
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("headers");
    // Weights are relative shares, not pixels: four times 100 gives each column a quarter.
    QTest::addColumn<QList<int>>("weights");
    // Holds column indexes: {0} in the "allGrid" row means that "colIp" does not sort, and an
    // empty list means that every column does.
    QTest::addColumn<QList<int>>("unsortable");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("headerFamily");

    const QString cjk = "AR PL UMing TW";
    QTest::newRow("allGrid") << "allGrid" << QStringList{"colIp", "colModel", "colSn", "colFw"}
                             << QStringList{"IP", "Model", "S/N", "F/W Ver."} << QList<int>{100, 100, 100, 100}
                             << QList<int>{0} << true << cjk;
    QTest::newRow("deviceGrid") << "deviceGrid" << QStringList{"colDevice", "colStatus"}
                                << QStringList{"Device", "Status"} << QList<int>{100, 100} << QList<int>{1}
                                << true << cjk;
    // The only grid here that is not read-only and the only one with an Arial header. Its weights
    // add up to 50 + 5 * 71 + 40 = 445, the divisor used in columnsShareWidthByWeight().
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

void TestForm1Layout::gridColumns()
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
        QCOMPARE(g->columnOf(names[i]), i);
        QCOMPARE(g->horizontalHeaderItem(i)->text(), headers[i]);
        QCOMPARE(g->columnWeight(i), weights[i]);
        QCOMPARE(g->isColumnSortable(i), !unsortable.contains(i));
    }
    // Compared as two booleans, so the check works both ways: a grid that is not read-only must
    // have at least one edit trigger.
    QCOMPARE(g->editTriggers() == QAbstractItemView::NoEditTriggers, readOnly);
    // QFont::family() returns the family that was asked for, not the one matched, so the font need
    // not be installed.
    QCOMPARE(g->horizontalHeader()->font().family(), headerFamily);
    QCOMPARE(g->horizontalHeader()->font().pointSizeF(), 9.0);
    QCOMPARE(g->verticalHeader()->defaultSectionSize(), 24);
    QVERIFY(!g->verticalHeader()->isHidden());
    // Relative to the grid's parent, the tab page, and the same for all the grids.
    QCOMPARE(g->geometry(), QRect(5, 11, 585, 417));

    // Rows are shown in the order they were added; a click on a sortable
    // header sorts them, one on an unsortable header leaves them alone.
    g->setRowCount(2);
    for (int col = 0; col < g->columnCount(); ++col) {
        g->setItem(0, col, new QTableWidgetItem("b"));
        g->setItem(1, col, new QTableWidgetItem("a"));
    }
    c->show();
    // Only the current page is visible, so the grid's own page must be in front before its header
    // can be clicked.
    c->tabControl->setCurrentWidget(g->parentWidget());
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    // An earlier click may have swapped the rows. After a sort by column 0, row 0 holds "a" in the
    // next column too, and the check there would pass without any sorting; the reset puts "b" back
    // on top.
    for (int col = 0; col < g->columnCount(); ++col) {
        g->item(0, col)->setText("b");
        g->item(1, col)->setText("a");
        const QRect header = QRect(g->horizontalHeader()->sectionViewportPosition(col), 0,
                                   g->horizontalHeader()->sectionSize(col), g->horizontalHeader()->height());
        // The header is a scroll area, so the click goes to its viewport; the centre of the
        // section keeps clear of the resize handles at its edges.
        QTest::mouseClick(g->horizontalHeader()->viewport(), Qt::LeftButton, {}, header.center());
        QCOMPARE(g->item(0, col)->text(), QString(unsortable.contains(col) ? "b" : "a"));
    }
    // Cells are centred whatever alignment their item carries.
    QStyleOptionViewItem option;
    option.initFrom(g);
    auto *delegate = qobject_cast<XeloForm::CenteredDelegate *>(g->itemDelegate());
    QVERIFY(delegate);
    // The item asks for the top left corner, so a centred result can only come from the delegate.
    g->item(0, 0)->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
    delegate->initStyleOption(&option, g->model()->index(0, 0));
    QCOMPARE(option.displayAlignment, Qt::Alignment(Qt::AlignCenter));
}

void TestForm1Layout::columnsShareWidthByWeight()
{
    WorkDir dir;
    Console c;
    c->show();
    c->tabControl->setCurrentWidget(c->phyTab);
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    XeloGrid *g = c->phyGrid;
    // The viewport leaves out the frame, the row numbers and any vertical scroll bar, so this is
    // the width the columns really have to share.
    const int width = g->viewport()->width();
    int sum = 0;
    for (int i = 0; i < g->columnCount(); ++i) {
        // 445 is the sum of the PHY weights. With a width of 534, for example, a column of weight
        // 71 should get 534 * 71 / 445 = 85.2, so 85 or 86 pass.
        const double expected = double(width) * g->columnWeight(i) / 445.0;
        QVERIFY2(qAbs(g->columnWidth(i) - expected) <= 1.0, qPrintable(QString::number(i)));
        sum += g->columnWidth(i);
    }
    // Rounding down is not enough: at 534 the columns would get 60 + 5 * 85 + 48 = 533, and the
    // pixel left over must go to one of them.
    QCOMPARE(sum, width);
    const int eqWidth = c->allGrid->viewport()->width();
    c->tabControl->setCurrentWidget(c->allTab);
    // Four equal weights make a quarter each; the check is retried because the layout may only
    // settle once events have run.
    QTRY_VERIFY(qAbs(c->allGrid->columnWidth(0) - eqWidth / 4) <= 1);

    // Rows that need a vertical scroll bar narrow the viewport; the columns follow.
    g->setRowCount(40);
    // 40 rows of 24 pixels need 960, far more than the grid's height of 417.
    c->tabControl->setCurrentWidget(c->phyTab);
    QTRY_VERIFY(g->viewport()->width() < width);
    sum = 0;
    for (int i = 0; i < g->columnCount(); ++i)
        sum += g->columnWidth(i);
    QCOMPARE(sum, g->viewport()->width());

    // A column the user widens keeps its width while the grid's stays.
    g->horizontalHeader()->resizeSection(1, 150);
    // The scroll bar is already there, so one more row leaves the viewport's width as it was and
    // gives no cause to share it out again.
    g->setRowCount(41);
    // Lets pending layout events run, so that a late re-share would show up in the next check.
    QTest::qWait(20);
    QCOMPARE(g->columnWidth(1), 150);
}

void TestForm1Layout::gridFilledWhileHiddenFits_data()
{
    QTest::addColumn<int>("rows");
    // 48 pixels of rows, which fit without a vertical scroll bar.
    QTest::newRow("a few rows") << 2;
    QTest::newRow("rows past the grid's height") << 40;
    // Three digits widen the row number header, which takes width from the viewport in addition to
    // the scroll bar.
    QTest::newRow("row numbers of three digits") << 120;
}

// The refresh fills the PHY grid while DEVICE is shown; once its page is
// shown the columns share the viewport's width exactly, without a scroll bar.
void TestForm1Layout::gridFilledWhileHiddenFits()
{
    QFETCH(int, rows);
    WorkDir dir;
    Console c;
    c->show();
    c->removePage(c->allTab);
    c->tabControl->setCurrentWidget(c->devTab);
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    XeloGrid *g = c->phyGrid;
    // The second round refills a grid that has been shown before and still has the column widths
    // of the first.
    for (int round = 0; round < 2; ++round) {
        g->setRowCount(0);
        for (int r = 0; r < rows; ++r) {
            g->insertRow(r);
            for (int col = 0; col < g->columnCount(); ++col)
                g->setItem(r, col, new QTableWidgetItem(QStringLiteral("0")));
        }
        // Makes sure that the filling really happened while the page was hidden, which is the case
        // under test.
        QVERIFY(!g->isVisible());
        c->tabControl->setCurrentWidget(c->phyTab);
        QVERIFY(g->isVisible());
        // A single pass without retries: the columns must fit as soon as the pending events are
        // handled.
        QCoreApplication::processEvents();
        int sum = 0;
        for (int col = 0; col < g->columnCount(); ++col)
            sum += g->columnWidth(col);
        QCOMPARE(sum, g->viewport()->width());
        QVERIFY(!g->horizontalScrollBar()->isVisible());
        // A hidden bar could still leave room to scroll; a maximum of 0 means that nothing sticks
        // out.
        QCOMPARE(g->horizontalScrollBar()->maximum(), 0);
        c->tabControl->setCurrentWidget(c->devTab);
    }
}

// The indicator stays on the column the rows are sorted by: a click on the
// unsortable "IP" neither sorts nor moves it.
void TestForm1Layout::sortIndicatorFollowsTheOrder()
{
    WorkDir dir;
    Console c;
    XeloGrid *g = c->allGrid;
    // Sorting by IP would give XE-C, XE-A, XE-B, an order that neither check after a click on
    // "colIp" expects, so an unwanted sort cannot go unnoticed.
    const QList<QStringList> rows = {{"127.0.0.3", "XE-B", "SN-2"}, {"127.0.0.1", "XE-C", "SN-1"},
                                     {"127.0.0.2", "XE-A", "SN-3"}};
    g->setRowCount(int(rows.size()));
    // The fourth column gets no items; column() dereferences them, so it may only be asked for the
    // first three.
    for (int r = 0; r < rows.size(); ++r)
        for (int col = 0; col < 3; ++col)
            g->setItem(r, col, new QTableWidgetItem(rows[r][col]));
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    QHeaderView *h = g->horizontalHeader();
    const auto clickHeader = [&](const QString &name) {
        const int col = g->columnOf(name);
        const QRect r(h->sectionViewportPosition(col), 0, h->sectionSize(col), h->height());
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, r.center());
    };
    const auto column = [&](int col) {
        QStringList out;
        for (int r = 0; r < g->rowCount(); ++r)
            out << g->item(r, col)->text();
        return out;
    };
    const int model = g->columnOf("colModel");

    // No indicator before the first sort, and the click on "colIp" must not bring one up.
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

    // The second click on "colModel" reverses the order although "colIp" was clicked in between,
    // so that click did not disturb the sort state either.
    clickHeader("colModel");
    QCOMPARE(column(1), (QStringList{"XE-C", "XE-B", "XE-A"}));
    QCOMPARE(h->sortIndicatorSection(), model);
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);

    clickHeader("colSn");
    QCOMPARE(column(2), (QStringList{"SN-1", "SN-2", "SN-3"}));
    QCOMPARE(h->sortIndicatorSection(), g->columnOf("colSn"));
    // A newly chosen column starts ascending and does not take over the descending order of the
    // one before.
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);
}

void TestForm1Layout::onlyBarsStretch()
{
    WorkDir dir;
    Console c;
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    // Taken before the resize, to be compared afterwards.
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
    // The strip ends flush with the window: 508 + 22 = 530.
    QCOMPARE(c->statusStrip1->geometry(), QRect(0, 508, 819, 22));

    c->resize(1100, 700);
    // The new size reaches the bars through the layout, possibly only after events have run, hence
    // the retries.
    QTRY_COMPARE(c->menuStrip1->width(), 1100);
    QTRY_COMPARE(c->statusStrip1->width(), 1100);
    // QRect::bottom() is top + height - 1, so 699 is the last pixel row of a window 700 high.
    QCOMPARE(c->statusStrip1->geometry().bottom(), 699);
    QCOMPARE(c->ipListTree->geometry(), tree);
    QCOMPARE(c->tabControl->geometry(), tabs);
    QCOMPARE(c->flowLayoutPanel1->geometry(), panel);
}

void TestForm1Layout::focusOrder()
{
    WorkDir dir;
    // Written before the console is built, so that the window starts with an address in its list.
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    Console c;
    c->show();
    // QApplication::focusWidget() is null as long as no window of the application is active.
    c->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    // The window opens with the tree focused, and nothing selected in it.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(c->ipListTree));
    QVERIFY(!c->ipListTree->currentItem());
    // Tab: tree, tab control (its bar, then the shown page's grid), Rescan, and round.
    QStringList stops;
    // Five presses for four stops: the last one shows that the order wraps from the tree back to
    // the tab control.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *f = QApplication::focusWidget();
        // The tab bar is a child that QTabWidget creates itself, so it is reported under the name
        // of its tab control; lost focus gives an empty string, which fails the comparison.
        stops << (f == c->tabControl->tabBar() ? QStringLiteral("tabControl") : f ? f->objectName() : QString());
    }
    QCOMPARE(stops, (QStringList{"tabControl", "allGrid", "btnRescan", "ipListTree", "tabControl"}));
    // Tabbing through the tree moves the focus but must not select a node.
    QVERIFY(!c->ipListTree->currentItem());
}

void TestForm1Layout::longModelIsElided()
{
    WorkDir dir;
    Console c;
    c->labModel2->setText("XE-9000 Enclosure Controller Model With A Long Name");
    // Read after the long text was set: the label keeps its size and does not grow with its
    // content.
    QCOMPARE(c->labModel2->size(), QSize(109, 16));
    const QString shown = c->labModel2->displayedText();
    // U+2026 is the single ellipsis character, not three dots.
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    // text() still returns the full model name; only the displayed text is cut.
    QVERIFY(shown.size() < c->labModel2->text().size());
    // A text that fits must appear whole again, with nothing left of the earlier cut.
    c->labModel2->setText("XE-24");
    QCOMPARE(c->labModel2->displayedText(), QStringLiteral("XE-24"));
}

// Supplies main() with the application object that widgets need; the moc file is included below
// because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestForm1Layout)
#include "tst_form1layout.moc"
