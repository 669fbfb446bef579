// The enclosure simulator over real loopback sockets: greeting, login,
// the eight reply layouts as the console cuts them, and the fault knobs.

#include "simrunner.h"

#include "link/records.h"
#include "link/wire.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Checks the simulator's wire behaviour from the client's side and then cuts its replies with the
// console's own Records functions. Most tests give a SimRunner one scenario per address, start it,
// and connect a Client to the port it reports. A client must read the greeting before it asks
// anything, and must log in first if the scenario has a password. Faults, scenario changes and
// logging are then judged by the bytes received, the state of the connection and the runner's log.
const QString kPassword = QStringLiteral("57362655");
// How long a test waits to see that nothing arrives.
constexpr int kSilenceMs = 300;
// Order matters, because firstMatch() returns the first keyword that a reply contains. replies()
// also tries a second order, with "link" ahead of "temp".
const QStringList kReaderOrder{"info", "dev", "counters", "temp", "fan", "power", "voltage", "link"};

// A blocking CLI client that speaks like the console: UTF-16LE lines, a reply
// ends at the first ">".
class Client final
{
public:
    // An upper limit for steps that should succeed; a passing test normally returns long before
    // it.
    static constexpr int kWaitMs = 5000;

    bool open(const QString &address, quint16 port)
    {
        m_socket.connectToHost(address, port);
        return m_socket.waitForConnected(kWaitMs);
    }
    // Returns whatever has arrived once a ">" is seen, the time runs out or the peer closes. A
    // result without ">" is therefore a partial reply, which closeMidReply() relies on.
    QByteArray readReply(int timeoutMs = kWaitMs)
    {
        QByteArray got;
        chunks.clear();
        const QDeadlineTimer deadline(timeoutMs);
        while (!got.contains('>')) {
            // Buffered bytes are checked first, because waitForReadyRead() waits for new data and
            // would ignore what is already there. The lower bound of 1 keeps the timeout positive,
            // since a negative one would wait without limit.
            if (m_socket.bytesAvailable() == 0
                && !m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                break;
            // Takes everything buffered, so bytes behind the ">" also end up in this reply and not
            // in the next one.
            const QByteArray chunk = m_socket.readAll();
            chunks.append(chunk);
            got += chunk;
        }
        return got;
    }
    // Waits until the bytes are handed over, because no event loop runs here to flush the socket
    // later.
    void send(const QString &line)
    {
        m_socket.write(Xelo::Wire::encodeUtf16le(line + Xelo::Wire::kLineEnd));
        m_socket.waitForBytesWritten(kWaitMs);
    }
    // Works only when the previous reply has been read; otherwise the old prompt's ">" would end
    // the read and every answer would be off by one.
    QString ask(const QString &line)
    {
        send(line);
        return Xelo::Wire::decodeAscii(readReply());
    }
    // True when the simulator closed its side.
    bool waitClosed(int timeoutMs = kWaitMs)
    {
        // Tested first because waitForDisconnected() returns false on a socket that is already
        // disconnected, for example when readReply() has seen the close.
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        return m_socket.waitForDisconnected(timeoutMs);
    }
    // True when nothing arrived within the wait and the connection is still up.
    bool staysSilent(int waitMs)
    {
        // waitForReadyRead() also returns false when the peer closes, so the connection state has
        // to be checked to tell silence from a disconnect.
        return !m_socket.waitForReadyRead(waitMs) && m_socket.bytesAvailable() == 0
               && m_socket.state() == QAbstractSocket::ConnectedState;
    }
    // The pieces of the latest readReply() call only, since each call clears the list. How many
    // there are depends on how TCP delivers the data.
    QList<QByteArray> chunks;

private:
    QTcpSocket m_socket;
};

// Replaces top-level keys whole and does not merge nested objects: a patch with "faults" discards
// any earlier "faults" object. The base is a copy, so the caller's object stays as it was.
QJsonObject patched(QJsonObject base, const QJsonObject &patch)
{
    for (auto it = patch.begin(); it != patch.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// Removes the key entirely. For "password" this gives an enclosure that shows its command prompt
// without a login.
QJsonObject healthyWithout(const QString &key)
{
    QJsonObject o = SimRunner::healthyScenario();
    o.remove(key);
    return o;
}

// The first keyword that a classification in the given order finds.
QString firstMatch(const QString &reply, const QStringList &order)
{
    // Where a reply contains several keywords, the order of the list decides, not their position
    // in the reply. Without a match the result is empty, which greeting() expects.
    for (const QString &k : order)
        if (reply.contains(k))
            return k;
    return {};
}

using Records = QList<QStringList>;

} // namespace

// Each slot whose name ends in _data supplies the rows for the test of the same name. Every test
// starts its own simulator or process, so none depends on another having run.
class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void greeting_data();
    void greeting();
    void login_data();
    void login();
    void replies_data();
    void replies();
    void emptyListYieldsNoRecord();
    void chunkedReply();
    void closeMidReply();
    void hang_data();
    void hang();
    void highBytes();
    void severalAddressesAndClients();
    void scenarioChangeTakesEffectAtNextConnection();
    void logShowsConversationWithoutPassword();
    void loginLineNeverLoggedWithoutScenarioPassword();
    void badScenarioStopsStart();
};

void TestSim::greeting_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QString>("greeting");
    // The default greeting follows from the scenario: with a password it ends in the password
    // prompt, without one directly in "cmd >".
    QTest::newRow("password asked") << SimRunner::healthyScenario()
                                    << QStringLiteral("\r\nEnclosure CLI\r\nPassword >");
    QTest::newRow("no password") << healthyWithout(QStringLiteral("password"))
                                 << QStringLiteral("\r\nEnclosure CLI\r\ncmd >");
    // Here a password is still required, but the prompt does not say so; a custom greeting is sent
    // exactly as given.
    QTest::newRow("custom, without Password")
        << patched(SimRunner::healthyScenario(), {{"greeting", "Login:>"}})
        << QStringLiteral("Login:>");
}

void TestSim::greeting()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QString, greeting);
    SimRunner sim;
    sim.setScenario(QStringLiteral("127.0.0.1"), scenario);
    // No port is requested, so clients must use the one that sim.port() reports after the start.
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(QStringLiteral("127.0.0.1"), sim.port()));
    const QString got = Xelo::Wire::decodeAscii(c.readReply());
    QCOMPARE(got, greeting);
    // A later connection's greeting reaches the reader loop, which must drop it.
    QCOMPARE(firstMatch(got, QStringList{kPassword} + kReaderOrder), QString());
}

void TestSim::login_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("replies"); // the last one may be cut short by the close
    QTest::addColumn<bool>("closed");

    const QJsonObject healthy = SimRunner::healthyScenario();
    // The simulator echoes the login line before the prompt, so the accepted password itself
    // appears in the reply.
    const QString ok = kPassword + QStringLiteral("\r\ncmd >");
    // Ends in ">" like any complete reply, so the client can send its next attempt straight away.
    const QString retry = QStringLiteral("1111\r\nPassword incorrect\r\nPassword >");
    const QString info = QStringLiteral("gui info:XE-4200,SN00012345,2.1.7\r\ncmd >");

    QTest::newRow("right password repeated, then commands")
        << healthy << QStringList{kPassword, "gui info"} << QStringList{ok, info} << false;
    QTest::newRow("wrong, prompted again, then right")
        << healthy << QStringList{"1111", kPassword} << QStringList{retry, ok} << false;
    // Until the login has succeeded any line is taken as a password attempt, even a valid command.
    QTest::newRow("command before login counts as wrong")
        << healthy << QStringList{"gui info"}
        << QStringList{"gui info\r\nPassword incorrect\r\nPassword >"} << false;
    // No prompt follows, so readReply() finds no ">" and returns when the connection closes.
    QTest::newRow("wrong closes")
        << patched(healthy, {{"wrongPassword", "close"}}) << QStringList{"1111"}
        << QStringList{"1111\r\nPassword incorrect\r\n"} << true;
    // With a limit of 2 the first wrong line gets the normal retry prompt; the second gets the
    // error text and the close.
    QTest::newRow("closes after the last allowed attempt")
        << patched(healthy, {{"maxPasswordAttempts", 2}}) << QStringList{"1111", "2222"}
        << QStringList{retry, "2222\r\nPassword incorrect\r\n"} << true;
    // The reply ends in "cmd >" just as after a real login, so a client that always sends its
    // password can carry on with commands.
    QTest::newRow("no password: login line echoed as unknown command")
        << healthyWithout(QStringLiteral("password")) << QStringList{kPassword, "gui info"}
        << QStringList{kPassword + "\r\nUnknown command\r\ncmd >", info} << false;
    // An empty line is not reported as an unknown command; its empty echo is followed by the
    // prompt alone.
    QTest::newRow("no password: empty login line gets the prompt")
        << healthyWithout(QStringLiteral("password")) << QStringList{QString()}
        << QStringList{"\r\ncmd >"} << false;
}

void TestSim::login()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, replies);
    QFETCH(bool, closed);
    SimRunner sim;
    sim.setScenario(QStringLiteral("127.0.0.1"), scenario);
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(QStringLiteral("127.0.0.1"), sim.port()));
    // Discards the greeting; left unread, its ">" would be taken as the end of the first answer.
    c.readReply();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString reply = c.ask(lines.at(i));
        QCOMPARE(reply, replies.at(i));
        // Overview and monitor send the password whenever they see "Password".
        if (reply.endsWith(QLatin1String("cmd >")))
            QVERIFY(!reply.contains(QLatin1String("Password")));
    }
    // The silent case also catches surplus bytes after the last reply, which would shift the
    // answers to later commands.
    if (closed)
        QVERIFY(c.waitClosed());
    else
        QVERIFY(c.staysSilent(kSilenceMs));
}

// skip counts from the start of the keyword to the first field. For most rows it is the keyword
// plus its colon, as in 4 + 1 = 5 for "info" and 8 + 1 = 9 for "counters"; "link" skips just its
// four letters. group is the number of fields in one record.
void TestSim::replies_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("group");
    QTest::addColumn<Records>("records");

    const QString end = QStringLiteral("\r\n");
    // This reply has no comma after its last value, so the line end stays attached to the third
    // field.
    QTest::newRow("info") << "gui info" << "info" << 5 << 3
                          << Records{{"XE-4200", "SN00012345", "2.1.7" + end}};
    QTest::newRow("dev") << "gui dev" << "dev" << 4 << 2
                         << Records{{"Disk1", "OK"}, {"Disk2", "OK"}};
    // Six fields per record: the group letter, the phy number and four error counts.
    QTest::newRow("counters") << "gui counters" << "counters" << 9 << 6
                              << Records{{"A", "0", "0", "0", "0", "0"},
                                         {"A", "1", "0", "1", "0", "2"}};
    // Group size 1 keeps the line end after the trailing comma as a last record,
    // past the counter records it would pair with.
    QTest::newRow("link") << "gui link" << "link" << 4 << 1
                          << Records{{"up"}, {"down"}, {end}};
    QTest::newRow("temp") << "gui temp" << "temp" << 5 << 2
                          << Records{{"CPU", "41"}, {"Backplane", "35"}};
    QTest::newRow("fan") << "gui fan" << "fan" << 4 << 2
                         << Records{{"FAN1", "4200 RPM"}, {"FAN2", "4150 RPM"}};
    QTest::newRow("power") << "gui power" << "power" << 6 << 2
                           << Records{{"PSU1", "OK"}, {"PSU2", "OK"}};
    QTest::newRow("voltage") << "gui voltage" << "voltage" << 8 << 2
                             << Records{{"+5V", "5.02"}, {"+12V", "12.10"}};
}

// Runs one command on a fresh login and checks the raw reply, its classification and the cut into
// fields.
void TestSim::replies()
{
    QFETCH(QString, command);
    QFETCH(QString, keyword);
    QFETCH(int, skip);
    QFETCH(int, group);
    QFETCH(Records, records);
    SimRunner sim;
    sim.setScenario(QStringLiteral("127.0.0.1"), SimRunner::healthyScenario());
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(QStringLiteral("127.0.0.1"), sim.port()));
    c.readReply();
    // Without the login the command would be answered as a wrong password.
    c.ask(kPassword);
    const QString reply = c.ask(command);

    QVERIFY2(reply.startsWith(command) && reply.endsWith(QLatin1String("\r\ncmd >")), qPrintable(reply));
    // Each reply lands in its own slot, in the reader's order and in the monitor's.
    QCOMPARE(firstMatch(reply, QStringList{kPassword} + kReaderOrder), keyword);
    // The same reply must be classified alike in both orders, so no reply may contain another
    // command's keyword.
    QCOMPARE(firstMatch(reply, {"info", "dev", "counters", "link", "temp", "fan", "power",
                                "voltage"}),
             keyword);

    // An incomplete last group is dropped: for "dev" the five fields Disk1, OK, Disk2, OK and the
    // line end give two records.
    QCOMPARE(Xelo::Records::extract(reply, keyword, skip, group), records);
    const QStringList fields = Xelo::Records::regionFields(reply, keyword, skip).value();
    if (keyword == QLatin1String("info")) {
        QCOMPARE(fields.size(), 3); // read by position: exactly three
    } else {
        // Lists end with ",": the line end is a short last group, never part of a value.
        QCOMPARE(fields.last(), QStringLiteral("\r\n"));
        // The extra field is the line end. "dev" gives 2 * 2 + 1 = 5 and "counters" 2 * 6 + 1 =
        // 13. With group size 1 the line end already counts as a record, so "link" gives 3 * 1 + 0
        // = 3.
        QCOMPARE(fields.size(), records.size() * group + (group == 1 ? 0 : 1));
    }
    // For "link" the cut that skips the marker test must give the same fields as the checked one.
    if (keyword == QLatin1String("link"))
        QCOMPARE(Xelo::Records::cutWithoutMarkerTest(reply, keyword, skip), fields);
}

void TestSim::emptyListYieldsNoRecord()
{
    SimRunner sim;
    // Leaving out the password lets the test ask for the devices without logging in.
    sim.setScenario(QStringLiteral("127.0.0.1"), patched(healthyWithout(QStringLiteral("password")),
                                                         {{"devices", QJsonArray{}}}));
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(QStringLiteral("127.0.0.1"), sim.port()));
    c.readReply();
    const QString reply = c.ask(QStringLiteral("gui dev"));
    QCOMPARE(reply, QStringLiteral("gui dev:\r\ncmd >"));
    // Only the line end is left after the colon, one field where a record needs two, so nothing is
    // extracted.
    QVERIFY(Xelo::Records::extract(reply, QStringLiteral("dev"), 4, 2).isEmpty());
}

void TestSim::chunkedReply()
{
    SimRunner sim;
    sim.setScenario(QStringLiteral("127.0.0.1"), SimRunner::healthyScenario());
    // The second address serves the same scenario in small pieces, so its replies can be compared
    // directly with the undivided ones.
    sim.setScenario(QStringLiteral("127.0.0.2"),
                    patched(SimRunner::healthyScenario(),
                            {{"faults", QJsonObject{{"chunkBytes", 7}, {"chunkDelayMs", 30}}}}));
    QVERIFY(sim.start());
    Client whole, cut;
    QVERIFY(whole.open(QStringLiteral("127.0.0.1"), sim.port()));
    QVERIFY(cut.open(QStringLiteral("127.0.0.2"), sim.port()));
    whole.readReply();
    cut.readReply();
    whole.ask(kPassword);
    cut.ask(kPassword);

    const QString expected = whole.ask(QStringLiteral("gui temp"));
    QCOMPARE(cut.ask(QStringLiteral("gui temp")), expected);
    // The reply has 36 characters, which makes six pieces of at most 7 bytes. The test asks for
    // only two, because TCP may merge pieces on the way.
    QVERIFY2(cut.chunks.size() >= 2, "the reply came in one piece");
    // The prompt's ">" is the last character, so a first piece without it shows that the client
    // had to go on reading.
    QVERIFY(!cut.chunks.first().contains('>'));
}

void TestSim::closeMidReply()
{
    SimRunner sim;
    // The fault is tied to one command; the other replies and the login stay complete.
    sim.setScenario(QStringLiteral("127.0.0.1"),
                    patched(SimRunner::healthyScenario(),
                            {{"faults", QJsonObject{{"closeMidReply", "gui fan"},
                                                    {"closeAfterBytes", 10}}}}));
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(QStringLiteral("127.0.0.1"), sim.port()));
    c.readReply();
    c.ask(kPassword);
    QCOMPARE(c.ask(QStringLiteral("gui temp")).left(8), QStringLiteral("gui temp"));
    c.send(QStringLiteral("gui fan"));
    // "gui fan:" has 8 bytes, so closing after 10 leaves two letters of the first fan name. The
    // close ends the read without waiting for the full timeout.
    QCOMPARE(c.readReply(), QByteArray("gui fan:FA"));
    QVERIFY(c.waitClosed());
}

// hangAfter counts the messages sent before the silence, the greeting included. After 3, for
// example, the greeting, the login and one command have been answered, so answered is 2; -1 marks
// that not even a greeting comes.
void TestSim::hang_data()
{
    QTest::addColumn<int>("hangAfter");
    QTest::addColumn<int>("answered"); // lines answered before the silence
    QTest::newRow("accepts and never sends") << 0 << -1;
    QTest::newRow("greeting only") << 1 << 0;
    QTest::newRow("after the login and one reply") << 3 << 2;
}

void TestSim::hang()
{
    QFETCH(int, hangAfter);
    QFETCH(int, answered);
    SimRunner sim;
    sim.setScenario(QStringLiteral("127.0.0.1"),
                    patched(SimRunner::healthyScenario(),
                            {{"faults", QJsonObject{{"hangAfter", hangAfter}}}}));
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(QStringLiteral("127.0.0.1"), sim.port()));
    // Without a greeting there is nothing to read and no line to send, so silence on the open
    // connection is the whole check.
    if (answered < 0) {
        QVERIFY(c.staysSilent(kSilenceMs));
        return;
    }
    QVERIFY(c.readReply().endsWith('>'));
    // Lines below index answered get replies and the one at that index is held back: with 2, the
    // login and "gui info" are answered and "gui dev" is not.
    const QStringList lines{kPassword, QStringLiteral("gui info"), QStringLiteral("gui dev")};
    for (int i = 0; i < answered; ++i)
        QVERIFY(c.ask(lines.at(i)).endsWith(QLatin1Char('>')));
    c.send(lines.at(answered));
    QVERIFY(c.staysSilent(kSilenceMs));
    // Polled, because the log entry may reach the runner later than the silence is observed.
    QTRY_VERIFY(sim.log().contains(QLatin1String("held back")));
}

void TestSim::highBytes()
{
    SimRunner sim;
    QJsonObject s = patched(SimRunner::healthyScenario(),
                            {{"faults", QJsonObject{{"highBytes", true}}}});
    // The degree sign lies outside ASCII but fits in one byte, so the test can follow it from the
    // scenario through the wire to the decoded text.
    s.insert("temperatures", QJsonArray{QJsonObject{{"location", QString::fromUtf8("Zone \u00b0C")},
                                                    {"value", "40"}}});
    sim.setScenario(QStringLiteral("127.0.0.1"), s);
    QVERIFY(sim.start());
    Client c;
    QVERIFY(c.open(QStringLiteral("127.0.0.1"), sim.port()));
    QVERIFY(c.readReply().startsWith("\xFF\xFB\x01"));
    c.ask(kPassword);
    c.send(QStringLiteral("gui temp"));
    const QByteArray raw = c.readReply();
    // The three-byte prefix comes before replies as well as the greeting. The literal is split
    // after \xB0 because the C that follows is a hexadecimal digit and would become part of the
    // escape.
    QVERIFY(raw.startsWith("\xFF\xFB\x01gui temp:Zone \xB0" "C,40,"));
    // The prefix lies ahead of the keyword and does not disturb the cut. Decoding as ASCII turns
    // the byte 0xB0 into "?".
    QCOMPARE(Xelo::Records::extract(Xelo::Wire::decodeAscii(raw), QStringLiteral("temp"), 5, 2),
             (Records{{"Zone ?C", "40"}}));
}

void TestSim::severalAddressesAndClients()
{
    SimRunner sim;
    sim.setScenario(QStringLiteral("127.0.0.2"), SimRunner::healthyScenario());
    sim.setScenario(QStringLiteral("127.0.0.3"),
                    patched(SimRunner::healthyScenario(), {{"model", "XE-2400"}}));
    QVERIFY(sim.start());
    Client a1, a2, b;
    // Two clients share one address and the third uses the other, all connected at once, so both
    // separate conversations and separate scenarios are covered.
    for (Client *c : {&a1, &a2, &b}) {
        QVERIFY(c->open(c == &b ? QStringLiteral("127.0.0.3") : QStringLiteral("127.0.0.2"),
                        sim.port()));
        c->readReply();
        c->ask(kPassword);
    }
    QVERIFY(b.ask(QStringLiteral("gui info")).startsWith(QLatin1String("gui info:XE-2400,")));
    QVERIFY(a2.ask(QStringLiteral("gui info")).startsWith(QLatin1String("gui info:XE-4200,")));
    QVERIFY(a1.ask(QStringLiteral("gui fan")).startsWith(QLatin1String("gui fan:FAN1,")));
    QVERIFY(sim.stop()); // SIGTERM with clients connected: clean exit
}

void TestSim::scenarioChangeTakesEffectAtNextConnection()
{
    SimRunner sim;
    sim.setScenario(QStringLiteral("127.0.0.1"), SimRunner::healthyScenario());
    QVERIFY(sim.start());
    // Connected before the change and kept open, so it can show at the end that a running
    // conversation keeps the scenario it began with.
    Client before;
    QVERIFY(before.open(QStringLiteral("127.0.0.1"), sim.port()));
    before.readReply();
    before.ask(kPassword);

    // Replaces the scenario while the simulator is running; there is no restart between the two
    // clients.
    sim.setScenario(QStringLiteral("127.0.0.1"),
                    patched(SimRunner::healthyScenario(),
                            {{"fans", QJsonArray{QJsonObject{{"name", "FAN1"}, {"value", "fail"}}}}}));
    Client after;
    QVERIFY(after.open(QStringLiteral("127.0.0.1"), sim.port()));
    after.readReply();
    after.ask(kPassword);
    QCOMPARE(after.ask(QStringLiteral("gui fan")), QStringLiteral("gui fan:FAN1,fail,\r\ncmd >"));
    // Asked after the new client has already received the failed fan, so the old values cannot be
    // explained by a change not yet read.
    QVERIFY(before.ask(QStringLiteral("gui fan")).contains(QLatin1String("4200 RPM")));
}

void TestSim::logShowsConversationWithoutPassword()
{
    SimRunner sim;
    sim.setScenario(QStringLiteral("127.0.0.1"), SimRunner::healthyScenario());
    QVERIFY(sim.start());
    {
        // The inner block destroys the client, which closes its socket and leads to the "peer
        // closed" entry awaited below.
        Client c;
        QVERIFY(c.open(QStringLiteral("127.0.0.1"), sim.port()));
        c.readReply();
        // The wrong password is sent first because it must stay out of the log just like the right
        // one.
        c.ask(QStringLiteral("99999999"));
        c.ask(kPassword);
        c.ask(QStringLiteral("gui power"));
    }
    QTRY_VERIFY(sim.log().contains(QLatin1String("peer closed")));
    // Stopped before the log is read, so that the final "stopped" entry is included.
    QVERIFY(sim.stop());
    const QString log = sim.log();
    // Login lines appear by length and outcome only, while commands and their replies appear in
    // full with line ends written as escapes.
    for (const char *event : {"accepted from", "send greeting", "wrong password, attempt 1",
                              "recv login line (8 chars): accepted", "recv \"gui power\"",
                              "send reply to \"gui power\": \"gui power:PSU1,OK,PSU2,OK,\\r\\ncmd >\"",
                              "stopped"})
        QVERIFY2(log.contains(QLatin1String(event)), event);
    QVERIFY(!log.contains(kPassword));
    QVERIFY(!log.contains(QLatin1String("99999999")));
}

// Without a password in the scenario the console's first line is still its
// login line: it is answered as an unknown command, and neither the line nor
// the reply that repeats it reaches the log.
void TestSim::loginLineNeverLoggedWithoutScenarioPassword()
{
    SimRunner sim;
    sim.setScenario(QStringLiteral("127.0.0.1"), healthyWithout(QStringLiteral("password")));
    QVERIFY(sim.start());
    // Ten characters long, matching the length expected in the log below, and unlike any other
    // text in the conversation, so a hit can only come from this line.
    const QString secret = QStringLiteral("Zq7pW3xK91");
    {
        Client c;
        QVERIFY(c.open(QStringLiteral("127.0.0.1"), sim.port()));
        c.readReply();
        // The answer repeats the line, so both the received line and the sent reply have to be
        // kept out of the log.
        QVERIFY(c.ask(secret).contains(QLatin1String("Unknown command")));
        QVERIFY(c.ask(QStringLiteral("gui power")).contains(QLatin1String("PSU1")));
    }
    QTRY_VERIFY(sim.log().contains(QLatin1String("peer closed")));
    QVERIFY(sim.stop());
    const QString log = sim.log();
    QVERIFY2(!log.contains(secret), qPrintable(log));
    QVERIFY(log.contains(QLatin1String("recv login line (10 chars)")));
    QVERIFY(log.contains(QLatin1String("recv \"gui power\"")));
}

void TestSim::badScenarioStopsStart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Three error counts where the simulator requires four, in otherwise valid JSON.
    f.write(R"({"counters": [{"group": "A", "phy": 0, "errors": [0, 0, 0]}]})");
    // Closing flushes the buffered text, so the process started next reads the complete file.
    f.close();
    QProcess p;
    // Started directly and not through SimRunner, because the test needs the exit code and both
    // output streams of a start that fails.
    p.start(QStringLiteral(XELO_SIM_BIN),
            {"--port", "0", "--listen", QStringLiteral("127.0.0.1=") + path});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("four counts"));
    // Nothing may appear on standard output; the complaint belongs on standard error alone.
    QVERIFY(p.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
