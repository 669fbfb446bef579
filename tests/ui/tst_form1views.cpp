// The main window's tree (form1_views.cpp): a selection only on the
// operator's move, and the before and after events in order.
#include "uitestsupport.h"

#include <QSignalSpy>
#include <QTest>

// Checks that the address tree has a current node only after a click or key press. Signal spies
// and recorded strings show what the tree raises, and in which order, while the tests move the
// focus, click, press a key and reload the list through loadIpList().
class TestForm1Views final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void init() { resetProcessState(); }

    void treeSelectsNothingByItself();
    void treeRaisesBeforeThenAfter();
};

void TestForm1Views::treeSelectsNothingByItself()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    Console c;
    // Connected before show(), so a selection made while the window opens is counted too.
    QSignalSpy after(c->ipListTree, &XeloForm::NodeTree::afterSelect);
    c->show();
    c->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    // Qt's item views pick a current item by themselves when they first get the focus by something
    // other than the mouse. Both the Tab and the window activation route are tried.
    c->ipListTree->setFocus(Qt::TabFocusReason);
    c->tabControl->setFocus(Qt::TabFocusReason);
    c->ipListTree->setFocus(Qt::ActiveWindowFocusReason);
    QCoreApplication::processEvents();
    QVERIFY(!c->ipListTree->currentItem());
    QCOMPARE(after.count(), 0);
    c->loadIpList();
    QVERIFY(!c->ipListTree->currentItem());
    QCOMPARE(after.count(), 0);
}

void TestForm1Views::treeRaisesBeforeThenAfter()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2,127.0.0.3"));
    Console c;
    XeloForm::NodeTree *tree = c->ipListTree;
    QStringList events;
    connect(tree, &XeloForm::NodeTree::beforeSelect, this, [&](QTreeWidgetItem *next) {
        // Read inside the handler: beforeSelect must arrive while the old node, or none, is still
        // current.
        QTreeWidgetItem *cur = tree->currentItem();
        events << "before " + next->text(0) + " current " + (cur ? cur->text(0) : "none");
    });
    connect(tree, &XeloForm::NodeTree::afterSelect, this, [&](QTreeWidgetItem *node) {
        events << "after " + node->text(0);
    });
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    // The Down key moves to the next visible row, so the root has to be open for it to reach the
    // first address.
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

QTEST_MAIN(TestForm1Views)
#include "tst_form1views.moc"
