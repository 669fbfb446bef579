// What a poll says is wrong and what it found healed (problems.h), and the
// acknowledgements' file and shared set (acknowledgements.h), with its bounds.
#include "monitor/acknowledgements.h"
#include "monitor/problems.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Xelo;
using Slot = Receiver::Slot;

namespace {

// Builds by hand the result a poll would leave: every reply is stored and parsed, and one whose
// slot has a judged category is also evaluated as the monitor variant. A slot not in the map
// leaves no trace, so a test can look at one reply alone.
PollResult judged(const QMap<Slot, QString> &replies, PollEnding ending = PollEnding::Complete)
{
    PollResult p;
    p.address = QStringLiteral(" 10.0.0.1 ");
    p.time = QDateTime::currentDateTimeUtc();
    p.ending = ending;
    for (auto it = replies.cbegin(); it != replies.cend(); ++it) {
        p.replies.insert(it.key(), it.value());
        StatusReply::add(p.parsed, it.key(), it.value());
        if (const auto c = judgedCategory(it.key())) {
            try {
                // If EvaluateReply throws, insert is not reached and the category has no verdict
                // at all; its reply and parsed form are kept.
                p.verdicts.insert(*c, EvaluateReply(*c, it.value(), Variant::monitor(p.address)));
            } catch (const std::exception &) {
                // as the cycle: a reply that cannot be cut is not judged
            }
        }
    }
    return p;
}

// Flattens each problem to kind|element|reading|rule, in the order found, so comparing the lists
// also checks that order. The four texts go into one arg() call because that replaces in a single
// pass: a percent sign in a reading is not taken for a place marker.
QStringList shown(const PollProblems &p)
{
    QStringList out;
    for (const Problem &x : p.found)
        out << QStringLiteral("%1|%2|%3|%4").arg(problemKindText(x.kind), x.element, x.reading, x.rule);
    return out;
}

// Source, user and time are fixed, so two entries differ just in enclosure, kind and comment.
Acknowledged::Entry entry(const QString &enclosure, ProblemKind kind, const QString &comment = {})
{
    return {QStringLiteral("monitor"), enclosure, kind, QStringLiteral("op"),
            QDateTime(QDate(2027, 1, 2), QTime(10, 0), Qt::UTC), comment};
}

QByteArray fileOf(int entries, const QString &comment = {})
{
    QJsonArray a;
    for (int i = 0; i < entries; ++i)
        a.append(QJsonObject{{"source", "monitor"}, {"enclosure", QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250)},
                             {"kind", 1}, {"user", "op"}, {"at", "2027-01-02T10:00:00Z"}, {"comment", comment}});
    return QJsonDocument(QJsonObject{{"acknowledged", a}}).toJson(QJsonDocument::Compact);
}

// Writes raw bytes past Acknowledged::write, so a test can put a file there that breaks the
// bounds. The QFile closes on return, which flushes the bytes before the caller reads them back.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The bounds, written out: a test that used the constants would follow a
// change of them.
constexpr int kEntries = 2000;
constexpr qint64 kFileBytes = 4 * 1024 * 1024;
// Counted in QString characters, not in bytes of the file.
constexpr int kCommentChars = 500;
constexpr int kUserChars = 64;

} // namespace

// Each test builds its own poll or its own temporary directory. The exception is
// sharedSetIsASnapshot, which works on the set shared by the whole process.
class TestPollProblems final : public QObject
{
    Q_OBJECT

private slots:
    // A row can end in three ways: a problem is found, the category is healed, or neither, when
    // the reply gave nothing that could be judged.
    void problemsOfAPoll_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<bool>("healed");
        const auto row = [](const char *name, Slot s, const char *reply, QStringList found, bool healed) {
            QTest::newRow(name) << int(s) << QString::fromLatin1(reply) << found << healed;
        };
        // The limit itself is a problem: 55 is not below 55, while Inlet at 54 adds nothing.
        row("temperature at the limit", Slot::Temp, "temp:CPU,55,Inlet,54,\r\ncmd >",
            {"temperature|CPU|55|below 55 degrees"}, false);
        row("temperature below it", Slot::Temp, "temp:CPU,54,\r\ncmd >", {}, true);
        row("temperature unreadable: not healed", Slot::Temp, "temp:CPU,hot,\r\ncmd >", {}, false);
        // FAN2 at 999 is one below the limit and FAN3 at exactly 1000 passes, so two problems come
        // out of three fans.
        row("fan failed and slow", Slot::Fan, "fan:FAN1,fail,FAN2,999 RPM,FAN3,1000 RPM,\r\ncmd >",
            {"fan|FAN1|fail|not \"fail\"", "fan|FAN2|999 RPM|at least 1000 rpm"}, false);
        // The unreadable FAN2 does not take back the problem already found on FAN1, but it is not
        // listed as a problem itself.
        row("fan unreadable ends the pass", Slot::Fan, "fan:FAN1,fail,FAN2, x,\r\ncmd >",
            {"fan|FAN1|fail|not \"fail\""}, false);
        row("supply failed", Slot::Pwr, "power:PSU1,OK,PSU2,fail,\r\ncmd >", {"power supply|PSU2|fail|not \"fail\""},
            false);
        // The text is compared as it stands, so "fail" followed by a blank is no failure and the
        // category even counts as healed.
        row("supply fail with a blank passes", Slot::Pwr, "power:PSU1,fail ,\r\ncmd >", {}, true);
        // Both readings lie 0.01 V outside their band, one below and one above.
        row("rail out of band", Slot::Voltage, "voltage:+5V,4.69,+12V,13.26,\r\ncmd >",
            {"voltage rail|+5V|4.69|4.70 to 5.30 V", "voltage rail|+12V|13.26|10.75 to 13.25 V"}, false);
        row("voltage without region: not healed", Slot::Voltage, "voltage:", {}, false);
        // The healed column is compared only if judgedCategory gives the slot a category;
        // ProblemKind::Device is checked apart in the test.
        row("device failed", Slot::Dev, "dev:Disk1,OK,Disk2,Fail,\r\ncmd >", {"device|Disk2|Fail|not \"fail\""}, true);
    }

    void problemsOfAPoll()
    {
        QFETCH(int, slot);
        QFETCH(QString, reply);
        QFETCH(QStringList, found);
        QFETCH(bool, healed);
        const PollResult poll = judged({{Slot(slot), reply}});
        const PollProblems p = ProblemsOf(poll);
        QCOMPARE(p.enclosure, QStringLiteral("10.0.0.1"));
        QCOMPARE(shown(p), found);
        for (const Problem &x : p.found)
            QCOMPARE(x.enclosure, QStringLiteral("10.0.0.1"));
        // The healed state is visible in two places, as categories and as problem kinds, and the
        // two must agree. Slots without a judged category skip this check.
        if (const auto c = judgedCategory(Slot(slot))) {
            QCOMPARE(HealedCategories(poll).contains(*c), healed);
            QCOMPARE(p.healed.contains(problemKindOf(*c)), healed);
        }
        // A device row is its own kind; a device reply with a failure heals nothing.
        if (Slot(slot) == Slot::Dev)
            QVERIFY(!p.healed.contains(ProblemKind::Device));
    }

    // The link reply names no ports, so its states pair with the counter records by position. Down
    // is the second state and the second record starts with A,1, which gives the element A/1.
    void linksPairWithTheCounters()
    {
        const PollResult poll = judged({{Slot::Phy, "counters:A,0,0,0,0,0,A,1,0,1,0,2,\r\ncmd >"},
                                        {Slot::Link, "linkup,Down,\r\ncmd >"}});
        QCOMPARE(shown(ProblemsOf(poll)), QStringList{"link|A/1|Down|up"});
    }

    // The empty part between the first two bars is the element: a connection ending concerns the
    // enclosure as a whole. The empty text in the last row stands for no problem at all.
    void connectionEndings_data()
    {
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("found");
        QTest::newRow("absent") << int(PollEnding::Absent) << "absent||no echo answer|answers the ICMP echo";
        QTest::newRow("refused") << int(PollEnding::Refused) << "refused||connection refused|accepts the CLI connection";
        QTest::newRow("closed is silent") << int(PollEnding::Closed)
                                          << "silent||closed the connection|answers the status commands";
        QTest::newRow("login") << int(PollEnding::LoginRefused)
                               << "login failed||asked for the password again|accepts the CLI password";
        QTest::newRow("complete") << int(PollEnding::Complete) << "";
    }

    void connectionEndings()
    {
        QFETCH(int, ending);
        QFETCH(QString, found);
        const PollResult poll = judged({}, PollEnding(ending));
        const PollProblems p = ProblemsOf(poll);
        QCOMPARE(shown(p), found.isEmpty() ? QStringList() : QStringList{found});
        // The four connection kinds count as judged whatever the ending, so a completed poll
        // speaks on them too, although it finds none.
        for (const ProblemKind k : {ProblemKind::Absent, ProblemKind::Refused, ProblemKind::Silent, ProblemKind::LoginFailed})
            QVERIFY(p.judged.contains(k));
        // Nothing judged of the categories: nothing healed there.
        QVERIFY(HealedCategories(poll).isEmpty());
    }

    // The last send on a channel tells its state; a channel not tried says nothing.
    void deliveryOutcome()
    {
        // Without alerts neither channel has an outcome, which differs from an outcome that says
        // not delivered.
        PollResult poll;
        QVERIFY(!MailOutcome(poll) && !TrapOutcome(poll));
        // The first alert had its mail refused and its trap delivered; the second had its mail
        // delivered.
        DispatchedAlert failed{Category::Fan, "t", false, true, 0, {}, false, "refused", {}};
        DispatchedAlert sent{Category::Power, "t", true, false, 0, {}, false, {}, {}};
        poll.alerts = {failed};
        QCOMPARE(MailOutcome(poll)->failure, QStringLiteral("refused"));
        QVERIFY(!MailOutcome(poll)->delivered);
        QVERIFY(TrapOutcome(poll)->delivered);
        // Order matters here: the mail outcome now comes from the second alert, while the trap
        // outcome still comes from the first.
        poll.alerts = {failed, sent};
        QVERIFY(MailOutcome(poll)->delivered);
        QVERIFY(TrapOutcome(poll)->delivered); // the second alert tried no trap
    }

    void fileRoundTripAndRemoval()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(Acknowledged::kFileName);
        QString error;
        // A file that does not exist reads as an empty list without an error.
        QVERIFY(Acknowledged::read(path, &error).isEmpty());
        QCOMPARE(error, QString());
        const QList<Acknowledged::Entry> entries{entry("10.0.0.1", ProblemKind::Fan, "new fan on Monday"),
                                                 entry("mail", ProblemKind::AlertDelivery)};
        QVERIFY2(Acknowledged::write(path, entries, &error), qPrintable(error));
        QCOMPARE(Acknowledged::read(path, &error), entries);
        QCOMPARE(error, QString());
        // An empty list is stored by removing the file, not by writing an empty one.
        QVERIFY(Acknowledged::write(path, {}, &error));
        QVERIFY(!QFile::exists(path));
        QVERIFY(Acknowledged::write(path, {}, &error)); // nothing to remove
    }

    // The file's bounds, at each bound and one past it.
    void fileBounds_data()
    {
        // The said column tells whether read() must report something. It can do so and still
        // return entries.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("entries");
        QTest::addColumn<bool>("said");
        // The fill character takes three bytes in UTF-8, so the comments alone make 2000 * 500 * 3
        // = 3,000,000 bytes. That stays under the file bound of 4,194,304, so both text and entry
        // bounds can be reached at once.
        QTest::newRow("entries at the bound, longest comments")
            << fileOf(kEntries, QString(kCommentChars, QChar(0x20AC)))
            << kEntries << false;
        // Too many entries cut the list to 2000 with a message; they do not void the file.
        QTest::newRow("one entry past it") << fileOf(kEntries + 1) << kEntries << true;
        QByteArray atBound = fileOf(1);
        // Blanks after the closing brace are valid JSON, so the file grows to exactly 4,194,304
        // bytes and still holds its one entry.
        atBound += QByteArray(kFileBytes - atBound.size(), ' ');
        QTest::newRow("bytes at the bound") << atBound << 1 << false;
        // Unlike an entry too many, a byte too many costs the whole file: nothing is returned.
        QTest::newRow("one byte past it") << atBound + ' ' << 0 << true;
        QTest::newRow("not JSON") << QByteArray("acknowledged") << 0 << true;
        // Kind 11 is dropped with a message and kind 10 is kept. The kept entry has no user, time
        // or comment and is read all the same.
        QTest::newRow("unknown kind left out")
            << QByteArray(R"({"acknowledged":[{"source":"monitor","enclosure":"a","kind":11},)"
                          R"({"source":"monitor","enclosure":"b","kind":10}]})")
            << 1 << true;
    }

    void fileBounds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, entries);
        QFETCH(bool, said);
        QTemporaryDir dir;
        const QString path = dir.filePath(Acknowledged::kFileName);
        QVERIFY(write(path, bytes));
        QString error;
        QCOMPARE(Acknowledged::read(path, &error).size(), entries);
        QCOMPARE(!error.isEmpty(), said);
        if (said)
            QVERIFY2(error.contains(path), qPrintable(error));
    }

    void textsCutToTheirBounds()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(Acknowledged::kFileName);
        const QString atBound(kCommentChars, QLatin1Char('c'));
        // Written directly, so here it is read() alone that must cut 501 characters to 500.
        QVERIFY(write(path, fileOf(2, atBound + QLatin1Char('x'))));
        QString error;
        const auto read = Acknowledged::read(path, &error);
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.at(0).comment, atBound);
        // Now the overlong texts go through Acknowledged::write as well; the test looks at the
        // result of the round trip.
        Acknowledged::Entry e = entry("10.0.0.1", ProblemKind::Fan, atBound + QLatin1Char('x'));
        e.user = QString(kUserChars + 1, QLatin1Char('u'));
        QVERIFY(Acknowledged::write(path, {e}, &error));
        const auto back = Acknowledged::read(path, &error);
        QCOMPARE(back.at(0).comment, atBound);
        QCOMPARE(back.at(0).user.size(), kUserChars);
    }

    // A FIFO in the file's place is not opened (it would block the window).
    void fifoIsNotRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(Acknowledged::kFileName);
        // No process opens the writing end, so a read that opened the pipe would hang here instead
        // of failing. In contrast to a missing file, the empty list must come with an error.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QString error;
        QVERIFY(Acknowledged::read(path, &error).isEmpty());
        QVERIFY(!error.isEmpty());
    }

    void sharedSetIsASnapshot()
    {
        // The key is made with a leading blank here and looked up with a trailing one below, so
        // keyOf has to trim both to the same key.
        Acknowledged::publish({Acknowledged::keyOf(" 10.0.0.1", Category::Fan)});
        const auto before = Acknowledged::snapshot();
        // The snapshot taken before must keep its content after this. It also leaves the shared
        // set empty behind the test.
        Acknowledged::publish({});
        QVERIFY(before->contains(Acknowledged::keyOf("10.0.0.1 ", Category::Fan)));
        QVERIFY(Acknowledged::snapshot()->isEmpty());
    }
};

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPollProblems)
#include "tst_pollproblems.moc"
