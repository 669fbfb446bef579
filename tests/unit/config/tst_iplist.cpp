/*
 * Runs IpList's read, add and remove calls on real list files and checks the bytes left on disk,
 * the error message and the debug output. Most tests are table-driven: prepare() writes the
 * starting file, one call runs, and listNow() reads back what it left. The failure tests bring
 * about a refused file type, an oversized file, a held lock, a read-only folder or a file size
 * limit, then check that the old list survived. The last test lets one thread read while another
 * edits.
 */
#include "config/iplist.h"

#include "configtestsupport.h"
#include "platform/regularfile.h"
#include "debugcapture.h"

#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace IpList = Xelo::IpList;
using namespace Qt::StringLiterals;

namespace {

// Far above what a refusal takes; a read blocked on a FIFO never returns.
constexpr int kBlockBoundMs = 5000;

// An empty QByteArray already means a list file of zero bytes, so absence needs a value of its
// own. It is compared by content, so no row can use this text as real file content.
const QByteArray kMissing = "<missing>"; // stands for "no file"

// A failing QVERIFY in here returns only from this helper: the failure is recorded, but the
// calling test carries on with its next line.
void prepare(const QByteArray &content)
{
    // Writes nothing for kMissing, so the test relies on init() having given it a folder without a
    // list.
    if (content != kMissing)
        QVERIFY(putFile(IpList::kFileName, content));
}

// What a text editor's "Unicode" save writes: a byte-order mark, then UTF-16.
QByteArray utf16(const QString &text, bool littleEndian)
{
    // Neither mark contains a zero byte, so building the array from a plain C string keeps both
    // bytes.
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    // A QChar is one UTF-16 code unit, so a character outside the basic plane would come out as
    // its two surrogates, as the encoding wants.
    for (const QChar c : text) {
        // For example U+00E4 splits into lo 0xE4 and hi 0x00 and is written E4 00 in little-endian
        // order, 00 E4 in big-endian. The zero bytes are appended as single chars, so they are not
        // taken for a string end.
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        out.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return out;
}

// The counterpart of prepare(): it maps an absent file back to kMissing, so one comparison covers
// both whether the file exists and what it holds.
QByteArray listNow()
{
    return QFile::exists(IpList::kFileName) ? fileContent(IpList::kFileName) : kMissing;
}

// Another opener holding the list's lock (the lock belongs to the open file
// description, so it collides with this process's own openers too).
class HeldLock final
{
public:
    // O_CREAT lets the lock be taken before any IpList call has created the file.
    HeldLock() : m_fd(::open(QFile::encodeName(IpList::kLockFileName).constData(), O_RDWR | O_CREAT, 0666))
    {
        // LOCK_NB turns a collision into held() == false, where a plain LOCK_EX would hang the
        // test.
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    // Closing the descriptor ends this open file description, and the lock goes with it, so no
    // separate unlock is needed.
    ~HeldLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time and release the lock while the other
    // object still reports it as held.
    Q_DISABLE_COPY_MOVE(HeldLock)
    bool held() const { return m_held; }

private:
    // Stays -1 when the open failed; m_held is then false and the destructor closes nothing.
    int m_fd;
    bool m_held = false;
};

} // namespace

// Qt Test calls init() before and cleanup() after every row, so no row sees the files of another.
// A slot ending in _data fills the table for the slot of the same name.
class TstIpList : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScopedWorkDir> m_work;

private slots:
    void init()
    {
        m_work = std::make_unique<ScopedWorkDir>();
        QVERIFY(m_work->isValid());
    }
    // Also runs after a failed row, so the old folder is gone before the next init() makes a new
    // one.
    void cleanup() { m_work.reset(); }

    void readsEntries_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<QStringList>("entries");

        const QString a = u"192.0.2.10"_s, b = u"192.0.2.11"_s;
        QTest::newRow("empty file") << QByteArray() << QStringList() << QStringList();
        // Line breaks are removed before splitting, and when nothing remains the result is no
        // entries, not one empty entry.
        QTest::newRow("only line breaks") << QByteArray("\r\n\n\r") << QStringList() << QStringList();
        QTest::newRow("byte-order mark only") << QByteArray("\xEF\xBB\xBF") << QStringList() << QStringList();
        QTest::newRow("byte-order mark skipped")
            << QByteArray("\xEF\xBB\xBF" "192.0.2.10") << QStringList{a} << QStringList{a};
        QTest::newRow("two entries") << QByteArray("192.0.2.10,192.0.2.11") << QStringList{a, b}
                                     << QStringList{a, b};
        QTest::newRow("trailing comma") << QByteArray("192.0.2.10,") << QStringList{a}
                                        << QStringList{a, QString()};
        QTest::newRow("leading comma") << QByteArray(",192.0.2.10") << QStringList{QString(), a}
                                       << QStringList{QString(), a};
        QTest::newRow("space after comma") << QByteArray("192.0.2.10, 192.0.2.11") << QStringList{a, b}
                                           << QStringList{a, u" 192.0.2.11"_s};
        QTest::newRow("blank entry gives an empty child")
            << QByteArray("192.0.2.10, \t,192.0.2.11") << QStringList{a, QString(), b}
            << QStringList{a, u" \t"_s, b};
        QTest::newRow("only blanks give one empty child") << QByteArray("  ") << QStringList{QString()}
                                                          << QStringList{u"  "_s};
        QTest::newRow("double comma") << QByteArray("192.0.2.10,,192.0.2.11") << QStringList{a, b}
                                      << QStringList{a, QString(), b};
        // A line break does not separate entries: without a comma the two addresses run together
        // as "192.0.2.10192.0.2.11".
        QTest::newRow("two lines join into one entry")
            << QByteArray("192.0.2.10\r\n192.0.2.11") << QStringList{a + b} << QStringList{a + b};
        QTest::newRow("two lines, comma at first line's end")
            << QByteArray("192.0.2.10,\n192.0.2.11\n") << QStringList{a, b} << QStringList{a, b};
        QTest::newRow("CR line ends") << QByteArray("192.0.2.10\r,192.0.2.11\r") << QStringList{a, b}
                                      << QStringList{a, b};
        QTest::newRow("duplicates") << QByteArray("192.0.2.10,192.0.2.10") << QStringList{a, a}
                                    << QStringList{a, a};
        for (const bool le : {true, false}) {
            const char *order = le ? "UTF-16 LE" : "UTF-16 BE";
            QTest::addRow("%s, two lines", order)
                << utf16(u"192.0.2.10,\r\n 192.0.2.11\r\n"_s, le) << QStringList{a, b}
                << QStringList{a, u" 192.0.2.11"_s};
            QTest::addRow("%s, non-ASCII name", order)
                << utf16(u"host-ä,192.0.2.11"_s, le) << QStringList{u"host-ä"_s, b}
                << QStringList{u"host-ä"_s, b};
            // The file is two bytes long here, yet it must count as an empty list.
            QTest::addRow("%s, mark only", order) << utf16(QString(), le) << QStringList() << QStringList();
        }
    }
    void readsEntries()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, children);
        QFETCH(QStringList, entries);
        prepare(content);
        QString message;
        const std::optional<QString> joined = IpList::readJoined(&message);
        // Has to come before the dereferences below, since a refused read leaves the optional
        // empty.
        QVERIFY2(joined, qPrintable(message));
        QCOMPARE(IpList::trimmedEntries(*joined), children);
        QCOMPARE(IpList::monitorEntries(*joined), entries);
    }

    void specialOrOversizedFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("messagePart");
        QTest::newRow("FIFO") << u"fifo"_s << u"IPList.txt is not a regular file."_s;
        QTest::newRow("link to /dev/zero") << u"device"_s << u"IPList.txt is not a regular file."_s;
        QTest::newRow("past the size bound") << u"huge"_s << u"IPList.txt is larger than 16777216 bytes."_s;
    }
    // Refused unread: no wait on a FIFO, no endless read, nothing appended.
    void specialOrOversizedFileIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, messagePart);
        QVERIFY(putSpecialFile(IpList::kFileName, kind, IpList::kMaxListBytes));
        DebugCapture debug;
        std::optional<QString> joined;
        // Both start at true so that a call which never stored its result fails the checks below.
        // An unset joined would look like a refusal, but then the comparison of readMessage fails.
        bool added = true;
        bool removed = true;
        QString readMessage, addMessage, removeMessage;
        // All three operations run under the time bound, because add and remove could block on the
        // FIFO just as a read could.
        QVERIFY(returnsWithin([&] { joined = IpList::readJoined(&readMessage); }, kBlockBoundMs, IpList::kFileName));
        QVERIFY(returnsWithin([&] { added = IpList::add(u"192.0.2.1"_s, &addMessage); }, kBlockBoundMs,
                              IpList::kFileName));
        QVERIFY(returnsWithin([&] { removed = IpList::remove(u"192.0.2.1"_s, &removeMessage); }, kBlockBoundMs,
                              IpList::kFileName));
        QVERIFY(!joined);
        QVERIFY(!added);
        QVERIFY(!removed);
        QCOMPARE(readMessage, messagePart);
        QCOMPARE(addMessage, messagePart);
        QCOMPARE(removeMessage, messagePart);
        const QFileInfo after(IpList::kFileName);
        // QFileInfo follows links, so the link to /dev/zero is no regular file, and neither is the
        // FIFO. An add or remove that had put a normal file in their place would show here.
        QCOMPARE(after.isFile(), kind == u"huge"_s);
        // The oversized file must keep its size; an add that appended before checking would have
        // made it longer.
        if (kind == u"huge"_s)
            QCOMPARE(after.size(), IpList::kMaxListBytes + 1);
        QCOMPARE(debug.text(), QString());
    }

    // The list's size bound, 16 MiB: a file of exactly that size is read,
    // one byte more is refused unread.
    void fileSizeBound_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("read");
        // Written out as numbers where sizeBound uses kMaxListBytes, so a changed constant makes
        // this test fail. Both sizes fit an int.
        QTest::newRow("16 MiB") << 16 * 1024 * 1024 << true;
        QTest::newRow("16 MiB and a byte") << 16 * 1024 * 1024 + 1 << false;
    }
    void fileSizeBound()
    {
        QFETCH(int, size);
        QFETCH(bool, read);
        const QByteArray entry = "192.0.2.1";
        // Nine bytes of address, then commas up to the size: 16777216 - 9 = 16777207 of them for
        // the first row.
        QVERIFY(putFile(IpList::kFileName, entry + QByteArray(size - entry.size(), ',')));
        QString message;
        const std::optional<QString> joined = IpList::readJoined(&message);
        QCOMPARE(joined.has_value(), read);
        if (read)
            QVERIFY(joined->startsWith(u"192.0.2.1"_s));
        else
            QCOMPARE(message, u"IPList.txt is larger than 16777216 bytes."_s);
    }

    void sizeBound_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("at the bound") << IpList::kMaxListBytes << true;
        QTest::newRow("one past it") << IpList::kMaxListBytes + 1 << false;
    }
    // A list of exactly the bound is one entry of that length; one byte more
    // is refused, and its first kMaxListBytes are what was read.
    void sizeBound()
    {
        QFETCH(qint64, size);
        QFETCH(bool, read);
        // Only the digit 1, with no line break or mark to drop, so each byte becomes one character
        // and the joined length must equal the file size.
        QVERIFY(putFile(IpList::kFileName, QByteArray(size, '1')));
        QString message;
        const std::optional<QString> joined = IpList::readJoined(&message);
        QCOMPARE(bool(joined), read);
        if (read)
            QCOMPARE(joined->size(), size);
        else
            QCOMPARE(message, u"IPList.txt is larger than 16777216 bytes."_s);

        // The same file read one level lower. Both rows expect kMaxListBytes bytes, because on
        // TooLarge the buffer is filled up to the bound too; a caller must go by the outcome, not
        // by whether bytes holds something.
        QByteArray bytes;
        const Xelo::FileRead outcome = Xelo::readRegularFile(IpList::kFileName, IpList::kMaxListBytes, &bytes, &message);
        QCOMPARE(outcome, read ? Xelo::FileRead::Read : Xelo::FileRead::TooLarge);
        QCOMPARE(bytes.size(), IpList::kMaxListBytes);
    }

    // Every cycle, add and delete reads the list: a short one takes about its
    // own size, not the whole bound.
    void shortListHoldsItsOwnSize()
    {
        const QByteArray list = "192.0.2.10,192.0.2.11";
        QVERIFY(putFile(IpList::kFileName, list));
        QByteArray bytes;
        QString message;
        QCOMPARE(Xelo::readRegularFile(IpList::kFileName, IpList::kMaxListBytes, &bytes, &message),
                 Xelo::FileRead::Read);
        QCOMPARE(bytes, list);
        // Checks capacity, not size: a buffer reserved for the full 16 MiB would still report the
        // right 21 bytes as its size.
        QVERIFY2(bytes.capacity() < 64 * 1024, qPrintable(QString::number(bytes.capacity())));
    }

    void missingFileIsAFailure()
    {
        QString message;
        QVERIFY(!IpList::readJoined(&message));
        QVERIFY(!message.isEmpty());
        // A read must not create the list, unlike an add, which does so in the "missing file" row
        // below.
        QVERIFY(!QFile::exists(IpList::kFileName));
    }

    // The after column holds exact bytes, because add appends to the file and leaves what was
    // there alone; children is what a read then makes of it. The comma is written only when the
    // file already holds text other than line breaks or a mark.
    void add_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QStringList>("children");

        const QString a = u"192.0.2.10"_s, b = u"192.0.2.11"_s;
        QTest::newRow("to one entry") << QByteArray("192.0.2.10") << b
                                      << QByteArray("192.0.2.10,192.0.2.11") << QStringList{a, b};
        // The old line break stays in front of the new comma. Reading removes it, so the entries
        // still split correctly.
        QTest::newRow("after a line break")
            << QByteArray("192.0.2.10\r\n") << b << QByteArray("192.0.2.10\r\n,192.0.2.11") << QStringList{a, b};
        QTest::newRow("last line empty")
            << QByteArray("192.0.2.10\n\n") << b << QByteArray("192.0.2.10\n\n,192.0.2.11") << QStringList{a, b};
        QTest::newRow("missing file") << kMissing << b << QByteArray("192.0.2.11") << QStringList{b};
        QTest::newRow("empty file") << QByteArray() << b << QByteArray("192.0.2.11") << QStringList{b};
        // Nothing but a break precedes the new entry, so there is no comma; one would give an
        // empty first child.
        QTest::newRow("only a line break") << QByteArray("\n") << b << QByteArray("\n192.0.2.11")
                                           << QStringList{b};
        QTest::newRow("byte-order mark kept")
            << QByteArray("\xEF\xBB\xBF" "192.0.2.10") << b << QByteArray("\xEF\xBB\xBF" "192.0.2.10,192.0.2.11")
            << QStringList{a, b};
        // An empty input is not refused: it adds a bare comma, which trimmedEntries then drops.
        QTest::newRow("empty text box") << QByteArray("192.0.2.10") << QString()
                                        << QByteArray("192.0.2.10,") << QStringList{a};
        QTest::newRow("already listed") << QByteArray("192.0.2.10") << a
                                        << QByteArray("192.0.2.10,192.0.2.10") << QStringList{a, a};
        // The blanks go to disk as typed and are trimmed only when the list is read.
        QTest::newRow("as typed") << QByteArray("192.0.2.10") << u" host-ä "_s
                                  << QByteArray("192.0.2.10, host-\xC3\xA4 ") << QStringList{a, u"host-ä"_s};
        // An add keeps a UTF-16 file in its encoding, so it still reads back.
        for (const bool le : {true, false}) {
            const char *order = le ? "UTF-16 LE" : "UTF-16 BE";
            QTest::addRow("%s, to one entry", order) << utf16(a, le) << u"host-ä"_s
                                                     << utf16(u"192.0.2.10,host-ä"_s, le)
                                                     << QStringList{a, u"host-ä"_s};
            // The mark alone is no entry, so the address follows it directly, without a comma.
            QTest::addRow("%s, to the mark only", order) << utf16(QString(), le) << b << utf16(b, le)
                                                         << QStringList{b};
        }
    }
    void add()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, typed);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, children);
        prepare(before);

        DebugCapture debug;
        QString message;
        QVERIFY2(IpList::add(typed, &message), qPrintable(message));
        QCOMPARE(listNow(), after);
        // Adding to a missing file succeeds but logs one line about the failed open; with an
        // existing file nothing may be logged.
        if (before == kMissing) {
            const QStringList lines = debug.lines();
            QCOMPARE(lines.size(), 1);
            // The prefix is 32 characters long, so a size above 32 means that some error text
            // follows it.
            QVERIFY2(lines.first().startsWith(u"Open IP List Failure! Error MSG:")
                         && lines.first().size() > 32,
                     qPrintable(lines.first()));
        } else {
            QCOMPARE(debug.text(), QString());
        }
        // A failed read turns into the single entry "<failed>", which no row expects, so it shows
        // up as a mismatch and not as an empty list.
        QCOMPARE(IpList::trimmedEntries(IpList::readJoined(nullptr).value_or(u"<failed>"_s)), children);
    }

    // remove writes the whole list anew, unlike add: lines are joined, empty entries and the mark
    // disappear, and the result is UTF-8. debugText is that new list plus a line feed, or nothing
    // when the call fails.
    void remove_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("debugText");

        QTest::newRow("only address") << QByteArray("192.0.2.10") << u"192.0.2.10"_s << true << QByteArray()
                                      << u"\n"_s;
        QTest::newRow("empty entries go as well")
            << QByteArray("192.0.2.10,,192.0.2.11,192.0.2.12,") << u"192.0.2.11"_s << true
            << QByteArray("192.0.2.10,192.0.2.12") << u"192.0.2.10,192.0.2.12\n"_s;
        QTest::newRow("stored with spaces")
            << QByteArray("192.0.2.10, 192.0.2.11 ") << u"192.0.2.11"_s << true << QByteArray("192.0.2.10")
            << u"192.0.2.10\n"_s;
        QTest::newRow("an address that others begin or end with")
            << QByteArray("192.0.2.1,192.0.2.10,10.192.0.2.1,192.0.2.100, 192.0.2.1 ,192.0.2.11") << u"192.0.2.1"_s
            << true << QByteArray("192.0.2.10,10.192.0.2.1,192.0.2.100,192.0.2.11")
            << u"192.0.2.10,10.192.0.2.1,192.0.2.100,192.0.2.11\n"_s;
        QTest::newRow("duplicates go together")
            << QByteArray("192.0.2.10,192.0.2.11,192.0.2.10") << u"192.0.2.10"_s << true
            << QByteArray("192.0.2.11") << u"192.0.2.11\n"_s;
        QTest::newRow("others kept untrimmed")
            << QByteArray(" 192.0.2.10 ,192.0.2.11") << u"192.0.2.11"_s << true << QByteArray(" 192.0.2.10 ")
            << u" 192.0.2.10 \n"_s;
        QTest::newRow("two lines written back as one")
            << QByteArray("192.0.2.10,\r\n192.0.2.11,\n192.0.2.12\r\n") << u"192.0.2.12"_s << true
            << QByteArray("192.0.2.10,192.0.2.11") << u"192.0.2.10,192.0.2.11\n"_s;
        QTest::newRow("UTF-16 written back as UTF-8")
            << utf16(u"192.0.2.10,host-ä"_s, true) << u"192.0.2.10"_s << true
            << QByteArray("host-\xC3\xA4") << u"host-ä\n"_s;
        QTest::newRow("byte-order mark not written back")
            << QByteArray("\xEF\xBB\xBF" "192.0.2.10,192.0.2.11") << u"192.0.2.10"_s << true
            << QByteArray("192.0.2.11") << u"192.0.2.11\n"_s;
        // Not finding the address is still a success, and the rewrite happens anyway: the double
        // comma becomes a single one.
        QTest::newRow("address not listed")
            << QByteArray("192.0.2.10,,192.0.2.11") << u"192.0.2.99"_s << true
            << QByteArray("192.0.2.10,192.0.2.11") << u"192.0.2.10,192.0.2.11\n"_s;
        // One line break is enough for success and leaves an empty file, whereas the file of zero
        // bytes in the next row is a failure.
        QTest::newRow("only a line break is one line")
            << QByteArray("\n") << u"192.0.2.10"_s << true << QByteArray() << u"\n"_s;
        QTest::newRow("empty file fails") << QByteArray() << u"192.0.2.10"_s << false << QByteArray()
                                          << QString();
        QTest::newRow("missing file fails") << kMissing << u"192.0.2.10"_s << false << kMissing << QString();
    }
    void remove()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, address);
        QFETCH(bool, ok);
        QFETCH(QByteArray, after);
        QFETCH(QString, debugText);
        prepare(before);

        DebugCapture debug;
        QString message;
        QCOMPARE(IpList::remove(address, &message), ok);
        // Ties the message to the result: empty on success, filled on failure.
        QCOMPARE(message.isEmpty(), ok);
        QCOMPARE(listNow(), after);
        QCOMPARE(debug.text(), debugText);
    }

    void failedRewriteKeepsOldFile_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("read-only folder") << true;
        QTest::newRow("file size limit") << false;
    }
    void failedRewriteKeepsOldFile()
    {
        QFETCH(bool, readOnlyFolder);
        const QByteArray old = "192.0.2.10,192.0.2.11,192.0.2.12";
        prepare(old);
        QVERIFY(IpList::readJoined(nullptr)); // leaves the lock file in place
        // Taken after the read above, so the lock file is already counted and any extra name at
        // the end is a leftover of the rewrite.
        const QStringList entries = m_work->entries();

        DebugCapture debug;
        QString message;
        bool ok;
        if (readOnlyFolder) {
            // A privileged user is not stopped by the permission bits, so the failure cannot be
            // produced and the row is skipped.
            if (!m_work->makeReadOnly())
                QSKIP("this user can write into a read-only folder");
            ok = IpList::remove(u"192.0.2.10"_s, &message);
        } else {
            FileSizeLimit limit(10);
            ok = IpList::remove(u"192.0.2.10"_s, &message);
        }
        QVERIFY(!ok);
        QVERIFY(!message.isEmpty());
        QCOMPARE(listNow(), old);
        QCOMPARE(m_work->entries(), entries); // no temporary left
        // The new list is logged even though it never reached the disk, so this output is no proof
        // of a successful delete.
        QCOMPARE(debug.text(), u"192.0.2.11,192.0.2.12\n"_s);
    }

    // The list ends at 4,090 bytes; the limit lets only ",192.0" of the entry in.
    void failedAppendLeavesListAsItWas()
    {
        const QByteArray old = addressListOfSize(4090);
        prepare(old);

        DebugCapture debug;
        QString message;
        bool ok;
        {
            // 4096 - 4090 leaves six bytes, so the append breaks off partway and has to be undone.
            // Otherwise ",192.0" would stay behind and read as an entry. The inner block ends the
            // limit before the list is checked and the second add is tried.
            FileSizeLimit limit(4096);
            ok = IpList::add(u"192.0.2.55"_s, &message);
        }
        QVERIFY(!ok);
        QVERIFY(!message.isEmpty());
        QCOMPARE(listNow(), old);
        // The list still takes an add once there is room.
        QVERIFY(IpList::add(u"192.0.2.55"_s, &message));
        QCOMPARE(listNow(), old + ",192.0.2.55");
    }

    void lockCollisionFails()
    {
        const QByteArray list = "192.0.2.10";
        prepare(list);
        {
            HeldLock other;
            // Without the lock really held, the refusals below would prove nothing.
            QVERIFY(other.held());
            DebugCapture debug;
            QString message;
            QVERIFY(!IpList::readJoined(&message));
            QVERIFY(!message.isEmpty());
            // Cleared before each call, so that a text left by the previous one cannot satisfy the
            // next check.
            message.clear();
            QVERIFY(!IpList::add(u"192.0.2.11"_s, &message));
            QVERIFY(!message.isEmpty());
            message.clear();
            QVERIFY(!IpList::remove(u"192.0.2.10"_s, &message));
            QVERIFY(!message.isEmpty());
            QCOMPARE(listNow(), list);
            QCOMPARE(debug.text(), QString());
        }
        // Released: the same operations go through, and a delete (which
        // replaces the list file) leaves the lock working.
        DebugCapture debug;
        QVERIFY(IpList::add(u"192.0.2.11"_s, nullptr));
        QVERIFY(IpList::remove(u"192.0.2.10"_s, nullptr));
        QCOMPARE(listNow(), QByteArray("192.0.2.11"));
        // Opens the lock file by name after the delete. That readJoined now fails shows both still
        // meet at the same file; a lock on the list itself would be lost when the list is
        // replaced.
        HeldLock again;
        QVERIFY(again.held());
        QVERIFY(!IpList::readJoined(nullptr));
    }

    // The monitor thread reads while the window's thread edits: every read
    // either collides or sees a whole list.
    void readerOnAnotherThread()
    {
        prepare("192.0.2.10");
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::thread reader([&] {
            while (!stop.load()) {
                QString message;
                const std::optional<QString> joined = IpList::readJoined(&message);
                // A successful read must give one of the two complete lists, and a failed one must
                // carry a message; anything else counts as torn.
                if (joined ? (*joined != u"192.0.2.10" && *joined != u"192.0.2.10,192.0.2.11")
                           : message.isEmpty())
                    ++torn;
            }
        });
        for (int i = 0; i < 200; ++i) {
            int tries = 0;
            // An add fails whenever the reader holds the lock at that moment, so it is retried;
            // the cap keeps a call that can never succeed from looping forever.
            while (!IpList::add(u"192.0.2.11"_s, nullptr) && ++tries < 100000) {}
            tries = 0;
            // Each successful remove logs the new list, which would otherwise flood the test
            // output 200 times.
            DebugCapture quiet;
            while (!IpList::remove(u"192.0.2.11"_s, nullptr) && ++tries < 100000) {}
        }
        // The flag must be set before join(), or the reader never ends. Both come before the first
        // check, because a failing QCOMPARE returns, and destroying a std::thread that is still
        // joinable terminates the program.
        stop = true;
        reader.join();
        QCOMPARE(torn.load(), 0);
        QCOMPARE(listNow(), QByteArray("192.0.2.10"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstIpList)
#include "tst_iplist.moc"
