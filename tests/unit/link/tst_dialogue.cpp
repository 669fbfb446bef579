/*
 * Feeds scripted network events to a Dialogue, with no socket or timer, and checks the actions it
 * hands back. A script is a list of events; drive passes them in one by one, drains nextAction
 * after each and writes the results as short words such as "send:0" or "reply:info", which the
 * table tests compare with one expected string. Pauses are ended by calling pauseElapsed, so no
 * test waits for real time. The remaining tests call the Dialogue directly where the moment of a
 * call matters: bytes during a pause, overlong replies, events after the end. Masking of the
 * password is checked on the collected texts.
 */
#include "link/dialogue.h"

#include "link/wire.h"

#include <QtTest>

using namespace Xelo;
using Role = Dialogue::Role;
using Type = Dialogue::Action::Type;
using Ending = Dialogue::Ending;

// Lets Role be stored in a QVariant, which the addColumn and QFETCH calls for the "role" columns
// rely on.
Q_DECLARE_METATYPE(Dialogue::Role)

namespace {

const QString kPassword = QStringLiteral("57362655");
// Longer than the 8 characters some enclosures echo, and one beyond ASCII.
const QString kLongPassword = QStringLiteral("5736265512ab");
// Nine characters, all of them within Latin-1, so toLatin1 loses nothing. The two accented ones
// take two bytes each in UTF-8, which makes eleven bytes there and gives echoes that can be cut
// inside a character.
const QString kNonAsciiPassword = QStringLiteral(u"p\u00e4ssw\u00f6rd1");

// One event of a script: bytes received, or one of "close", "silent",
// "overbound", "fail".
struct Event
{
    QByteArray bytes;
    // Empty for received bytes. drive looks at this field and not at bytes, so an event with both
    // fields empty still counts as a received chunk of no length.
    QString name;
};
using Script = QList<Event>;

Event bytes(const QByteArray &b) { return {b, {}}; }
Event named(const char *n) { return {{}, QString::fromLatin1(n)}; }

// The answers to the eight commands in the order they are sent, so the index here is the monitor's
// command number. Each holds one ">" at its very end; another ">" inside a text would end that
// reply early and shift the ones after it.
const QList<QByteArray> kReplies = {
    "gui info\r\ninfo:XL-4000,SN0001,FW1.2\r\ncmd >",
    "gui dev\r\ndev:Disk1,OK,Disk2,OK,\r\ncmd >",
    "gui counters\r\ncounters:0,1,0,0,0,0,\r\ncmd >",
    "gui temp\r\ntemp:CPU,40,\r\ncmd >",
    "gui link\r\nlink:up,\r\ncmd >",
    "gui fan\r\nfan:FAN1,3000 RPM,\r\ncmd >",
    "gui power\r\npower:PSU1,OK,\r\ncmd >",
    "gui voltage\r\nvoltage:+5V,5.01,\r\ncmd >",
};

// The login line echoed byte for byte: its UTF-16LE bytes.
QByteArray utf16Echo(const QString &s)
{
    // The line end is part of the result: eight characters and CR LF make ten UTF-16 units, or 20
    // bytes. A test that wants the password alone has to cut the tail off.
    return Wire::encodeUtf16le(s + Wire::kLineEnd);
}

Script split(const QByteArray &all, int size)
{
    // The size must be above zero or the loop never advances. The last chunk holds what is left:
    // ten bytes split by seven give chunks of seven and three.
    Script s;
    for (qsizetype i = 0; i < all.size(); i += size)
        s.append(bytes(all.mid(i, size)));
    return s;
}

Script monitorHappy(const QByteArray &prompt = "cmd >")
{
    // Ten events: the login prompt, the password echo with the first command prompt, then the
    // eight replies. Other tests cut this list by index, so mid(0, 3) ends with the info reply and
    // mid(0, 5) with the counters reply. Adding an event here would shift those cuts.
    Script s{bytes("Welcome\r\nPassword:"), bytes(kPassword.toLatin1() + "\r\n" + prompt)};
    for (const QByteArray &r : kReplies)
        s.append(bytes(QByteArray(r).replace("cmd >", prompt)));
    return s;
}

const char *kindName(ReplyKind k)
{
    // Indexed by the enum's value, so the names must stay in the order in which ReplyKind declares
    // its values. That is not the order of arrival: link stands before temp here, while the
    // scripts send temp first. A new kind needs a name here, or the lookup reads past the array.
    static const char *const names[] = {"info", "dev", "phy", "link", "temp", "fan", "pwr", "voltage"};
    return names[int(k)];
}

const char *endingName(Ending e)
{
    // Indexed by the value of Ending in the same way, so a value added or moved there must be
    // added or moved here too.
    static const char *const names[] = {"complete", "closed",   "silent",   "overbound",
                                        "refused",  "missing", "toolong", "broken"};
    return names[int(e)];
}

// What a run did, in the tables' words, and every text it let out.
struct Run
{
    QStringList actions;
    // The texts of sends and replies. Received texts are kept apart in shown, so that a run with
    // them switched off can be compared with one that has them.
    QStringList texts;
    // Joining matters for the mask check: a password let out in two halves by two neighbouring
    // Received actions is found here, though neither half would match alone.
    QString shown; // the Received texts joined
    // The raw bytes for the wire. They carry the real password and are therefore left out of the
    // mask check.
    QList<QByteArray> sent;
    int pauses = 0;
};

// Feeds the script as a blocking driver would: a pause is waited for (here:
// at once) before the next event.
Run drive(Dialogue &d, const Script &script)
{
    Run run;
    const auto drain = [&] {
        // Runs until the dialogue has nothing more to hand out. Because the Pause case calls
        // pauseElapsed inside the loop, whatever the pause held back comes out in the same drain,
        // before the next event is fed.
        while (auto a = d.nextAction()) {
            switch (a->type) {
            case Type::Send:
                run.actions.append(QStringLiteral("send:%1").arg(a->command));
                run.sent.append(a->bytes);
                run.texts.append(a->text);
                break;
            case Type::Pause:
                run.actions.append(QStringLiteral("pause:%1").arg(a->ms));
                ++run.pauses;
                d.pauseElapsed();
                break;
            // Adds no word to actions, because the number of these depends on how the bytes were
            // split and on whether the dialogue shows them at all.
            case Type::Received:
                run.shown += a->text;
                break;
            case Type::Reply:
                // The login flag is tested before the kind. A reply that is not the login and has
                // no kind becomes "reply:none", which also keeps the empty optional from being
                // read.
                run.actions.append(a->login ? QStringLiteral("login")
                                   : a->kind ? QStringLiteral("reply:%1").arg(QLatin1String(kindName(*a->kind)))
                                             : QStringLiteral("reply:none"));
                run.texts.append(a->text);
                break;
            case Type::ReplyDropped: run.actions.append(QStringLiteral("dropped")); break;
            case Type::LoginProblem:
                run.actions.append(a->problem == LoginProblem::Missing ? QStringLiteral("problem:missing")
                                                                       : QStringLiteral("problem:refused"));
                break;
            case Type::Ended:
                run.actions.append(QStringLiteral("end:%1:%2").arg(QLatin1String(endingName(a->ending))).arg(a->replies));
                break;
            }
        }
    };
    for (const Event &e : script) {
        // A name that matches none of the four words below feeds nothing, so a misspelt event
        // shows up as missing actions and not as an error.
        if (e.name.isEmpty())
            d.received(e.bytes);
        else if (e.name == QLatin1String("close"))
            d.closed();
        else if (e.name == QLatin1String("silent"))
            d.timedOut(Ending::Silent);
        else if (e.name == QLatin1String("overbound"))
            d.timedOut(Ending::OverBound);
        else if (e.name == QLatin1String("fail"))
            d.failed();
        // Draining after every event fixes the order of the words. Fed all at once, a close could
        // not be told apart from one that came after the earlier replies had been handled.
        drain();
    }
    return run;
}

QString expand(const QString &compact)
{
    // "cmds" stands for the seven replies and sends after the first reply.
    QStringList out;
    for (const QString &w : compact.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "[8]" becomes eight replies with seven sends between them: "reply:info send:1 pause:200
        // reply:dev send:2 pause:200" and so on up to "send:7 pause:200 reply:voltage". The last
        // reply has no send after it, so the caller appends the ending. The pause is fixed at 200,
        // so the dialogue under test has to be built with 200 as well.
        if (w == QLatin1String("[8]")) {
            // In order of arrival, which puts temp before link, unlike the enum order used by
            // kindName.
            static const char *const kinds[] = {"info", "dev", "phy", "temp", "link", "fan", "pwr", "voltage"};
            for (int i = 0; i < 8; ++i) {
                out << QStringLiteral("reply:%1").arg(QLatin1String(kinds[i]));
                if (i < 7)
                    out << QStringLiteral("send:%1").arg(i + 1) << QStringLiteral("pause:200");
            }
        } else {
            out << w;
        }
    }
    return out.join(QLatin1Char(' '));
}

// No form of the password (plain, Latin-1, UTF-8, its UTF-16LE echo with or
// without NULs), whole or cut short to its first four characters, in any
// text a run let out (the scripts hold no reading that begins like it).
void checkMasked(const Run &run, const QString &password = kPassword)
{
    const Wire::PasswordMask mask(password);
    // QVERIFY2 leaves just this helper when it fails. The failure is recorded, but the calling
    // test carries on with its next statement.
    for (const QString &form : mask.forms() + mask.shortestEchoes()) {
        QVERIFY2(!run.shown.contains(form), qPrintable(run.shown.left(200)));
        for (const QString &t : run.texts)
            QVERIFY2(!t.contains(form), qPrintable(t.left(200)));
    }
}

// The bytes of an echo of the first chars characters of password (all of
// them: the whole line with its CR LF) as an enclosure may send them.
QByteArray echoOf(const QString &password, const QString &encoding, qsizetype chars)
{
    // Any count from the password's length upwards means the whole line. A shorter count gives the
    // bare first characters with no line end, as when an echo breaks off.
    const bool whole = chars >= password.size();
    const QString text = whole ? password + Wire::kLineEnd : password.left(chars);
    if (encoding == QLatin1String("latin-1"))
        return text.toLatin1();
    if (encoding == QLatin1String("utf-8"))
        return text.toUtf8();
    QByteArray b = Wire::encodeUtf16le(text);
    // For characters within Latin-1 the high byte of each UTF-16LE unit is zero, so dropping the
    // zero bytes leaves the Latin-1 bytes. U+00E4 is sent as E4 00 and becomes E4.
    if (encoding == QLatin1String("utf-16 without NULs"))
        b.replace('\0', QByteArray());
    return b;
}

} // namespace

// Qt Test runs the private slots in order of declaration and calls the slot with the _data suffix
// first to fill the table for its namesake. A renamed test needs its _data slot renamed with it.
class TestDialogue : public QObject
{
    Q_OBJECT

private slots:
    void conversations_data();
    void conversations();
    void readerLoop_data();
    void readerLoop();
    void passwordSplitOverChunksIsMaskedInEveryText_data();
    void passwordSplitOverChunksIsMaskedInEveryText();
    void readingThatBeginsLikeThePasswordStays_data();
    void readingThatBeginsLikeThePasswordStays();
    void wholePasswordIsMaskedInAnyReply_data();
    void wholePasswordIsMaskedInAnyReply();
    void utf8EchoThenAskedAgainIsARefusal();
    void tenMegabytesWithoutPromptEndAtTheBound();
    void readerLoopDropsAnOverlongReplyAndGoesOn();
    void bytesDuringAPauseWaitForIt();
    void floodDuringAPauseEndsPastTheBound_data();
    void floodDuringAPauseEndsPastTheBound();
    void linesOnTheWire();
    void eventsAfterTheEndAreIgnored();
};

void TestDialogue::conversations_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<bool>("withPassword");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("expected");

    // Command -1 is the password line and 0 the first real command, so this is what a login
    // produces before the first reply.
    const QString login = QStringLiteral("send:-1 pause:200 send:0 pause:200");
    QTest::newRow("monitor, whole replies") << Role::Monitor << true << monitorHappy()
                                            << expand(login + QStringLiteral(" [8] end:complete:8"));
    {
        // After the login prompt, the first chunk read completes the first
        // reply; from then on replies may come in any split.
        const Script happy = monitorHappy();
        // Starts at the fourth event, the dev reply. The login prompt, echo and info reply stay
        // whole, since cutting the info reply would change the expected words, as the row on the
        // first chunk shows.
        QByteArray rest;
        for (const Event &e : happy.mid(3))
            rest += e.bytes;
        // One byte per segment: the prompt and every keyword split across chunks.
        QTest::newRow("monitor, one byte per chunk") << Role::Monitor << true << happy.mid(0, 3) + split(rest, 1)
                                                     << expand(login + QStringLiteral(" [8] end:complete:8"));
        QTest::newRow("monitor, seven bytes per chunk") << Role::Monitor << true << happy.mid(0, 3) + split(rest, 7)
                                                        << expand(login + QStringLiteral(" [8] end:complete:8"));
    }
    // The chunk "gui in" has no ">" and still closes the first reply. It holds no keyword, so it
    // gives "reply:none" and command 1 goes out. The rest contains "info" and a prompt and is
    // counted as the next reply, which brings command 2.
    QTest::newRow("monitor, first reply ends at the first chunk after the login prompt")
        << Role::Monitor << true << Script{bytes("cmd >"), bytes("gui in"), bytes("fo\r\ninfo:M,S,F\r\ncmd >")}
        << QStringLiteral("send:0 pause:200 reply:none send:1 pause:200 reply:info send:2 pause:200");
    // Any ">" ends a reply, not only "cmd >".
    QTest::newRow("monitor, another prompt") << Role::Monitor << true << monitorHappy("ENC1>")
                                             << expand(login + QStringLiteral(" [8] end:complete:8"));
    QTest::newRow("monitor, no password asked") << Role::Monitor << true
                                                << Script{bytes("Welcome\r\ncmd >"), bytes(kReplies[0])}
                                                << QStringLiteral("send:0 pause:200 reply:info send:1 pause:200");
    QTest::newRow("monitor, no prompt, then closed") << Role::Monitor << true
                                                     << Script{bytes("Welcome, no prompt"), named("close")}
                                                     << QStringLiteral("end:closed:0");
    QTest::newRow("monitor, silent") << Role::Monitor << true << Script{named("silent")}
                                     << QStringLiteral("end:silent:0");
    {
        // Five events make a login and three replies. The link reply then breaks off before its
        // prompt, so it is not counted and the ending reports 3.
        Script s = monitorHappy().mid(0, 5);
        s << bytes("gui link\r\nlin") << named("close");
        QTest::newRow("monitor, closed in mid-reply")
            << Role::Monitor << true << s
            << QStringLiteral("send:-1 pause:200 send:0 pause:200 reply:info send:1 pause:200 reply:dev send:2 "
                              "pause:200 reply:phy send:3 pause:200 end:closed:3");
        Script f = monitorHappy().mid(0, 3);
        f << named("fail");
        QTest::newRow("monitor, receive error") << Role::Monitor << true << f
                                                << QStringLiteral("send:-1 pause:200 send:0 pause:200 reply:info "
                                                                  "send:1 pause:200 end:broken:1");
    }
    // Three prompts are each answered with the password line; the fourth ends the conversation as
    // refused, with no reply counted.
    QTest::newRow("monitor, password asked again")
        << Role::Monitor << true << Script(4, bytes("Password:"))
        << QStringLiteral("send:-1 pause:200 send:-1 pause:200 send:-1 pause:200 end:refused:0");
    QTest::newRow("monitor, empty password still sends the line")
        << Role::Monitor << false << Script{bytes("Password:"), bytes("\r\ncmd >")}
        << QStringLiteral("send:-1 pause:200 send:0 pause:200");
    // Replies are told apart by keyword in the monitor's order: "link" before "temp".
    QTest::newRow("monitor, keyword order")
        << Role::Monitor << true << Script{bytes("cmd >"), bytes("link temp cmd >"), bytes("nothing cmd >")}
        << QStringLiteral("send:0 pause:200 reply:link send:1 pause:200 reply:none send:2 pause:200");
    // QByteArrayLiteral takes its length from the literal, so the NULs stay inside the chunks.
    // Built from a plain character pointer, the first chunk would stop before its ">" and the
    // second would be empty.
    QTest::newRow("monitor, NULs and high bytes")
        << Role::Monitor << true
        << Script{bytes(QByteArrayLiteral("\xff\xfe\x00>")), bytes(QByteArrayLiteral("\x00\x80info:\xc3\xa9,S,F cmd >"))}
        << QStringLiteral("send:0 pause:200 reply:info send:1 pause:200");

    // The same script as the monitor's keyword row, with other results: the probe names a reply
    // after the command it last sent. "link temp" answers command 0 and is info, and "nothing"
    // answers command 1 and is dev.
    QTest::newRow("probe, replies taken by the line sent")
        << Role::Probe << true << Script{bytes("cmd >"), bytes("link temp cmd >"), bytes("nothing cmd >")}
        << QStringLiteral("send:0 pause:200 reply:info send:1 pause:200 reply:dev send:2 pause:200");
    QTest::newRow("probe, no password configured") << Role::Probe << false << Script{bytes("Password:")}
                                                   << QStringLiteral("end:missing:0");
    QTest::newRow("probe, whole conversation")
        << Role::Probe << true << monitorHappy() << expand(login + QStringLiteral(" [8] end:complete:8"));

    QTest::newRow("overview") << Role::Overview << true << monitorHappy().mid(0, 3)
                              << QStringLiteral("send:-1 pause:200 send:0 pause:200 reply:info end:complete:1");
    // Where the monitor sends an empty line without remark and the probe gives up, the overview
    // reports the missing password and then sends the line anyway.
    QTest::newRow("overview, no password set")
        << Role::Overview << false << Script{bytes("Password:"), bytes("cmd >")}
        << QStringLiteral("problem:missing send:-1 pause:200 send:0 pause:200");
    // The refusal is reported once, at the second prompt. The third is answered without a new
    // report and the fourth ends the run, so the limit of three tries is the monitor's.
    QTest::newRow("overview, password asked again")
        << Role::Overview << true << Script(4, bytes("Password:"))
        << QStringLiteral("send:-1 pause:200 problem:refused send:-1 pause:200 send:-1 pause:200 end:refused:0");
}

void TestDialogue::conversations()
{
    QFETCH(Role, role);
    QFETCH(bool, withPassword);
    QFETCH(Script, script);
    QFETCH(QString, expected);

    // An unset password and an empty one are different cases. The probe is given no value and ends
    // as missing, while the other roles get an empty string and still send the line.
    std::optional<QString> password;
    if (withPassword)
        password = kPassword;
    else if (role != Role::Probe)
        password = QString();
    Dialogue d(role, password, 200);
    const Run run = drive(d, script);
    QCOMPARE(run.actions.join(QLatin1Char(' ')), expected);
    checkMasked(run);

    // A driver that shows nothing gets the same conversation, without Received.
    Dialogue quiet(role, password, 200);
    // Must be set before the first event, since Received actions from earlier events would
    // otherwise end up in shown.
    quiet.setShowsReceived(false);
    const Run unshown = drive(quiet, script);
    QCOMPARE(unshown.actions, run.actions);
    QCOMPARE(unshown.texts, run.texts);
    QCOMPARE(unshown.shown, QString());
}

void TestDialogue::readerLoop_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("loginLineSent");
    QTest::addColumn<bool>("withPassword");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("expected");

    // The reader starts after its login line has gone out, so the script opens with the echo. The
    // login counts as a reply here, which makes nine, and the info command has number 1 where the
    // monitor has 0.
    Script all{bytes(kPassword.toLatin1() + "\r\ncmd >")};
    for (const QByteArray &r : kReplies)
        all.append(bytes(r));
    QTest::newRow("nine replies") << 0 << true << true << all
                                  << QStringLiteral("login send:1 reply:info send:2 reply:dev send:3 reply:phy send:4 "
                                                    "reply:temp send:5 reply:link send:6 reply:fan send:7 reply:pwr "
                                                    "send:8 reply:voltage end:complete:9");
    // The reader's order tests "link" last; a reply that matches nothing waits.
    QTest::newRow("keyword order and an unmatched reply")
        << 3 << true << true << Script{bytes("counters dev cmd >"), bytes("junk >"), bytes("link temp >")}
        << QStringLiteral("reply:dev send:4 reply:none reply:temp send:5");
    // No chunk but the third holds a ">", so the three are joined into one temp reply and the step
    // moves from 4 to 5.
    QTest::newRow("a prompt ends the reply in any chunk")
        << 4 << true << true << Script{bytes("gui temp\r\ntemp:CPU,"), bytes("40,\r\ncmd"), bytes(" >")}
        << QStringLiteral("reply:temp send:5");
    // At step -1 even a reply with a known keyword is left without a kind, and no command follows.
    QTest::newRow("replaced connection advances nothing")
        << -1 << true << true << Script{bytes("info cmd >")} << QStringLiteral("reply:none");
    // With no password there is no echo to look for, so the first reply after the sent line is
    // taken as the login. The second, with the same bytes, arrives at step 1 and matches nothing.
    QTest::newRow("empty password: the login line's reply")
        << 0 << true << false << Script{bytes("\r\ncmd >"), bytes("\r\ncmd >")}
        << QStringLiteral("login send:1 reply:none");
    QTest::newRow("empty password: a greeting is no login")
        << 0 << false << false << Script{bytes("Welcome\r\nPassword >")}
        << QStringLiteral("reply:none problem:missing");
    // One reply gives both results: the echo makes it the login and lets command 1 go out, then
    // the new request for the password is reported as a refusal.
    QTest::newRow("password refused after its echo")
        << 0 << true << true << Script{bytes(kPassword.toLatin1() + "\r\nPassword >")}
        << QStringLiteral("login send:1 problem:refused");
    // The same request for a password as in the row above, but no login line has been sent yet, so
    // there is nothing that could have been refused.
    QTest::newRow("greeting asking for the password is no refusal")
        << 0 << false << true << Script{bytes("Welcome\r\nPassword >")} << QStringLiteral("reply:none");
    QTest::newRow("closed in mid-reply") << 2 << true << true << Script{bytes("gui dev\r\nde"), named("close")}
                                         << QStringLiteral("end:closed:0");
}

void TestDialogue::readerLoop()
{
    QFETCH(int, step);
    QFETCH(bool, loginLineSent);
    QFETCH(bool, withPassword);
    QFETCH(Script, script);
    QFETCH(QString, expected);

    Dialogue d(Role::ReaderLoop, withPassword ? kPassword : QString());
    // Has to come before the script is fed: the step and the sent flag decide whether a reply can
    // be the login and which command follows it.
    d.setStep(step, loginLineSent);
    const Run run = drive(d, script);
    QCOMPARE(run.actions.join(QLatin1Char(' ')), expected);
    // The reader is built without a pause length and is expected to send its next command straight
    // after a reply.
    QCOMPARE(run.pauses, 0);
    checkMasked(run);
}

void TestDialogue::passwordSplitOverChunksIsMaskedInEveryText_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("echo");
    QTest::addColumn<bool>("repeatsTheLine"); // the reader takes it as the login
    QTest::addColumn<int>("chunk");

    for (const auto &[name, role] : {std::pair{"reader", Role::ReaderLoop}, std::pair{"monitor", Role::Monitor},
                                     std::pair{"probe", Role::Probe}, std::pair{"overview", Role::Overview}}) {
        // Small chunks put boundaries inside the echo, between the two bytes of a UTF-8 character
        // and between a UTF-16 byte and its NUL.
        for (int chunk : {1, 2, 3, 5}) {
            for (const QString &password : {kPassword, kLongPassword, kNonAsciiPassword}) {
                for (const char *encoding : {"latin-1", "utf-8", "utf-16", "utf-16 without NULs"}) {
                    // Without its NULs the UTF-16LE echo of these passwords reads as
                    // their Latin-1 bytes do.
                    const bool withNuls = qstrcmp(encoding, "utf-16") == 0;
                    // -1 stands for the whole password. For the eight-digit one the cut at 8 is
                    // skipped, because it would build the same row as -1 does, which leaves two
                    // rows per encoding where the longer passwords have three.
                    for (qsizetype chars : {qsizetype(4), qsizetype(8), qsizetype(-1)}) {
                        if (chars >= password.size())
                            continue; // the cut is the whole password: its own row
                        if (chars < 0)
                            chars = password.size();
                        QTest::addRow("%s, %s, %s, %s, %d", name, qPrintable(password), encoding,
                                      chars < password.size() ? qPrintable(QString::number(chars)) : "whole", chunk)
                            << role << password << echoOf(password, QLatin1String(encoding), chars)
                            << (!withNuls && chars >= password.size()) << chunk;
                    }
                }
            }
            // Four characters and the first byte of the fifth.
            QTest::addRow("%s, utf-8 cut inside a character, %d", name, chunk)
                << role << kNonAsciiPassword << QByteArray("p\xc3\xa4ss\xc3") << false << chunk;
        }
    }
}

void TestDialogue::passwordSplitOverChunksIsMaskedInEveryText()
{
    QFETCH(Role, role);
    QFETCH(QString, password);
    QFETCH(QByteArray, echo);
    QFETCH(bool, repeatsTheLine);
    QFETCH(int, chunk);

    Dialogue d(role, password, 200);
    if (role == Role::ReaderLoop)
        d.setStep(0, true); // the login line went out
    Script s{bytes("Welcome\r\nPassword:")};
    // Echo, prompt and first reply are joined before splitting, so a chunk can hold the end of the
    // echo and the start of what follows it.
    s += split(echo + "cmd >" + kReplies[0], chunk);
    s += split(kReplies[1], chunk);
    const Run run = drive(d, s);
    checkMasked(run, password);
    // checkMasked would also pass if the echo had simply been dropped. Asking for the asterisks
    // shows that the text was let out with the password replaced.
    QVERIFY(run.shown.contains(QLatin1String("********")));
    QVERIFY(run.texts.join(QString()).contains(QLatin1String("********")));
    if (role == Role::ReaderLoop)
        QCOMPARE(run.actions.value(0), repeatsTheLine ? QStringLiteral("login") : QStringLiteral("reply:none"));
}

void TestDialogue::readingThatBeginsLikeThePasswordStays_data()
{
    QTest::addColumn<Role>("role");
    QTest::newRow("reader") << Role::ReaderLoop;
    QTest::newRow("monitor") << Role::Monitor;
    QTest::newRow("probe") << Role::Probe;
}

// Only the echo of the password line is masked cut short: a fan at 5736 RPM
// is read as it is, while the log shows no four digits of the password.
void TestDialogue::readingThatBeginsLikeThePasswordStays()
{
    QFETCH(Role, role);
    const QByteArray fan = "gui fan\r\nfan:FAN1,5736 RPM,FAN2,4150 RPM,\r\ncmd >";
    Script s;
    if (role == Role::ReaderLoop) {
        // The echo and five replies bring the reader to the fan command. The seven events in the
        // other branch do the same for the monitor and the probe, so the fan reply arrives when it
        // is due.
        s = {bytes(kPassword.toLatin1() + "\r\ncmd >")};
        for (const QByteArray &r : kReplies.mid(0, 5))
            s.append(bytes(r));
    } else {
        s = monitorHappy().mid(0, 7);
    }
    s.append(bytes(fan));
    Dialogue d(role, kPassword, 200);
    d.setStep(0, true);
    const Run run = drive(d, s);
    // Exactly one text may hold FAN1, and it must equal the bytes fed in, with the speed intact
    // for whatever parses the reply.
    QCOMPARE(run.texts.filter(QLatin1String("FAN1")),
             QStringList{QString::fromLatin1(fan)});
    QVERIFY(!run.shown.contains(QLatin1String("5736")));
    // masked applies the stricter rule of the log: four matching digits become eight asterisks,
    // while 4150, which does not begin like the password, stays.
    QCOMPARE(d.masked(run.texts.filter(QLatin1String("FAN1")).value(0)),
             QStringLiteral("gui fan\r\nfan:FAN1,******** RPM,FAN2,4150 RPM,\r\ncmd >"));
}

void TestDialogue::wholePasswordIsMaskedInAnyReply_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("echo");
    QTest::newRow("plain") << kPassword << kPassword.toLatin1();
    // The full line is 20 bytes. The first 15 are the eight digits with their NULs, less the very
    // last NUL, and the CR LF is gone with it.
    QTest::newRow("utf-16, its last byte cut off") << kPassword << utf16Echo(kPassword).left(15);
    QTest::newRow("utf-16 without NULs") << kPassword << Wire::encodeUtf16le(kPassword).replace('\0', QByteArray());
    QTest::newRow("utf-8 beyond ASCII") << kNonAsciiPassword << kNonAsciiPassword.toUtf8();
}

// Far from the login, in the third reply: the whole forms are masked there too.
void TestDialogue::wholePasswordIsMaskedInAnyReply()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, echo);
    Script s = monitorHappy().mid(0, 4);
    // Follows four events, the login and the info and dev replies. The trailing ",0," shows that
    // the mask stops at the end of the echo and leaves the next field alone.
    s.append(bytes("gui counters\r\ncounters:" + echo + ",0,\r\ncmd >"));
    Dialogue d(Role::Monitor, password, 200);
    const Run run = drive(d, s);
    QCOMPARE(run.texts.filter(QLatin1String("counters:")),
             QStringList{QStringLiteral("gui counters\r\ncounters:********,0,\r\ncmd >")});
}

// The reader takes a UTF-8 echo of a password beyond ASCII as the login, and
// the enclosure asking again after it as a refusal.
void TestDialogue::utf8EchoThenAskedAgainIsARefusal()
{
    Dialogue d(Role::ReaderLoop, kNonAsciiPassword);
    d.setStep(0, true);
    // The bytes hold a single ">" at the end, so they form one reply, and the two mentions of the
    // password must lead to one refusal.
    const Run run = drive(d, {bytes(kNonAsciiPassword.toUtf8() + "\r\nPassword incorrect\r\nPassword >")});
    QCOMPARE(run.actions.join(QLatin1Char(' ')), QStringLiteral("login send:1 problem:refused"));
    checkMasked(run, kNonAsciiPassword);
}

void TestDialogue::tenMegabytesWithoutPromptEndAtTheBound()
{
    for (const Role role : {Role::Monitor, Role::Probe, Role::Overview}) {
        Dialogue d(role, kPassword, 0);
        const QByteArray block(64 * 1024, 'x');
        qsizetype fed = 0;
        // The second condition stops the loop after 10 MiB, so a dialogue that never ends fails
        // the check below and does not hang the test.
        while (!d.ended() && fed < 10 * 1024 * 1024) {
            d.received(block);
            fed += block.size();
            while (auto a = d.nextAction()) {
                if (a->type == Type::Ended)
                    QCOMPARE(a->ending, Ending::ReplyTooLong);
            }
        }
        QVERIFY(d.ended());
        // Ends as soon as the reply passes the bound, not after the whole stream.
        QVERIFY(fed <= Dialogue::kMaxReplyChars + block.size());
    }
}

void TestDialogue::readerLoopDropsAnOverlongReplyAndGoesOn()
{
    Dialogue d(Role::ReaderLoop, kPassword);
    // At step 1 the reader waits for the info reply, which is the one fed after the flood.
    d.setStep(1, true);
    const QByteArray block(3096, 'x');
    int dropped = 0;
    for (qsizetype fed = 0; fed < 10 * 1024 * 1024; fed += block.size()) {
        d.received(block);
        while (auto a = d.nextAction())
            dropped += a->type == Type::ReplyDropped;
    }
    // The stream passes the bound many times over, but it is all one reply without a prompt, so it
    // must be reported as dropped once.
    QCOMPARE(dropped, 1);
    d.received(kReplies[0]);
    QString reply;
    while (auto a = d.nextAction()) {
        if (a->type == Type::Reply)
            reply = a->text;
    }
    // Only a short carry of the dropped text stays in front of the reply.
    QVERIFY(reply.endsWith(QString::fromLatin1(kReplies[0])));
    QVERIFY(reply.size() < kReplies[0].size() + 100);
}

void TestDialogue::bytesDuringAPauseWaitForIt()
{
    Dialogue d(Role::Monitor, kPassword, 200);
    d.received("cmd >");
    QStringList seen;
    // Ends at the pause, because nextAction returns nothing until pauseElapsed is called. Unlike
    // drive, this loop does not call it, so the dialogue is left pausing.
    while (auto a = d.nextAction())
        seen << QString::number(int(a->type));
    QVERIFY(d.pausing());
    d.received(kReplies[0]);
    d.closed();
    // Nothing is decided during the pause, not even the close.
    QVERIFY(!d.nextAction());
    d.pauseElapsed();
    QStringList after;
    while (auto a = d.nextAction()) {
        // The reply brings out the next command and with it another pause. Unless that one is
        // ended too, the close stays held back and "closed" never appears.
        if (a->type == Type::Pause)
            d.pauseElapsed();
        if (a->type == Type::Reply)
            after << QStringLiteral("reply");
        if (a->type == Type::Ended)
            after << QString::fromLatin1(endingName(a->ending));
    }
    QCOMPARE(after.join(QLatin1Char(' ')), QStringLiteral("reply closed"));
}

void TestDialogue::floodDuringAPauseEndsPastTheBound_data()
{
    QTest::addColumn<qsizetype>("flood");
    QTest::addColumn<bool>("ends");
    // The reply bound, 1 MiB, holds for what a pause holds back too.
    QTest::newRow("1 MiB") << qsizetype(1024 * 1024) << false;
    QTest::newRow("1 MiB and a byte") << qsizetype(1024 * 1024 + 1) << true;
}

void TestDialogue::floodDuringAPauseEndsPastTheBound()
{
    QFETCH(qsizetype, flood);
    QFETCH(bool, ends);
    Dialogue d(Role::Monitor, kPassword, 200);
    d.received("cmd >");
    while (d.nextAction()) {
    }
    QVERIFY(d.pausing());
    const QByteArray block(64 * 1024, 'x');
    // The last block is cut to what is still missing: for 1 MiB and a byte, sixteen full blocks
    // are followed by a single byte.
    for (qsizetype fed = 0; fed < flood; fed += block.size())
        d.received(block.left(std::min(block.size(), flood - fed)));
    std::optional<Ending> ending;
    // pauseElapsed is not called here, so an ending found by this loop came out while the pause
    // was still running.
    while (auto a = d.nextAction()) {
        if (a->type == Type::Ended)
            ending = a->ending;
    }
    QCOMPARE(ending.has_value(), ends);
    if (ends)
        QCOMPARE(*ending, Ending::ReplyTooLong);
}

void TestDialogue::linesOnTheWire()
{
    Dialogue d(Role::Monitor, kPassword, 200);
    const Run run = drive(d, monitorHappy());
    // The password line and the eight commands. Entry 0 is the password, which is why the loop
    // below compares entry i + 1 with command i.
    QCOMPARE(run.sent.size(), 9);
    QCOMPARE(run.sent.at(0), utf16Echo(kPassword));
    // Spelled out by hand, so the encoding is checked without the help of encodeUtf16le. The
    // length is given because the literal is full of NULs: eight characters and CR LF, two bytes
    // each, make 20.
    QCOMPARE(run.sent.at(1), QByteArray("g\0u\0i\0 \0i\0n\0f\0o\0\r\0\n\0", 20));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(run.sent.at(i + 1), Wire::encodeUtf16le(Wire::XeloMonCmds().at(i)));
    QCOMPARE(d.commands(), Wire::XeloMonCmds());
    // The reader's list begins with the password line, which shifts its command numbers up by one
    // against the monitor's, whose list leaves that line out.
    QCOMPARE(Dialogue(Role::ReaderLoop, kPassword).commands(),
             QStringList{kPassword + Wire::kLineEnd} + Wire::XeloMonCmds());
    QCOMPARE(Dialogue(Role::Overview, kPassword).commands(), QStringList{Wire::XeloMonCmds().at(0)});
}

void TestDialogue::eventsAfterTheEndAreIgnored()
{
    Dialogue d(Role::Monitor, kPassword, 0);
    d.closed();
    QCOMPARE(d.nextAction()->ending, Ending::Closed);
    // A prompt that would start the conversation, a second close and an error: each leads to an
    // action on a live dialogue, but after Ended none may come out.
    d.received("cmd >");
    d.closed();
    d.failed();
    QVERIFY(!d.nextAction());
}

// The APPLESS form creates no application object. That suffices because no test here needs an
// event loop. The moc include after it is required since the Q_OBJECT class is defined in a source
// file.
QTEST_APPLESS_MAIN(TestDialogue)
#include "tst_dialogue.moc"
