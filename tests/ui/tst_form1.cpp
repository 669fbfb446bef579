// The main window's own steps (form1.cpp): the load and close steps, the
// address list edited through the real menu and dialog, the boxes, the
// monitor tick, the CLI password and About.
#include "uitestsupport.h"

#include "addipform.h"
#include "clipasswordform.h"
#include "debugcapture.h"

#include "config/guiconf.h"
#include "platform/version.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <condition_variable>
#include <mutex>

using XeloForm::BoxRequest;
using XeloForm::Form1;

namespace {

// A complete file as the load tests use it, with byte order mark and CRLF line ends. The closing
// SETTING tag must occur only once, because optionWrittenWhenToggled inserts its own element by
// replacing that tag.
const QByteArray kConfig = QByteArray("\xEF\xBB\xBF") +
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n"
    "<SETTING>\r\n<SNMP>\r\n<ENABLED_SNMP>true</ENABLED_SNMP>\r\n"
    "<SNMP_RECEIVER_IP>127.0.0.9</SNMP_RECEIVER_IP>\r\n</SNMP>\r\n"
    "<MAIL>\r\n<ENABLED_MAIL>true</ENABLED_MAIL>\r\n<SMTP_IP>127.0.0.25</SMTP_IP>\r\n"
    "<SMTP_PORT>2525</SMTP_PORT>\r\n</MAIL>\r\n</SETTING>";

// The same file broken off after SMTP_IP.
QByteArray brokenConfig()
{
    // The 10 is the length of the closing SMTP_IP tag, so the cut falls right behind it. The
    // address is then complete, while the tag that follows breaks off in the middle of its name
    // and the XML ends in an error.
    return kConfig.left(kConfig.indexOf("</SMTP_IP>") + 10) + "\r\n<SMTP_PO";
}

// Counts only lines that begin with the prefix. That keeps the two failures in load() apart: a
// line starting with "Form1_OnLoad Error MSG:" does not count as one starting with "Error MSG:".
int countOf(const QStringList &lines, const QString &prefix)
{
    int n = 0;
    for (const QString &l : lines)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

// Looks only at the direct children of the first root and returns the first match, so of two equal
// addresses it gives the upper one. An empty text matches a child with empty text; without a root
// or a match the result is nullptr.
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
    // The tree's signals are blocked until the function returns. What a test later finds on the
    // tabs then comes from the deletion and not from the selection.
    const QSignalBlocker block(w.ipListTree);
    w.ipListTree->setCurrentItem(node);
}

} // namespace

// Most tests follow one pattern: a WorkDir first, then the files the start should find, then a
// Console, which loads them while it is being made. The boxes go to a recording presenter, the log
// to DebugCapture, and settings are read and set through GUIConf objects that share one state in
// the process. The order matters, since a file or a capture that comes after the Console misses
// the load.
class TestForm1 final : public QObject
{
    Q_OBJECT

private slots:
    // The tests close the main window and go on working. By default Qt would take the closing of
    // the last window as a request to quit the application.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    // QTest calls this before each test function and each data row. The settings live in the
    // process and not in the window, so without the reset one test's values would reach the next.
    void init() { resetProcessState(); }

    void load_data();
    void load();
    void startLeavesTheOperatorsFilesAlone();
    void closeWritesConfiguration();
    void alertOncePerEnclosureSetting();

    void addThroughDialog_data();
    void addThroughDialog();
    void addFailureKeepsDialogOpen();
    void deleteThroughMenu_data();
    void deleteThroughMenu();
    void deleteOfEmptyFileFails();
    void realBoxes_data();
    void realBoxes();

    void monitorTickWritesConfiguration();
    void engineIdOfTheCycleIsWrittenAtOnce();
    void optionWrittenWhenToggled();
    void uncleanFileIsCopiedAndTheOperatorTold();
    void monitorTickRefusedWhileBusy();

    void cliPasswordAtLoad_data();
    void cliPasswordAtLoad();
    void cliPasswordDialog();
    void cliPasswordWithoutStore();

    void aboutShowsTheVersion();
};

// Copies and backups beside the two files, named like them and an hour old,
// are the operator's: the start removes nothing.
void TestForm1::startLeavesTheOperatorsFilesAlone()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    // Every name begins with the full name of the list or of the configuration, so a removal by a
    // pattern such as "IPList.txt.*" would be noticed.
    const QStringList names = {"IPList.txt.backup", "IPList.txt.Old001", "IPList.txt.2026ab",
                               "xeloguiconf.xml.bak123", "xeloguiconf.xml.saved1", "xeloguiconf.xml.ORIGIN"};
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString &n : names) {
        // The content is the file's own name, so the check at the end would also notice files that
        // were swapped or overwritten.
        QVERIFY(writeFile(n, n.toUtf8()));
        QFile f(n);
        // setFileTime works only on an open file. The time is set back so that a clean-up which
        // spares fresh files would be caught too.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(hourAgo, QFileDevice::FileModificationTime));
    }
    {
        // The inner block ends the window before the files are compared, so its teardown is
        // covered as well as its start.
        DebugCapture log;
        Console c;
    }
    for (const QString &n : names)
        QCOMPARE(readFile(n), n.toUtf8());
}

void TestForm1::load_data()
{
    QTest::addColumn<QByteArray>("ipList");  // null: no file
    QTest::addColumn<QByteArray>("config");  // null: no file
    QTest::addColumn<QStringList>("children");
    QTest::addColumn<int>("listFailures");   // "Error MSG:" lines
    QTest::addColumn<int>("confFailures");   // "Form1_OnLoad Error MSG:" lines
    QTest::addColumn<QString>("smtpIp");     // null: unset
    QTest::addColumn<QString>("smtpPort");

    // A missing list gives one failure line, a missing configuration none.
    QTest::newRow("no files") << QByteArray() << QByteArray() << QStringList() << 1 << 0 << QString() << QString();
    QTest::newRow("two addresses") << QByteArray("127.0.0.2,127.0.0.3") << QByteArray()
                                   << QStringList{"127.0.0.2", "127.0.0.3"} << 0 << 0 << QString() << QString();
    // Only commas separate, and a piece is dropped only if it is empty before trimming. The six
    // pieces here are the byte order mark, two addresses, an empty one, two blanks and an empty
    // one. Both empty pieces go; the mark and the blanks count as text and end up as children with
    // empty text, first and last.
    QTest::newRow("trimmed, empty pieces skipped, blank piece kept")
        << QByteArray("\xEF\xBB\xBF,127.0.0.2, 127.0.0.3 ,,  ,") << QByteArray()
        << QStringList{"", "127.0.0.2", "127.0.0.3", ""} << 0 << 0 << QString() << QString();
    // Line breaks are removed and do not separate. The first two addresses have no comma between
    // them and become one child; the third has one and stands alone.
    QTest::newRow("lines joined") << QByteArray("127.0.0.2\r\n127.0.0.3,\n127.0.0.4\n") << QByteArray()
                                  << QStringList{"127.0.0.2127.0.0.3", "127.0.0.4"} << 0 << 0 << QString()
                                  << QString();
    // QByteArray("") is empty but not null, so load() does write a file. An empty list is read
    // without a failure line, unlike a missing one.
    QTest::newRow("empty file") << QByteArray("") << QByteArray() << QStringList() << 0 << 0 << QString()
                                << QString();
    QTest::newRow("configuration") << QByteArray("127.0.0.2") << kConfig << QStringList{"127.0.0.2"} << 0 << 0
                                   << "127.0.0.25" << "2525";
    // What stood before the break is kept: the SMTP address is set, the port stays null, and one
    // failure line is logged.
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
    // The test is for null and not for empty, because the "empty file" row needs a file without
    // content.
    if (!ipList.isNull())
        QVERIFY(writeFile("IPList.txt", ipList));
    if (!config.isNull())
        QVERIFY(writeFile("xeloguiconf.xml", config));
    // The capture has to begin before the Console, which writes the load's lines while it is being
    // made.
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
    const Xelo::GUIConf conf;
    QCOMPARE(conf.smtpIp(), smtpIp);
    QCOMPARE(conf.smtpPort(), smtpPort);
    // QString compares a null and an empty string as equal, so the two comparisons above would
    // miss an unset value that was read as empty.
    QCOMPARE(conf.smtpIp().isNull(), smtpIp.isNull());
    // Load failures go to the log only; no box may stop the start.
    QCOMPARE(c.boxes->boxes.size(), size_t(0));
}

// The option's element is written only while it is on, read back at load,
// and with the option off the file is byte for byte the usual one.
void TestForm1::alertOncePerEnclosureSetting()
{
    WorkDir dir;
    QVERIFY(writeFile("xeloguiconf.xml", kConfig));
    QByteArray usual;
    {
        Console c;
        QVERIFY(!c->alertOncePerEnclosureToolStripMenuItem->isChecked());
        // Closing writes the file but does not destroy the window, so the same Console can be
        // changed and closed again below.
        QVERIFY(c->close());
        // The reference is what the window itself writes and not kConfig, because the written file
        // has elements that kConfig lacks, such as VOLTAGE_FAIL_SENT.
        usual = readFile("xeloguiconf.xml");
        QVERIFY(!usual.contains("ALERT_ONCE_PER_ENCLOSURE"));
        c->alertOncePerEnclosureToolStripMenuItem->trigger();
        QVERIFY(c->close());
        const QByteArray on = readFile("xeloguiconf.xml");
        // The position is part of the rule: the element is the last one in EVENT, directly after
        // VOLTAGE_FAIL_SENT.
        QVERIFY2(on.endsWith("</VOLTAGE_FAIL_SENT>\r\n<ALERT_ONCE_PER_ENCLOSURE>true</ALERT_ONCE_PER_ENCLOSURE>\r\n"
                             "</EVENT>\r\n</SETTING>"),
                 on.right(120).constData());
        // With its one line taken out, the file must equal the usual one in every byte. The copy
        // is needed because replace changes the array it is called on.
        QCOMPARE(QByteArray(on).replace("<ALERT_ONCE_PER_ENCLOSURE>true</ALERT_ONCE_PER_ENCLOSURE>\r\n", ""), usual);
    }
    // Clears the values in memory, so the second Console can know the option only from the file.
    resetProcessState();
    Console c;
    QVERIFY(c->alertOncePerEnclosureToolStripMenuItem->isChecked());
    QCOMPARE(Xelo::GUIConf().alertOncePerEnclosure(), QStringLiteral("true"));
    c->alertOncePerEnclosureToolStripMenuItem->trigger();
    QVERIFY(c->close());
    // Switching off removes the element again; it is not written as false.
    QCOMPARE(readFile("xeloguiconf.xml"), usual);
}

void TestForm1::closeWritesConfiguration()
{
    WorkDir dir;
    QVERIFY(writeFile("xeloguiconf.xml", kConfig));
    // The pointer is shared, so the test and the window work on the same store object.
    auto store = std::make_shared<XeloForm::MemoryCredentialStore>();
    store->stored = QStringLiteral("pw-Secret-17");
    Console c([&](XeloForm::Form1Options &o) { o.credentials = store; });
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
    // The password was in the settings at this point, as checked above, yet it must not reach the
    // file.
    QVERIFY(!first.contains("pw-Secret-17"));

    // Every close writes, with the store as it stands.
    c->show();
    // A temporary GUIConf is enough to change a setting, because its value outlives the object;
    // the close below has to pick it up.
    Xelo::GUIConf().setSmtpIp("127.0.0.26");
    QVERIFY(c->close());
    QVERIFY(readFile("xeloguiconf.xml").contains("<SMTP_IP>127.0.0.26</SMTP_IP>"));
}

void TestForm1::addThroughDialog_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("children");

    QTest::newRow("to one address") << QByteArray("127.0.0.2") << "127.0.0.3" << QByteArray("127.0.0.2,127.0.0.3")
                                    << QStringList{"127.0.0.2", "127.0.0.3"};
    // The address is appended behind what is there. The line break stays in the file, and reading
    // drops it, so the tree shows two ordinary addresses.
    QTest::newRow("after a line break") << QByteArray("127.0.0.2\n") << "127.0.0.3"
                                        << QByteArray("127.0.0.2\n,127.0.0.3")
                                        << QStringList{"127.0.0.2", "127.0.0.3"};
    // The separating comma is written only when something stands before it; a missing and an empty
    // file both start with the bare address.
    QTest::newRow("missing file") << QByteArray() << "127.0.0.3" << QByteArray("127.0.0.3")
                                  << QStringList{"127.0.0.3"};
    QTest::newRow("empty file") << QByteArray("") << "127.0.0.3" << QByteArray("127.0.0.3")
                                << QStringList{"127.0.0.3"};
    // Blanks are kept in the file and trimmed only for the tree.
    QTest::newRow("kept as typed") << QByteArray("127.0.0.2") << " 127.0.0.3 "
                                   << QByteArray("127.0.0.2, 127.0.0.3 ") << QStringList{"127.0.0.2", "127.0.0.3"};
    // Nothing checks the typed text. An empty one adds just the comma, and the empty piece behind
    // it is skipped on reading, so the tree does not grow.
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
    // Started after the load, which has already logged its own failure for a missing file. A
    // failure line found here therefore comes from adding.
    DebugCapture log;

    QString title, label;
    QString focused;
    QSize size;
    bool resizable = false;
    QStringList focusChain;
    bool openAfterAdd = true;
    // The menu action does not return while the dialog is open, so the second function works on it
    // in the meantime. It only collects values: a failing QCOMPARE inside it would leave that
    // function and not the test, so the checks follow after the dialog has closed.
    const bool ran = withModal<XeloForm::AddIPForm>(
        [&] { c->addIPToolStripMenuItem->trigger(); },
        [&](XeloForm::AddIPForm *d) {
            title = d->windowTitle();
            label = d->label1->text();
            focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
            size = d->size();
            // A dialog of fixed size has equal minimum and maximum sizes.
            resizable = d->minimumSize() != d->maximumSize();
            // Walks the tab order from the text box and skips widgets that Tab does not reach,
            // such as labels. Four names are taken for three stops, so the fourth shows that the
            // chain leads back to the text box.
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
    // A missing file is reported when it cannot be read, but the address is added all the same, so
    // no line about a failed addition may appear.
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
    // The window has already loaded its one address, so the tree and the file system differ from
    // here on.
    QVERIFY(QDir().mkdir("IPList.txt"));
    DebugCapture log;
    // Both flags start with the opposite of what is expected, so the checks cannot pass if the
    // dialog was not handled.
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
    // After a failed addition the list is not loaded again, which is why the tree below still
    // holds the old address.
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

    // The seven pages in their order at the start. Rows without a deletion expect all of them to
    // remain; a completed deletion leaves allTab alone.
    const QStringList all{"allTab", "devTab", "phyTab", "tempTab", "fanTab", "powerTab", "voltageTab"};
    // Deleting writes the list anew from the pieces that remain, so the double comma and the comma
    // at the end disappear along with the chosen address.
    QTest::newRow("empty entries go too")
        << QByteArray("127.0.0.2,,127.0.0.3,127.0.0.4,") << "127.0.0.3" << true << true
        << QByteArray("127.0.0.2,127.0.0.4") << QStringList{"127.0.0.2", "127.0.0.4"} << QStringList{"allTab"} << false;
    // Deletion goes by text and not by position: the first and the third piece are equal, so both
    // go though only one was selected.
    QTest::newRow("duplicates go together") << QByteArray("127.0.0.2,127.0.0.3,127.0.0.2") << "127.0.0.2" << true
                                            << true << QByteArray("127.0.0.3") << QStringList{"127.0.0.3"}
                                            << QStringList{"allTab"} << false;
    QTest::newRow("stored with a space") << QByteArray("127.0.0.2, 127.0.0.3") << "127.0.0.3" << true << true
                                         << QByteArray("127.0.0.2") << QStringList{"127.0.0.2"}
                                         << QStringList{"allTab"} << false;
    // The line break in the file is lost too, even though it belongs to an address that stays.
    QTest::newRow("two lines") << QByteArray("127.0.0.2,\n127.0.0.3,127.0.0.4") << "127.0.0.4" << true << true
                               << QByteArray("127.0.0.2,127.0.0.3") << QStringList{"127.0.0.2", "127.0.0.3"}
                               << QStringList{"allTab"} << false;
    // The file is left with no content and is not removed.
    QTest::newRow("only address") << QByteArray("127.0.0.2") << "127.0.0.2" << true << true << QByteArray("")
                                  << QStringList() << QStringList{"allTab"} << false;
    QTest::newRow("from the detail pages")
        << QByteArray("127.0.0.2,127.0.0.3") << "127.0.0.3" << true << true << QByteArray("127.0.0.2")
        << QStringList{"127.0.0.2"} << QStringList{"allTab"} << true;
    QTest::newRow("answer no") << QByteArray("127.0.0.2,127.0.0.3") << "127.0.0.3" << false << true
                               << QByteArray("127.0.0.2,127.0.0.3") << QStringList{"127.0.0.2", "127.0.0.3"} << all << false;
    // The answer would be yes, but for the root no question is asked and nothing changes. The next
    // two rows expect the same.
    QTest::newRow("root") << QByteArray("127.0.0.2") << "ALL" << true << false << QByteArray("127.0.0.2")
                          << QStringList{"127.0.0.2"} << all << false;
    // An empty text that is not null selects the child with empty text, while the null string in
    // the next row selects nothing.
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
    // Leaves the six detail pages, so the deletion has to bring allTab back and not merely keep
    // it.
    if (detailPages)
        c->removePage(c->allTab);
    c.boxes->answerYes = answerYes;
    if (select == "ALL")
        selectQuietly(*c.window, c->ipListTree->topLevelItem(0));
    else if (!select.isNull())
        selectQuietly(*c.window, childNamed(*c.window, select));
    // Guards the set-up: a name that childNamed did not find would leave nothing current, and rows
    // that expect no deletion would pass for the wrong reason.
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
    // After a deletion the page for all enclosures is the current one and stands at index 0.
    if (asked && answerYes) {
        QCOMPARE(c->tabControl->currentWidget(), c->allTab);
        QCOMPARE(c->tabControl->tabText(0), QStringLiteral("ALL"));
    }
    // The list is loaded again only after a deletion; a refused or unasked one leaves the log
    // without this line.
    QCOMPARE(log.contains("IP list loading..."), asked && answerYes);
    if (asked && answerYes)
        QVERIFY(log.lines().contains(QString::fromUtf8(after)));
}

void TestForm1::deleteOfEmptyFileFails()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    Console c;
    selectQuietly(*c.window, childNamed(*c.window, "127.0.0.2"));
    // The file is emptied behind the window's back: the tree still shows the selected address, but
    // the list no longer has it.
    QVERIFY(writeFile("IPList.txt", ""));
    DebugCapture log;
    c->DelIP();
    // The one box is the question. The failure that follows goes to the log and shows no second
    // box.
    QCOMPARE(c.boxes->boxes.size(), size_t(1));
    QVERIFY(log.text().startsWith("Delete IP failure! Error MSG:"));
    QVERIFY2(!log.text().contains('\n'), qPrintable(log.text())); // written without a line end
    QCOMPARE(readFile("IPList.txt"), QByteArray(""));
    QCOMPARE(treeChildren(*c.window), QStringList{"127.0.0.2"});
    // A failed deletion leaves the tabs as they were, all seven.
    QCOMPARE(c->tabControl->count(), 7);
}

void TestForm1::realBoxes_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("title");
    // Icon and buttons travel as int, so their Qt types need no registration and button flags can
    // be combined in one number.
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

    // Here the presenter that shows real message boxes is used, in place of the recording one that
    // the other tests get from the Console.
    XeloForm::QtBoxPresenter boxes;
    const QString text = QStringLiteral("Delete IP 127.0.0.2");
    QString shownTitle, shownText;
    int shownIcon = -1, shownButtons = -1;
    // Filled while the box is open and compared after it has closed, so they serve only to tell
    // whether both are the same button.
    QAbstractButton *def = nullptr, *yes = nullptr;
    bool answer = false;
    QVERIFY(withModal<QMessageBox>(
        [&] { answer = showBox(boxes, call, text, title); },
        [&](QMessageBox *m) {
            shownTitle = m->windowTitle();
            shownText = m->text();
            shownIcon = int(m->icon());
            shownButtons = int(m->standardButtons());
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
    // The question is the only box whose result counts: Yes must be the default button, and the
    // Return key pressed above must come back as true.
    if (call == "question") {
        QVERIFY(yes);
        QCOMPARE(def, yes);
        QVERIFY(answer);
    }
}

void TestForm1::monitorTickWritesConfiguration()
{
    WorkDir dir;
    Console c;
    // Making the window does not create the file, so its appearance below is the work of the tick.
    QVERIFY(!QFile::exists("xeloguiconf.xml"));
    Xelo::GUIConf().setSmtpIp("127.0.0.27");
    DebugCapture log;
    // A new interval does not start a stopped QTimer, so the test also relies on the window having
    // started it. At 1 ms the tick comes almost at once.
    c->MonTimer->setInterval(1);
    QTRY_VERIFY(QFile::exists("xeloguiconf.xml"));
    // Stopped as soon as the file is there, to keep further ticks from starting more cycles.
    c->MonTimer->stop();
    QVERIFY(readFile("xeloguiconf.xml").contains("<SMTP_IP>127.0.0.27</SMTP_IP>"));
    // Without an address list the cycle ends at once with its failure line.
    QTRY_VERIFY(log.contains("Monitor error message:"));
    // The worker must have finished before the window goes away at the end of the test.
    QTRY_VERIFY(!c->parts().MonBG.isBusy());
}

// The first SNMPv3 cycle makes the engine ID on the monitor thread; the file
// holds it without waiting for the next tick or the close.
void TestForm1::engineIdOfTheCycleIsWrittenAtOnce()
{
    WorkDir dir;
    QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
    // Version 3 and a user are set but no engine ID, so the cycle has to make one.
    QVERIFY(writeFile("xeloguiconf.xml", "<SETTING><SNMP><SNMP_VERSION>3</SNMP_VERSION>"
                                         "<SNMP_USER>xelo-traps</SNMP_USER></SNMP></SETTING>"));
    Console c;
    // With the timer stopped, the tick called by hand below is the only one.
    c->MonTimer->stop();
    QVERIFY(Xelo::GUIConf().snmpEngineId().isNull());
    c->Monitor_Tick();
    // What the tick itself wrote goes: only a write after it can hold the ID.
    QVERIFY(QFile::remove("xeloguiconf.xml"));
    // Once the worker is idle the ID can be read from memory. The file is polled further down
    // because its write may need the event loop to run first.
    QTRY_VERIFY(!c->parts().MonBG.isBusy());
    const QString id = Xelo::GUIConf().snmpEngineId();
    QVERIFY(!id.isEmpty());
    QTRY_VERIFY(readFile("xeloguiconf.xml").contains("<SNMP_ENGINE_ID>" + id.toLatin1() + "</SNMP_ENGINE_ID>"));
}

// "Alert once per enclosure" reaches the file when it is chosen; the load
// that shows the stored choice writes nothing.
void TestForm1::optionWrittenWhenToggled()
{
    WorkDir dir;
    // Puts the option into the file without line breaks, a form the window does not write itself.
    // If the load wrote anything, the comparison with these bytes below would fail.
    const QByteArray handWritten = QByteArray(kConfig).replace(
        "</SETTING>", "<EVENT><ALERT_ONCE_PER_ENCLOSURE>true</ALERT_ONCE_PER_ENCLOSURE></EVENT></SETTING>");
    QVERIFY(writeFile("xeloguiconf.xml", handWritten));
    Console c;
    c->MonTimer->stop();
    QVERIFY(c->alertOncePerEnclosureToolStripMenuItem->isChecked());
    QCOMPARE(readFile("xeloguiconf.xml"), handWritten);
    // Triggered and compared at once, with no tick and no close between, so the write can come
    // only from the toggle.
    c->alertOncePerEnclosureToolStripMenuItem->trigger();
    const QByteArray off = readFile("xeloguiconf.xml");
    QVERIFY2(off.startsWith("\xEF\xBB\xBF<?xml") && !off.contains("ALERT_ONCE_PER_ENCLOSURE"), off.constData());
    c->alertOncePerEnclosureToolStripMenuItem->trigger();
    QVERIFY(readFile("xeloguiconf.xml").contains("<ALERT_ONCE_PER_ENCLOSURE>true</ALERT_ONCE_PER_ENCLOSURE>"));
}

// A file that did not read cleanly is kept beside the new one at the first
// write, and a box in the window names the copy, once.
void TestForm1::uncleanFileIsCopiedAndTheOperatorTold()
{
    WorkDir dir;
    // Takes the first name for a copy. The new copy must move on to the name with ".1" and leave
    // this one untouched.
    QVERIFY(writeFile("xeloguiconf.xml.unreadable", "an earlier copy"));
    QVERIFY(writeFile("xeloguiconf.xml", brokenConfig()));
    DebugCapture log;
    Console c;
    c->MonTimer->stop();
    c->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    // Reading the broken file shows no box and changes nothing on disk; copy and message wait for
    // the first write.
    QVERIFY(!c->findChild<QMessageBox *>("settingsCopyBox"));
    QCOMPARE(readFile("xeloguiconf.xml"), brokenConfig());

    c->Monitor_Tick();
    QCOMPARE(readFile("xeloguiconf.xml.unreadable.1"), brokenConfig());
    QCOMPARE(readFile("xeloguiconf.xml.unreadable"), QByteArray("an earlier copy"));
    // What was read before the fault is what the file now holds.
    QVERIFY(readFile("xeloguiconf.xml").contains("<SMTP_IP>127.0.0.25</SMTP_IP>\r\n<SMTP_PORT />"));
    QCOMPARE(log.lines().filter("xeloguiconf.xml.unreadable.1").size(), 1);
    auto *box = c->findChild<QMessageBox *>("settingsCopyBox");
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QVERIFY2(box->text().contains("xeloguiconf.xml.unreadable.1"), qPrintable(box->text()));
    // A modal box would block the window until somebody answers it; this one lets the work go on.
    QVERIFY(!box->isModal());
    // QPointer turns null when its object is deleted, so the wait below shows that the closed box
    // is destroyed and not just hidden.
    const QPointer<QMessageBox> watched(box);
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_VERIFY(!watched);

    // The second write finds a file the program wrote itself, so there is no new copy and no new
    // box.
    c->Monitor_Tick();
    QVERIFY(!c->findChild<QMessageBox *>("settingsCopyBox"));
    // The shorter name matches the line of any copy, so a count of one means that nothing was
    // logged beyond the first.
    QCOMPARE(log.lines().filter("xeloguiconf.xml.unreadable").size(), 1);
    QVERIFY(!QFile::exists("xeloguiconf.xml.unreadable.2"));
}

void TestForm1::monitorTickRefusedWhileBusy()
{
    WorkDir dir;
    Console c;
    c->MonTimer->stop();
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // Keeps the worker busy for as long as the test wants: the function sleeps until release is
    // true. The condition is checked again after each wake-up, so a spurious one does not end it
    // early.
    QVERIFY(c->parts().MonBG.runWorkerAsync([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
    }));
    DebugCapture log;
    // Release is set only after this call. The tick therefore has to return while the worker is
    // busy; if it waited for the worker, the test would hang here.
    c->Monitor_Tick();
    {
        // The flag is changed under the mutex. Otherwise the worker could check it, miss the
        // change and fall asleep just after the notification.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // The worker's function refers to the mutex, the condition and the flag on this stack, so it
    // has to end before they do.
    c->parts().MonBG.wait();
    const QStringList refusals = log.lines().filter("Monitor Error MSG:");
    QCOMPARE(refusals.size(), 1);
    // The line must give a reason after the prefix.
    QVERIFY(refusals.first().size() > QString("Monitor Error MSG:").size());
    // A refused cycle does not hold back the configuration; the tick writes it in any case.
    QVERIFY(QFile::exists("xeloguiconf.xml"));
}

void TestForm1::cliPasswordAtLoad_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("stored"); // null: nothing stored
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");

    QTest::newRow("stored") << true << "pw-Secret-17" << "pw-Secret-17" << QString();
    // An empty password that was stored counts as set: it is read as empty, not null, and no line
    // is logged.
    QTest::newRow("stored empty") << true << "" << "" << QString();
    QTest::newRow("not stored") << true << QString() << QString() << "CLI password not set in the credential store";
    // The store does hold a password here, but as it is not available the setting stays null and a
    // line says so.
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
    // Without this assignment the store is available but has no entry, which is a different case
    // from an entry with an empty text.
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
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QVERIFY(withModal<XeloForm::CliPasswordForm>([&] { c->cliPasswordToolStripMenuItem->trigger(); },
                                                 [&](XeloForm::CliPasswordForm *d) {
                                                     shownAtOpen = d->txtCliPassword->text();
                                                     echo = d->txtCliPassword->echoMode();
                                                     QTest::keyClicks(d->txtCliPassword, "pw-Typed-2");
                                                     // Something was typed before Cancel, so the checks
                                                     // below show that the text is discarded in the store
                                                     // and in the settings.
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
    QCOMPARE(store->stored.value_or(QString()), QStringLiteral("pw-New-3"));
    QCOMPARE(Xelo::GUIConf().cliPassword(), QStringLiteral("pw-New-3"));
    QCOMPARE(c.boxes->boxes.size(), size_t(0));

    QVERIFY(c->close());
    const QByteArray conf = readFile("xeloguiconf.xml");
    QVERIFY(!conf.isEmpty());
    // The old, the typed and the new password all begin with "pw-", so one search covers all
    // three, here in the file and below in the log.
    QVERIFY(!conf.contains("pw-"));
    QVERIFY(!log.contains("pw-"));
}

void TestForm1::cliPasswordWithoutStore()
{
    WorkDir dir;
    auto store = std::make_shared<XeloForm::MemoryCredentialStore>();
    // Only the availability is switched off, so the dialog opens as usual and saving is what
    // fails.
    store->available = false;
    Console c([&](XeloForm::Form1Options &o) { o.credentials = store; });
    DebugCapture log;
    QVERIFY(withModal<XeloForm::CliPasswordForm>([&] { c->cliPasswordToolStripMenuItem_Click(); },
                                                 [&](XeloForm::CliPasswordForm *d) {
                                                     QTest::keyClicks(d->txtCliPassword, "pw-Session-4");
                                                     QTest::mouseClick(d->btnOk, Qt::LeftButton);
                                                 }));
    // One warning tells the operator that nothing was stored; the text must not repeat the
    // password.
    QCOMPARE(c.boxes->boxes.size(), size_t(1));
    QCOMPARE(c.boxes->boxes.front().kind, BoxRequest::Kind::Warning);
    QVERIFY(c.boxes->boxes.front().text.contains("No credential store"));
    QVERIFY(!c.boxes->boxes.front().text.contains("pw-Session-4"));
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
    // The version has to fill the rest of the first line: the line break in the pattern rules out
    // anything after it.
    QVERIFY2(box.text.startsWith(QStringLiteral("Xelo GUI %1\n").arg(QLatin1String(Xelo::kVersion))),
             qPrintable(box.text));
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
