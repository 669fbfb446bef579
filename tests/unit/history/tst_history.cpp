// The readings history: recording the monitor's polls against the simulator,
// retention, migration of an older file, and a file that cannot be written.

#include "config/guiconf.h"
#include "debugcapture.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "link/receiver.h"
#include "link/statusreply.h"
#include "monitor/cycle.h"
#include "monitor/alertstate.h"
#include "platform/failure.h"
#include "simrunner.h"

#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QUdpSocket>
#include <QtTest>

#include <cmath>
#include <future>

using namespace Xelo;
using namespace Xelo::History;

namespace {

// Upper bound for each wait on the recorder's writer, which works on its own thread; a test that
// gets there sooner goes on at once.
constexpr int kRecordWaitMs = 20000;

// Starts from the healthy scenario and replaces five lists, each with at least one good entry
// beside a failed or unreadable one. PHY errors and links stay as the healthy scenario has them,
// and the first test relies on those values too.
QJsonObject mixedScenario()
{
    QJsonObject s = SimRunner::healthyScenario();
    // Builds an array of two-key objects, keeping the order of the rows. That order becomes the
    // slot order the tests check by index.
    const auto pairs = [](const char *k1, const char *k2,
                          std::initializer_list<std::pair<const char *, const char *>> rows) {
        QJsonArray a;
        for (const auto &[v1, v2] : rows)
            a.append(QJsonObject{{QLatin1String(k1), QLatin1String(v1)}, {QLatin1String(k2), QLatin1String(v2)}});
        return a;
    };
    s.insert("temperatures", pairs("location", "value", {{"CPU", "41"}, {"Backplane", "N/A"}, {"Inlet", "23"}}));
    s.insert("fans", pairs("name", "value", {{"FAN1", "4200 RPM"}, {"FAN2", "fail"}}));
    s.insert("powers", pairs("name", "status", {{"PSU1", "OK"}, {"PSU2", "fail"}}));
    // The leading space and capital letter are deliberate: " Fail" must still count as a failed
    // device.
    s.insert("devices", pairs("name", "status", {{"Disk1", "OK"}, {"Disk2", " Fail"}}));
    s.insert("voltages", pairs("rail", "reading", {{"+5V", "5.02"}, {"+12V", " "}, {"+3.3V", "3.31"}}));
    return s;
}

// Values of one series as "name=value" with "-" for missing, per poll.
QStringList shown(const SeriesSet &set, int poll)
{
    QStringList out;
    for (const Series &s : set.series) {
        // A poll index past the end yields kMissing, so it is shown as "-" like a reading that was
        // missing. NaN never equals itself, hence std::isnan.
        const double v = s.values.value(poll, kMissing);
        out << s.sensor + QLatin1Char('=') + (std::isnan(v) ? QStringLiteral("-") : QString::number(v));
    }
    return out;
}

// The latest poll's values of quantity q by sensor, in slot order.
QList<QPair<QString, double>> storedByName(Store &store, const QString &address, Quantity q)
{
    // Reads the tables directly, because query() leaves out sensors that never had a reading and
    // these tests need to see them. Quantities may share one stored row, so the row number is
    // looked up rather than taken from q.
    const int row = Store::rowOf(q);
    QSqlQuery s(store.database());
    s.prepare(QStringLiteral("SELECT vals FROM sample JOIN enclosure ON enclosure.id = enclosure_id"
                             " WHERE address = ? AND quantity = ? ORDER BY time DESC LIMIT 1"));
    s.addBindValue(address);
    s.addBindValue(row);
    if (!s.exec() || !s.next())
        return {};
    // One sample row packs the values of all its sensors, and a value's index is the slot of its
    // sensor in the sensor table.
    const QList<double> values = Store::unpack(q, s.value(0).toByteArray());
    QSqlQuery n(store.database());
    n.prepare(QStringLiteral("SELECT slot, name FROM sensor JOIN enclosure ON enclosure.id = enclosure_id"
                             " WHERE address = ? AND quantity = ? ORDER BY slot"));
    n.addBindValue(address);
    n.addBindValue(row);
    n.exec();
    // Storing an empty name leaves just the prefix that marks the quantity. Sensors of another
    // quantity in the same row lack it and are skipped; an empty prefix matches every name.
    const QString prefix = Store::storedName(q, QString());
    QList<QPair<QString, double>> out;
    // The slot, not the position in this result, picks the value, since skipped sensors leave
    // gaps. A slot past the end of the packed values counts as missing.
    while (n.next()) {
        const QString name = n.value(1).toString();
        if (name.startsWith(prefix))
            out.append({name.mid(prefix.size()), values.value(n.value(0).toInt(), kMissing)});
    }
    return out;
}

// The values alone, still in slot order, so a missing reading keeps its index. The list is empty
// when nothing is stored.
QList<double> stored(Store &store, const QString &address, Quantity q)
{
    QList<double> out;
    for (const auto &[name, value] : storedByName(store, address, q))
        out.append(value);
    return out;
}

// Returns -1 when the statement fails or yields no row, so a broken query can never pass for a
// count of 0.
int count(Store &store, const QString &sql)
{
    QSqlQuery q(store.database());
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}

// The smallest poll worth storing: a single temperature sensor. Passing kMissing as temp gives a
// sensor that is present but has no reading.
PollReadings poll(qint64 timeMs, double temp, const QString &address = QStringLiteral("10.0.0.1"))
{
    PollReadings p;
    p.address = address;
    p.timeMs = timeMs;
    p.values[Quantity::Temperature] = {{QStringLiteral("Backplane"), temp}};
    return p;
}

// Rounds down to the start of the hour, for example 5400000 to 3600000. This holds for times from
// 1970 on; a negative remainder would round the other way.
qint64 floorHour(qint64 ms) { return ms - ms % kHourMs; }

} // namespace

// The tests share one temporary working directory and, by relative name, one history file in it,
// which init() removes before every test and every data row. The tests that run a real monitor
// cycle also depend on process-wide console state, so they call resetConsole() first.
class TestHistory : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    QString m_previousDir;
    // Cleared when the loopback address cannot be pinged. The tests that run a cycle are then
    // skipped, since a cycle would not get as far as polling.
    bool m_echo = true;

    // One cycle over IPList.txt "127.0.0.1" with traps to a loopback sink.
    CycleReport cycle(Recorder &recorder, quint16 cliPort, quint16 trapPort)
    {
        // The recorder is connected to the cycle only through onPoll. The call returns when the
        // cycle is over, but the recorder may still be writing, so callers use waitIdle() before
        // they read the file.
        MonitorOptions o;
        o.cliPort = cliPort;
        o.trapPort = trapPort;
        o.pauseMs = 5;
        o.receiveTimeoutMs = 3000;
        o.onPoll = recorder.hook();
        return MonBGDo_Work(o);
    }

    void resetConsole()
    {
        // Settings, pending alerts and received replies outlive a single test. An alert still
        // latched from an earlier cycle would not be sent again, and the alert rows expected by
        // the next test would be missing.
        GUIConf::resetToDefaults();
        PendingAlerts::resetAll();
        Receiver::resetAll();
        GUIConf c;
        c.setCliPassword(QStringLiteral("57362655"));
        c.setEnSnmp(QStringLiteral("true"));
        c.setSnmpRecvIp(QStringLiteral("127.0.0.1"));
    }

private slots:
    void initTestCase()
    {
        // Not being able to ping is a property of the machine, not a test failure, so it is only
        // noted here.
        try {
            IcmpEcho(QStringLiteral("127.0.0.1"), 2000);
        } catch (const Failure &) {
            m_echo = false;
        }
        m_previousDir = QDir::currentPath();
        // IPList.txt and the history file are opened by relative name, so changing the directory
        // keeps both away from the real working directory.
        QVERIFY(QDir::setCurrent(m_work.path()));
        QFile f(QStringLiteral("IPList.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("127.0.0.1");
    }
    void cleanupTestCase() { QDir::setCurrent(m_previousDir); }
    // Also runs before each data row. The return value is ignored because the file need not exist
    // yet.
    void init() { QFile::remove(kFileName); }

    void pollRecordsTheScenarioAndAppends()
    {
        if (!m_echo)
            QSKIP("no ICMP echo here");
        resetConsole();
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.1"), mixedScenario());
        QVERIFY(sim.start(0));
        // A bound socket that is never read is enough: traps are datagrams, and sending one to it
        // succeeds. This is why the alert rows further down have trap 1.
        QUdpSocket trapSink;
        QVERIFY(trapSink.bind(QHostAddress::LocalHost, 0));

        // Mail to a port nobody listens on: tried, not accepted.
        GUIConf c;
        c.setEnMail(QStringLiteral("true"));
        c.setSmtpIp(QStringLiteral("127.0.0.1"));
        c.setSmtpPort(QString::number(SimRunner::freePort()));
        c.setSender(QStringLiteral("console@example.com"));
        c.setRecipient(QStringLiteral("operator@example.com"));

        Recorder recorder;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(cycle(recorder, sim.port(), trapSink.localPort()).polledFully, 1);
        // The write happens on the recorder's thread after the cycle has returned; reading earlier
        // could find an empty file.
        QVERIFY(recorder.waitIdle(kRecordWaitMs));

        Store store;
        // One millisecond is added so that a poll stamped in the current millisecond still lies
        // below the upper limit.
        const qint64 after = QDateTime::currentMSecsSinceEpoch() + 1;
        const QString a = QStringLiteral("127.0.0.1");
        QCOMPARE(store.addresses(), QStringList{a});
        SeriesSet t = store.query(a, ChartCategory::Temperature, before, after);
        QCOMPARE(shown(t, 0), (QStringList{"CPU=41", "Inlet=23"})); // Backplane never read
        QCOMPARE(t.series.at(0).times.size(), 1);
        QVERIFY(t.series.at(0).times.at(0) >= before && t.series.at(0).times.at(0) < after);
        // The store keeps all three sensors although the query shows two. Backplane holds slot 1
        // with a missing value, so Inlet stays at slot 2.
        QCOMPARE(stored(store, a, Quantity::Temperature).size(), 3);
        QVERIFY(std::isnan(stored(store, a, Quantity::Temperature).at(1)));

        // The failed fan keeps its place, without a speed, and its state says why.
        const SeriesSet fans = store.query(a, ChartCategory::Fan, before, after);
        QCOMPARE(shown(fans, 0), (QStringList{"FAN1=4200", "FAN2=-"}));
        QCOMPARE(fans.states.size(), 2);
        QCOMPARE(fans.states.at(1).sensor, QStringLiteral("FAN2"));
        QCOMPARE(fans.states.at(1).values, QList<double>{1});
        // Power supplies have only a state, so they come back under states, with 0 for good and 1
        // for failed, and never as a series.
        const SeriesSet supplies = store.query(a, ChartCategory::Power, before, after);
        QVERIFY(supplies.series.isEmpty());
        QCOMPARE(supplies.states.size(), 2);
        QCOMPARE(supplies.states.at(1).values, QList<double>{1});
        QCOMPARE(stored(store, a, Quantity::DeviceFailed), (QList<double>{0, 1}));
        const SeriesSet devices = store.query(a, ChartCategory::Devices, before, after);
        QVERIFY(devices.series.isEmpty() && devices.alerts.isEmpty());
        QCOMPARE(devices.states.size(), 2);
        QCOMPARE(devices.states.at(1).sensor, QStringLiteral("Disk2"));
        QCOMPARE(stored(store, a, Quantity::FanFailed), (QList<double>{0, 1}));
        QCOMPARE(stored(store, a, Quantity::SupplyFailed), (QList<double>{0, 1}));
        const QList<double> volts = stored(store, a, Quantity::Voltage);
        QCOMPARE(volts.size(), 3);
        // Compared in single precision: a reading that has been through a float and back to double
        // no longer equals the double 5.02.
        QCOMPARE(float(volts.at(0)), 5.02f);
        QVERIFY(std::isnan(volts.at(1)));
        QCOMPARE(float(volts.at(2)), 3.31f);
        QCOMPARE(shown(store.query(a, ChartCategory::PhyErrors, before, after), 0),
                 (QStringList{"A/0 ERROR1=0", "A/0 ERROR2=0", "A/0 ERROR3=0", "A/0 ERROR4=0",
                              "A/1 ERROR1=0", "A/1 ERROR2=1", "A/1 ERROR3=0", "A/1 ERROR4=2"}));
        QCOMPARE(stored(store, a, Quantity::LinkUp), (QList<double>{1, 0}));
        QMap<QString, double> verdict;
        for (const auto &[name, value] : storedByName(store, a, Quantity::Verdict))
            verdict[name] = value;
        // Here 0 is a pass and 1 a failure. The "N/A" temperature and the blank voltage do not
        // turn their categories into failures. A map is compared, so the order in which verdicts
        // are stored does not matter.
        QCOMPARE(verdict, (QMap<QString, double>{{"Temperature", 0}, {"Fan", 1}, {"Power", 1}, {"Voltage", 0}}));

        QSqlQuery alerts(store.database());
        // Ordering by id gives the order in which the alerts were stored, power before fan. The
        // failed Disk2 adds no row of its own, and mail is 0 because nothing listens on the SMTP
        // port.
        QVERIFY(alerts.exec(QStringLiteral("SELECT category, text, mail, trap FROM alert ORDER BY id")));
        QStringList rows;
        while (alerts.next())
            rows << QStringLiteral("%1|%2|%3|%4").arg(alerts.value(0).toInt()).arg(alerts.value(1).toString())
                        .arg(alerts.value(2).toInt()).arg(alerts.value(3).toInt());
        QCOMPARE(rows, (QStringList{QStringLiteral("%1|Detect power fail. IP:127.0.0.1|0|1").arg(int(Category::Power)),
                                    QStringLiteral("%1|Detect FAN fail. IP:127.0.0.1|0|1").arg(int(Category::Fan))}));

        // A second cycle appends a poll; the latched alerts are not sent again.
        QCOMPARE(cycle(recorder, sim.port(), trapSink.localPort()).polledFully, 1);
        QVERIFY(recorder.waitIdle(kRecordWaitMs));
        // The upper limit is taken anew, since the earlier one was set before the second cycle and
        // would cut off its poll.
        t = store.query(a, ChartCategory::Temperature, before, QDateTime::currentMSecsSinceEpoch() + 1);
        QCOMPARE(t.series.at(0).times.size(), 2);
        QVERIFY(t.series.at(0).times.at(0) < t.series.at(0).times.at(1));
        QCOMPARE(shown(t, 1), (QStringList{"CPU=41", "Inlet=23"}));
        QCOMPARE(count(store, QStringLiteral("SELECT COUNT(*) FROM alert")), 2);
    }

    void readingsAsTheRulesReadThem_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("quantity");
        QTest::addColumn<QString>("expected"); // name=value, "-" for missing
        QTest::addColumn<QString>("verdict");
        using S = Receiver::Slot;
        // With the next row this pins the limit: 55 fails and 54 does not. The space around N/A is
        // part of the reply and must not make it a number.
        QTest::newRow("temperature 55 fails, N/A and text missing")
            << int(S::Temp) << "gui temp:A,55,B, N/A ,C,hot,\r\ncmd >" << int(Quantity::Temperature)
            << "A=55 B=- C=-" << "Temperature=1";
        // One unreadable text leaves the verdict open, although the other sensor passes. In the
        // row above, a failing sensor decides the verdict in spite of the same text.
        QTest::newRow("temperature unreadable, none failing: verdict unknown")
            << int(S::Temp) << "gui temp:A,54,C,hot,\r\ncmd >" << int(Quantity::Temperature) << "A=54 C=-"
            << "Temperature=-";
        QTest::newRow("fan speed before the first space")
            << int(S::Fan) << "gui fan:F1,999 RPM,F2,1000,\r\ncmd >" << int(Quantity::FanSpeed) << "F1=999 F2=1000"
            << "Fan=1";
        // Fans are matched strictly: "fail" sets the failed state, " fail" with a leading space
        // does not. For devices the first test expects " Fail" to count.
        QTest::newRow("fan fail has no speed")
            << int(S::Fan) << "gui fan:F1,fail,F2, fail,\r\ncmd >" << int(Quantity::FanFailed) << "F1=1 F2=0"
            << "Fan=1";
        // All three unreadable forms are stored as missing. The name +5V occurs twice, so the
        // second one is stored as "+5V (2)" and both keep their own slot.
        QTest::newRow("voltage skips only N/A and one blank")
            << int(S::Voltage) << "gui voltage:+5V,N/A,+12V, ,+3.3V, N/A,+5V,5.31,\r\ncmd >"
            << int(Quantity::Voltage) << "+5V=- +12V=- +3.3V=- +5V (2)=5.31" << "Voltage=1";
        // The reply has no data after the command, so no sensor is stored at all and the rendered
        // text is empty. The verdict is still stored, but as missing.
        QTest::newRow("a reply cut short yields nothing")
            << int(S::Pwr) << "gui power" << int(Quantity::SupplyFailed) << "" << "Power=-";
    }
    void readingsAsTheRulesReadThem()
    {
        QFETCH(int, slot);
        QFETCH(QString, reply);
        QFETCH(int, quantity);
        QFETCH(QString, expected);
        QFETCH(QString, verdict);
        PollResult poll;
        poll.address = QStringLiteral("10.0.0.1");
        poll.time = QDateTime::currentDateTimeUtc();
        poll.replies.insert(Receiver::Slot(slot), reply);
        StatusReply::add(poll.parsed, Receiver::Slot(slot), reply);
        // The verdict as the cycle leaves it: none for a reply that cannot be cut.
        if (const auto c = judgedCategory(Receiver::Slot(slot))) {
            // Evaluation throws on a reply that cannot be cut. The category then has no entry in
            // verdicts, and ReadingsOf() has to turn that gap into a missing verdict, shown as
            // "Power=-".
            try {
                poll.verdicts.insert(*c, EvaluateReply(*c, reply, Variant::monitor(poll.address)));
            } catch (const std::exception &) {
            }
        }
        const PollReadings r = ReadingsOf(poll);
        // Stored through the store, so that duplicate names and missing values are what is kept.
        Store store;
        store.record(r);
        // Reads the values back from the store in slot order, joined by spaces. A quantity with no
        // sensors renders as an empty string.
        const auto render = [&](Quantity q) {
            QStringList out;
            for (const auto &[name, v] : storedByName(store, poll.address, q))
                out << name + QLatin1Char('=') + (std::isnan(v) ? QStringLiteral("-") : QString::number(v));
            return out.join(QLatin1Char(' '));
        };
        QCOMPARE(render(Quantity(quantity)), expected);
        QCOMPARE(render(Quantity::Verdict), verdict);
    }

    void retentionFoldsAndDeletesAtItsBoundaries_data()
    {
        QTest::addColumn<Retention>("retention");
        QTest::newRow("defaults") << Retention{};
        QTest::newRow("configured") << Retention{2, 30};
    }
    void retentionFoldsAndDeletesAtItsBoundaries()
    {
        QFETCH(Retention, retention);
        Store store;
        // For the row with the defaults nothing is set, so the comparison below checks what a new
        // store starts with.
        if (retention != Retention{})
            store.setRetention(retention);
        QCOMPARE(store.retention(), retention);

        // Set to half past the hour so that the result does not depend on when the test runs.
        // Going back whole days and rounding down then puts each cutoff exactly 30 minutes earlier
        // than the plain subtraction would.
        const qint64 now = floorHour(QDateTime::currentMSecsSinceEpoch()) + 30 * 60 * 1000;
        const qint64 rawCutoff = floorHour(now - retention.rawDays * kDayMs);
        const qint64 hourlyCutoff = floorHour(now - retention.hourlyDays * kDayMs);
        // The samples sit on both sides of each cutoff: the first and last moments of the hour
        // before the raw cutoff, the raw cutoff itself, the last millisecond before the hourly
        // cutoff, and the hourly cutoff itself.
        store.record(poll(rawCutoff - kHourMs, 10));
        store.record(poll(rawCutoff - 1, 20));
        store.record(poll(rawCutoff - 2, kMissing));
        store.record(poll(rawCutoff, 30));
        store.record(poll(hourlyCutoff - 1, 40));
        store.record(poll(hourlyCutoff, 50));
        // The time is passed in, so the fold works with the same cutoffs as the ones computed
        // above.
        store.fold(now);

        QSqlQuery raw(store.database());
        QVERIFY(raw.exec(QStringLiteral("SELECT time FROM sample ORDER BY time")));
        QList<qint64> rawTimes;
        while (raw.next())
            rawTimes << raw.value(0).toLongLong();
        // Only the sample exactly at the cutoff is left: raw rows are kept from the cutoff on, and
        // older ones are removed once folded.
        QCOMPARE(rawTimes, QList<qint64>{rawCutoff});

        QSqlQuery hourly(store.database());
        QVERIFY(hourly.exec(QStringLiteral("SELECT hour, vals FROM hourly ORDER BY hour")));
        // Each hourly value unpacks to three numbers: lowest, mean and highest. The missing
        // reading is not counted, so 10 and 20 give a mean of 15; counted as zero it would give
        // 10.
        QMap<qint64, QList<double>> hours;
        while (hourly.next())
            hours.insert(hourly.value(0).toLongLong(), Store::unpack(Quantity::Temperature, hourly.value(1).toByteArray()));
        // The hour before the raw cutoff: 10, 20 and a missing reading.
        QCOMPARE(hours.value(rawCutoff - kHourMs), (QList<double>{10, 15, 20}));
        // An hour with a single reading has that reading as lowest, mean and highest.
        QCOMPARE(hours.value(hourlyCutoff), (QList<double>{50, 50, 50}));
        // Two hours, not three: the reading of 40, one millisecond before the hourly cutoff, is in
        // neither table.
        QCOMPARE(hours.size(), 2);

        // A month drawn hourly: the folded hours, then the hour still raw.
        const SeriesSet month = store.query(QStringLiteral("10.0.0.1"), ChartCategory::Temperature,
                                            rawCutoff - 2 * kHourMs, now);
        QVERIFY(month.hourly || now - (rawCutoff - 2 * kHourMs) <= kRawRangeLimitMs);
        // Two raw days make a range of 50.5 hours, which is short enough to be drawn from raw
        // rows, so this part does not run for that row. When it runs, each point is the hour's
        // mean, and the hour that is still raw appears as one point at its start.
        if (month.hourly) {
            QCOMPARE(month.series.at(0).times, (QList<qint64>{rawCutoff - kHourMs, rawCutoff}));
            QCOMPARE(month.series.at(0).values, (QList<double>{15, 30}));
        }
    }

    // An alert is filed under the enclosure it concerns: the polled one, the
    // one it names, or none when it names none.
    void alertsFiledUnderTheEnclosureTheyConcern_data()
    {
        QTest::addColumn<QString>("names"); // the alert's enclosure; "?" unknown
        QTest::addColumn<int>("underPolled");
        QTest::addColumn<int>("underOther");
        QTest::newRow("the polled enclosure") << "" << 1 << 0;
        QTest::newRow("another enclosure") << "10.0.0.2" << 0 << 1;
        QTest::newRow("no known enclosure") << "?" << 0 << 0;
    }
    void alertsFiledUnderTheEnclosureTheyConcern()
    {
        QFETCH(QString, names);
        QFETCH(int, underPolled);
        QFETCH(int, underOther);
        Store store;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        store.record(poll(now - 1000, 30, QStringLiteral("10.0.0.2")));
        PollReadings p = poll(now, 40);
        DispatchedAlert a{Category::Fan, QStringLiteral("Detect FAN speed too slow."), true, false, now, QString(), false, QString(), QString()};
        // An empty enclosure stands for the polled one, so an alert whose enclosure could not be
        // determined needs a flag of its own.
        if (names == QLatin1String("?"))
            a.enclosureUnknown = true;
        else
            a.enclosure = names;
        p.alerts.append(a);
        store.record(p);
        QCOMPARE(store.query(QStringLiteral("10.0.0.1"), ChartCategory::Fan, now - kHourMs, now + 1000).alerts.size(),
                 underPolled);
        QCOMPARE(store.query(QStringLiteral("10.0.0.2"), ChartCategory::Fan, now - kHourMs, now + 1000).alerts.size(),
                 underOther);
        // The total shows that an alert with an unknown enclosure is not stored at all, rather
        // than stored where neither query would find it.
        QCOMPARE(count(store, QStringLiteral("SELECT COUNT(*) FROM alert")), underPolled + underOther);
    }

    // Alerts are kept as long as the hourly rows (the default retention), not
    // only as long as the raw readings.
    void alertRowsPrunedAtTheHourlyCutoff()
    {
        Store store;
        const Retention retention;
        const qint64 now = floorHour(QDateTime::currentMSecsSinceEpoch()) + 30 * 60 * 1000;
        const qint64 rawCutoff = floorHour(now - retention.rawDays * kDayMs);
        const qint64 hourlyCutoff = floorHour(now - retention.hourlyDays * kDayMs);
        // The test rests on this order. Only when the hourly cutoff is the earlier one can an
        // alert be too old for the raw readings and still be due to stay.
        QVERIFY(hourlyCutoff < rawCutoff);
        for (const qint64 t : {hourlyCutoff - 1, hourlyCutoff, rawCutoff - 1}) {
            PollReadings p = poll(t, 30);
            p.alerts.append({Category::Power, QStringLiteral("Detect power fail."), true, true, t, QString(), false, QString(), QString()});
            store.record(p);
        }
        store.fold(now);
        QSqlQuery q(store.database());
        QVERIFY(q.exec(QStringLiteral("SELECT time FROM alert ORDER BY time")));
        QList<qint64> kept;
        while (q.next())
            kept << q.value(0).toLongLong();
        // The alert exactly at the hourly cutoff stays and the one a millisecond older goes. The
        // one just before the raw cutoff stays as well, although its poll's raw sample is folded.
        QCOMPARE(kept, (QList<qint64>{hourlyCutoff, rawCutoff - 1}));
    }

    // A range of up to 8 days is drawn from the raw readings, a longer one
    // from the hourly rows.
    void rawRangeLimit_data()
    {
        // The limit is inclusive: a span of 691200000 ms is still drawn raw, and one millisecond
        // more switches to hourly. The spans are written out, so a changed constant fails here.
        QTest::addColumn<qint64>("span");
        QTest::addColumn<bool>("hourly");
        QTest::newRow("8 days") << qint64(8) * 24 * 3600 * 1000 << false;
        QTest::newRow("8 days and a millisecond") << qint64(8) * 24 * 3600 * 1000 + 1 << true;
    }
    void rawRangeLimit()
    {
        QFETCH(qint64, span);
        QFETCH(bool, hourly);
        Store store;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        store.record(poll(now - 1000, 30));
        QCOMPARE(store.query(QStringLiteral("10.0.0.1"), ChartCategory::Temperature, now - span, now).hourly, hourly);
    }

    // The recorder holds at most 256 polls while the writer stalls: the
    // 256th waits quietly, the 257th drops the oldest waiting one and says
    // so once; every poll kept is written once the writer goes on.
    void queueBoundWhileTheWriterStalls_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("256 waiting") << 256 << false;
        QTest::newRow("257 waiting") << 257 << true;
    }
    void queueBoundWhileTheWriterStalls()
    {
        QFETCH(int, queued);
        QFETCH(bool, dropped);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.db"));
        // Two signals between the threads: entered tells the test that the writer is inside the
        // hook, and release lets the writer go on.
        std::promise<void> entered, release;
        std::shared_future<void> released = release.get_future().share();
        bool first = true;
        // An hour back, so that even the last poll, 257 s later, is still in the past.
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
        DebugCapture log;
        {
            Recorder recorder(path);
            recorder.setBeforeWrite([&, released] {
                // Only the first write stalls, because std::exchange returns the old value and
                // leaves false behind. The flag is touched by the writer thread alone.
                if (std::exchange(first, false)) {
                    entered.set_value();
                    released.wait();
                }
            });
            // A failed check returns early while the writer is still held in the hook. This guard
            // is declared after the recorder and so runs before its destructor, which could
            // otherwise be left with a blocked writer. On the normal path the promise is already
            // set, and the second set_value() throws the error that is swallowed here.
            const auto releaseOnExit = qScopeGuard([&] {
                try {
                    release.set_value();
                } catch (const std::future_error &) {
                }
            });
            const auto pollAt = [](qint64 ms) {
                PollResult p;
                p.address = QStringLiteral("10.0.0.1");
                p.time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
                p.ending = PollEnding::Complete;
                const QString reply = QStringLiteral("gui temp\r\ntemp:CPU,41,\r\ncmd >");
                p.replies = {{Receiver::Slot::Temp, reply}};
                StatusReply::add(p.parsed, Receiver::Slot::Temp, reply);
                return p;
            };
            recorder.record(pollAt(t0));
            // Waits until the writer has taken the first poll out of the queue. Without this the
            // poll might still be waiting, and the queue would hold one more than the row says.
            QVERIFY(entered.get_future().wait_for(std::chrono::milliseconds(kRecordWaitMs)) == std::future_status::ready);
            for (int i = 1; i <= queued; ++i)
                recorder.record(pollAt(t0 + i * 1000));
            const QString dropLine = QStringLiteral("History error message:the history file is too slow; older polls are dropped");
            // Checked while the writer is still held, so the message must come from queueing a
            // poll and not from the writes that follow.
            QCOMPARE(log.lines().count(dropLine), dropped ? 1 : 0);
            release.set_value();
            QVERIFY(recorder.waitIdle(kRecordWaitMs));
        }
        Store store(path);
        // The stalled one and the 256 kept; the oldest waiting one when one was dropped.
        QCOMPARE(count(store, QStringLiteral("SELECT COUNT(DISTINCT time) FROM sample")), 257);
        // t0 + 1000 is the first poll queued behind the stalled one, and so the oldest waiting.
        // With 257 queued, 258 polls were recorded and this one is dropped, which leaves the same
        // 257 in the file as with 256 queued.
        QCOMPARE(count(store, QStringLiteral("SELECT COUNT(DISTINCT time) FROM sample WHERE time = %1").arg(t0 + 1000)),
                 dropped ? 0 : 1);
    }

    void olderSchemaIsMigrated()
    {
        {
            // Builds a file at schema version 1 through a connection of its own, without a Store,
            // whose constructor would bring it up to the current version.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
            db.setDatabaseName(kFileName);
            QVERIFY(db.open());
            migrateDatabase(db, 1);
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("INSERT INTO enclosure(address) VALUES('10.0.0.9')")));
            // The row names no trap column. After the migration the alert has to read back as
            // mailed but with no trap sent.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO alert(enclosure_id, time, category, text, mail)"
                                          " VALUES(1, 1000, 1, 'Detect FAN fail. IP:10.0.0.9', 1)")));
            // Ends the statement before the file is closed, so that nothing of this connection
            // still holds the file when the Store opens it.
            q.finish();
            db.close();
        }
        // Must come after the inner scope: Qt warns that a connection is still in use while a
        // QSqlDatabase or QSqlQuery object refers to it.
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));

        Store store;
        QCOMPARE(store.schemaVersion(), kSchemaVersion);
        QCOMPARE(store.retention(), Retention{});
        store.setRetention({7, 90});
        QCOMPARE(store.retention(), (Retention{7, 90}));
        QCOMPARE(store.addresses(), QStringList{"10.0.0.9"});
        const SeriesSet s = store.query(QStringLiteral("10.0.0.9"), ChartCategory::Fan, 0, 2000);
        QCOMPARE(s.alerts.size(), 1);
        QCOMPARE(s.alerts.at(0).text, QStringLiteral("Detect FAN fail. IP:10.0.0.9"));
        QVERIFY(s.alerts.at(0).mailSent);
        QVERIFY(!s.alerts.at(0).trapSent);
        // A migrated file must also accept new polls, here for an enclosure that was already in
        // it.
        store.record(poll(5000, 33, QStringLiteral("10.0.0.9")));
        QCOMPARE(count(store, QStringLiteral("SELECT COUNT(*) FROM sample")), 1);
    }

    void newerSchemaIsLeftAlone()
    {
        {
            // The scope creates a regular file, raises its version number and closes it again
            // before the constructor is tried a second time.
            Store store;
            QSqlQuery q(store.database());
            QVERIFY(q.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
        }
        // A version above the known one makes the constructor throw instead of opening the file.
        QVERIFY_THROWS_EXCEPTION(Failure, Store());
    }

    void unwritableFileLeavesTheCycleRunning_data()
    {
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("corrupt") << true;
        QTest::newRow("locked") << false;
    }
    void unwritableFileLeavesTheCycleRunning()
    {
        if (!m_echo)
            QSKIP("no ICMP echo here");
        QFETCH(bool, corrupt);
        resetConsole();
        SimRunner sim;
        sim.setScenario(QStringLiteral("127.0.0.1"), SimRunner::healthyScenario());
        QVERIFY(sim.start(0));
        QUdpSocket trapSink;
        QVERIFY(trapSink.bind(QHostAddress::LocalHost, 0));

        std::unique_ptr<Store> holder;
        if (corrupt) {
            QFile f(kFileName);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // These bytes lack the header of an SQLite file, so the recorder finds a file there
            // that it cannot use as a database.
            f.write(QByteArray(8192, 'x'));
        } else {
            holder = std::make_unique<Store>();
            // BEGIN IMMEDIATE takes the write lock at once. It belongs to holder's connection, not
            // to this query object, so it lasts beyond this block until the ROLLBACK further down.
            QSqlQuery lock(holder->database());
            QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));
        }

        DebugCapture log;
        {
            Recorder recorder;
            // Two cycles, so that a message repeated for each poll would be noticed. Each cycle
            // must still count its enclosure as fully polled.
            for (int i = 0; i < 2; ++i) {
                QCOMPARE(cycle(recorder, sim.port(), trapSink.localPort()).polledFully, 1);
                QVERIFY(recorder.waitIdle(kRecordWaitMs));
            }
        }
        // One message for two failed writes: the recorder reports the trouble once and not again
        // for every poll.
        QCOMPARE(log.text().count(QLatin1String("History error message:")), 1);
        QVERIFY2(!log.contains(QStringLiteral("Monitor error message:")), qPrintable(log.text()));
        if (holder) {
            // Released, the file takes the next poll.
            QSqlQuery(holder->database()).exec(QStringLiteral("ROLLBACK"));
            Recorder recorder;
            QCOMPARE(cycle(recorder, sim.port(), trapSink.localPort()).polledFully, 1);
            QVERIFY(recorder.waitIdle(kRecordWaitMs));
            // Only the poll made after the release is in the file. The two taken while it was
            // locked are lost and not written later.
            QCOMPARE(count(*holder, QStringLiteral("SELECT COUNT(DISTINCT time) FROM sample")), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
