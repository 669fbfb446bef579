/*
 * Stores polled sensor readings and alerts in an SQLite database, thins old readings to hourly
 * figures and reads both back as chart series. A write resolves the enclosure's id and each
 * sensor's slot, then packs one blob per enclosure, row and time, in which a value's position is
 * its slot. fold() turns raw blobs past their retention into minimum, average and maximum per
 * slot, and query() merges folded and raw hours for long ranges. The sensor table gives the blobs
 * their meaning, so slots must stay put; the id and slot caches mirror the tables and are dropped
 * when a write rolls back.
 */
#include "history/historystore.h"

#include "platform/failure.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <limits>
#include <cmath>
#include <cstring>
#include <map>

namespace Xelo::History {
namespace {

[[noreturn]] void fail(const QSqlError &e)
{
    throw Failure(e.text().trimmed());
}

// Results are forward-only, so Qt need not cache rows already passed; callers may step with next()
// but cannot seek back.
QSqlQuery prepared(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        fail(q.lastError());
    return q;
}

void run(QSqlQuery &q)
{
    if (!q.exec())
        fail(q.lastError());
}

// Binds are positional and must follow the order of the question marks in the statement.
QSqlQuery exec(QSqlDatabase &db, const QString &sql, const QVariantList &binds = {})
{
    QSqlQuery q = prepared(db, sql);
    for (const QVariant &v : binds)
        q.addBindValue(v);
    run(q);
    return q;
}

// Runs body in one transaction; rolls back when it throws. The write lock
// is taken at the start, so that a writer holding it makes this wait up to
// the busy time-out rather than fail at its first write.
template<typename F>
void inTransaction(QSqlDatabase &db, F &&body)
{
    exec(db, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        body();
        exec(db, QStringLiteral("COMMIT"));
    } catch (...) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

// The second modulo keeps times before 1970 right, where % gives a negative remainder: -1 becomes
// -kHourMs, not 0.
qint64 floorHour(qint64 ms)
{
    return ms - (((ms % kHourMs) + kHourMs) % kHourMs);
}

// Entry v takes a database from version v to v + 1. A database past an entry does not run it
// again, so changes belong in a new entry at the end. migrateDatabase() splits the text at each
// semicolon, so no statement may contain one inside a literal or a trigger body.
const char *const kMigrations[] = {
    // 1: polls, hourly folds, alerts.
    "CREATE TABLE schema_version(version INTEGER NOT NULL);"
    "INSERT INTO schema_version VALUES(0);"
    "CREATE TABLE enclosure(id INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE);"
    "CREATE TABLE sensor(enclosure_id INTEGER NOT NULL, quantity INTEGER NOT NULL,"
    " slot INTEGER NOT NULL, name TEXT NOT NULL,"
    " PRIMARY KEY(enclosure_id, quantity, slot), UNIQUE(enclosure_id, quantity, name)) WITHOUT ROWID;"
    "CREATE TABLE sample(enclosure_id INTEGER NOT NULL, quantity INTEGER NOT NULL,"
    " time INTEGER NOT NULL, vals BLOB NOT NULL,"
    " PRIMARY KEY(enclosure_id, quantity, time)) WITHOUT ROWID;"
    "CREATE TABLE hourly(enclosure_id INTEGER NOT NULL, quantity INTEGER NOT NULL,"
    " hour INTEGER NOT NULL, vals BLOB NOT NULL,"
    " PRIMARY KEY(enclosure_id, quantity, hour)) WITHOUT ROWID;"
    "CREATE TABLE alert(id INTEGER PRIMARY KEY, enclosure_id INTEGER NOT NULL,"
    " time INTEGER NOT NULL, category INTEGER NOT NULL, text TEXT NOT NULL, mail INTEGER NOT NULL);"
    "CREATE INDEX alert_by_enclosure_time ON alert(enclosure_id, time);",
    // 2: trap outcome of alerts (unknown for older rows), retention settings.
    "ALTER TABLE alert ADD COLUMN trap INTEGER;"
    "CREATE TABLE setting(key TEXT PRIMARY KEY, value TEXT NOT NULL);",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// A database without the table counts as version 0, so a new file runs through every migration.
int versionOf(QSqlDatabase &db)
{
    if (!db.tables().contains(QStringLiteral("schema_version")))
        return 0;
    QSqlQuery q = exec(db, QStringLiteral("SELECT version FROM schema_version"));
    return q.next() ? q.value(0).toInt() : 0;
}

// Per slot: minimum, sum, count, maximum over the readings that were read.
struct Fold
{
    // The four lists always have the same length, one element per slot; min and max of a slot mean
    // something once its count is above 0.
    QList<double> min, sum, max;
    QList<int> count;
    void add(const QList<double> &values)
    {
        // Blobs grow as sensors are added, so a later poll may carry more slots than an earlier
        // one. New slots start unread, and a shorter poll leaves the extra slots as they are.
        const qsizetype n = values.size();
        if (min.size() < n) {
            min.resize(n, kMissing);
            max.resize(n, kMissing);
            sum.resize(n, 0);
            count.resize(n, 0);
        }
        for (qsizetype i = 0; i < n; ++i) {
            const double v = values.at(i);
            if (std::isnan(v))
                continue;
            // The first reading is taken as it stands, because comparing it with the missing
            // marker, a NaN, would keep the NaN.
            min[i] = count[i] ? std::min(min[i], v) : v;
            max[i] = count[i] ? std::max(max[i], v) : v;
            sum[i] += v;
            ++count[i];
        }
    }
    // min, avg, max per slot.
    QList<double> triples() const
    {
        // Readings of 20, 24 and one missing give 20, 22, 24: the missing one does not enter the
        // average. A slot without readings gives three missing values, so that slot s still starts
        // at index 3 * s.
        QList<double> t;
        t.reserve(min.size() * 3);
        for (qsizetype i = 0; i < min.size(); ++i) {
            t << min[i] << (count[i] ? sum[i] / count[i] : kMissing) << max[i];
        }
        return t;
    }
};

} // namespace

// Temperature and voltage have no pass-or-fail quantity of their own, so they give nothing and
// query() leaves their states empty.
std::optional<Quantity> stateQuantityOf(ChartCategory c)
{
    switch (c) {
    case ChartCategory::Fan: return Quantity::FanFailed;
    case ChartCategory::Power: return Quantity::SupplyFailed;
    case ChartCategory::PhyErrors: return Quantity::LinkUp;
    case ChartCategory::Devices: return Quantity::DeviceFailed;
    case ChartCategory::Temperature:
    case ChartCategory::Voltage: break;
    }
    return std::nullopt;
}

// LinkUp counts the good case and the other states the bad one, hence the two comparisons. One
// failed poll among 60 averages to 0.0167, is stored as 3/200 and still reads as failing. A
// missing value is not a failure.
bool isFailing(Quantity state, double value)
{
    if (std::isnan(value))
        return false;
    // An hour's share: failing when any poll of it was.
    return state == Quantity::LinkUp ? value < 1.0 : value > 0.0;
}

// A missing value gives an empty text, so that it shows as neither good nor bad.
QString stateText(Quantity state, double value)
{
    if (std::isnan(value))
        return {};
    if (state == Quantity::LinkUp)
        return isFailing(state, value) ? QStringLiteral("down") : QStringLiteral("up");
    return isFailing(state, value) ? QStringLiteral("fail") : QStringLiteral("ok");
}

// Power and Devices have no measured value and map to their state quantity, the same one
// stateQuantityOf() gives.
Quantity quantityOf(ChartCategory c)
{
    switch (c) {
    case ChartCategory::Temperature: return Quantity::Temperature;
    case ChartCategory::Fan: return Quantity::FanSpeed;
    case ChartCategory::Voltage: return Quantity::Voltage;
    case ChartCategory::PhyErrors: return Quantity::PhyErrors;
    case ChartCategory::Power: return Quantity::SupplyFailed;
    case ChartCategory::Devices: return Quantity::DeviceFailed;
    }
    return Quantity::Temperature;
}

// Each step commits together with its version number, so an interrupted upgrade leaves the last
// complete version and resumes from there. A database newer than this code is refused before
// anything is changed.
void migrateDatabase(QSqlDatabase &db, int targetVersion)
{
    const int from = versionOf(db);
    if (from > kSchemaVersion)
        throw Failure(QStringLiteral("%1 has schema version %2, newer than this console's %3")
                          .arg(db.databaseName())
                          .arg(from)
                          .arg(kSchemaVersion));
    for (int v = from; v < targetVersion; ++v) {
        inTransaction(db, [&] {
            for (const QString &stmt :
                 QString::fromLatin1(kMigrations[v]).split(QLatin1Char(';'), Qt::SkipEmptyParts))
                exec(db, stmt);
            // The first migration inserts the row with 0, so there is a row to update from the
            // first step on.
            exec(db, QStringLiteral("UPDATE schema_version SET version = ?"), {v + 1});
        });
    }
}

Store::Store(const QString &path)
{
    // Qt keeps connections in a process-wide registry by name, so each store needs a name of its
    // own; the counter is atomic because stores may be opened on different threads.
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("xelo-history-%1").arg(counter.fetch_add(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    try {
        if (!m_db.open())
            fail(m_db.lastError());
        exec(m_db, QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(m_db, QStringLiteral("PRAGMA synchronous=NORMAL"));
        // A large fold (a shortened retention) must not leave a large log behind.
        exec(m_db, QStringLiteral("PRAGMA journal_size_limit=%1").arg(kWalSizeLimitBytes));
        migrateDatabase(m_db, kSchemaVersion);
    } catch (...) {
        // A throwing constructor runs no destructor, so the connection is taken down here. The
        // handle has to let go of it before removeDatabase(), which otherwise warns that the
        // connection is still in use.
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        throw;
    }
}

Store::~Store()
{
    // The kept statement refers to the connection and must go before it is closed and removed.
    m_insertSample.reset();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

int Store::schemaVersion()
{
    return versionOf(m_db);
}

namespace {

// How a quantity's values are stored, smallest first: temperatures in
// tenths of a degree (whole degrees come exact, hourly averages to 0.1),
// flags as the share of polls in 1/200 (0 or 1 exact), counters in double
// precision (exact up to 2^53), everything else in single precision.
enum class Codec { Tenths16, Share8, Float32, Float64 };

// The choice fixes the stored format: giving a quantity another codec would make its existing
// blobs unreadable, and moving it into or out of Share8 would also change its row through rowOf().
Codec codecOf(Quantity q)
{
    switch (q) {
    case Quantity::Temperature: return Codec::Tenths16;
    case Quantity::FanFailed:
    case Quantity::SupplyFailed:
    case Quantity::LinkUp:
    case Quantity::Verdict:
    case Quantity::DeviceFailed: return Codec::Share8;
    case Quantity::PhyErrors: return Codec::Float64;
    case Quantity::FanSpeed:
    case Quantity::Voltage: return Codec::Float32;
    }
    // The flags row.
    return int(q) == Store::kFlagsRow ? Codec::Share8 : Codec::Float32;
}

// Both markers lie outside what pack() can write for a real value: tenths are clamped to -32767
// and up, shares end at 200. The float codecs need no marker, as they hold a NaN directly.
constexpr qint16 kTenthsMissing = std::numeric_limits<qint16>::min();
constexpr quint8 kShareMissing = 255;
constexpr double kShareScale = 200;

template<typename T>
void put(QByteArray &out, T v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// Copies the bytes instead of casting the pointer, since a position inside a blob need not be
// aligned for T.
template<typename T>
T get(const char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// All flag quantities of an enclosure share one row per poll, which saves a key and a blob for
// each; other quantities are stored under their own number.
int Store::rowOf(Quantity q)
{
    return codecOf(q) == Codec::Share8 ? kFlagsRow : int(q);
}

// The prefix keeps equal sensor names of different flags apart in the shared row: PSU1 under a
// quantity numbered 7 becomes 7:PSU1. The enum's numbers are therefore part of the file format and
// must not change.
QString Store::storedName(Quantity q, const QString &sensor)
{
    return rowOf(q) == kFlagsRow ? QString::number(int(q)) + QLatin1Char(':') + sensor : sensor;
}

// Rounds to the codec's step: a temperature of 21.37 becomes 214 and reads back as 21.4, a share
// of 1/3 becomes 67 and reads back as 0.335. Values beyond the range are clamped rather than
// wrapped.
QByteArray Store::pack(Quantity q, const QList<double> &values)
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "values are stored little-endian");
    QByteArray out;
    const Codec codec = codecOf(q);
    for (double v : values) {
        const bool missing = std::isnan(v);
        switch (codec) {
        case Codec::Tenths16:
            put<qint16>(out, missing ? kTenthsMissing : qint16(std::clamp(std::round(v * 10), -32767.0, 32767.0)));
            break;
        case Codec::Share8:
            put<quint8>(out, missing ? kShareMissing : quint8(std::clamp(std::round(v * kShareScale), 0.0, kShareScale)));
            break;
        case Codec::Float32: put<float>(out, float(v)); break;
        case Codec::Float64: put<double>(out, v); break;
        }
    }
    return out;
}

// The inverse of pack(); q must have the codec the blob was written with, as the blob does not
// record it. Bytes at the end that do not fill a whole value are ignored.
QList<double> Store::unpack(Quantity q, const QByteArray &blob)
{
    const Codec codec = codecOf(q);
    const qsizetype width = codec == Codec::Tenths16 ? 2 : codec == Codec::Share8 ? 1 : codec == Codec::Float32 ? 4 : 8;
    const char *p = blob.constData();
    QList<double> out;
    out.reserve(blob.size() / width);
    for (qsizetype i = 0; i + width <= blob.size(); i += width) {
        switch (codec) {
        case Codec::Tenths16: {
            const qint16 v = get<qint16>(p + i);
            out.append(v == kTenthsMissing ? kMissing : v / 10.0);
            break;
        }
        case Codec::Share8: {
            const quint8 v = get<quint8>(p + i);
            out.append(v == kShareMissing ? kMissing : v / kShareScale);
            break;
        }
        case Codec::Float32: out.append(double(get<float>(p + i))); break;
        case Codec::Float64: out.append(get<double>(p + i)); break;
        }
    }
    return out;
}

// Readers pass create as false and get -1 for an unknown address, so that a query adds no
// enclosure. Found and inserted ids are cached; an unknown address is not, so a later insert is
// noticed.
qint64 Store::enclosureId(const QString &address, bool create)
{
    if (const auto it = m_enclosures.constFind(address); it != m_enclosures.constEnd())
        return *it;
    QSqlQuery q = exec(m_db, QStringLiteral("SELECT id FROM enclosure WHERE address = ?"), {address});
    if (q.next())
        return m_enclosures[address] = q.value(0).toLongLong();
    if (!create)
        return -1;
    QSqlQuery ins = exec(m_db, QStringLiteral("INSERT INTO enclosure(address) VALUES(?)"), {address});
    return m_enclosures[address] = ins.lastInsertId().toLongLong();
}

// The index in the list is the slot, so a gap in the stored slots is filled with an empty name
// instead of shifting the names after it.
QStringList Store::sensorNames(qint64 enclosure, int row)
{
    QSqlQuery s = exec(m_db,
                       QStringLiteral("SELECT slot, name FROM sensor WHERE enclosure_id = ? AND quantity = ?"
                                      " ORDER BY slot"),
                       {enclosure, row});
    QStringList names;
    while (s.next()) {
        const int slot = s.value(0).toInt();
        while (names.size() <= slot)
            names.append(QString());
        names[slot] = s.value(1).toString();
    }
    return names;
}

// Loads the known sensors of the row at first use and gives a new name the next free slot. Stored
// blobs address values by slot, so a slot once given must keep its sensor.
int Store::sensorSlot(qint64 enclosure, int row, const QString &name)
{
    const QPair<qint64, int> key{enclosure, row};
    auto it = m_slots.find(key);
    if (it == m_slots.end()) {
        QHash<QString, int> bySensor;
        const QStringList names = sensorNames(enclosure, row);
        for (int i = 0; i < names.size(); ++i)
            bySensor.insert(names.at(i), i);
        it = m_slots.insert(key, bySensor);
    }
    if (const auto s = it->constFind(name); s != it->constEnd())
        return *s;
    // Slots are handed out from 0 without gaps, so the number of known names is the next free one:
    // after 0, 1 and 2 comes 3.
    const int slot = int(it->size());
    exec(m_db, QStringLiteral("INSERT INTO sensor(enclosure_id, quantity, slot, name) VALUES(?, ?, ?, ?)"),
         {enclosure, row, slot, name});
    it->insert(name, slot);
    return slot;
}

// Must run inside a transaction, as recordAll() provides, because one poll touches several tables.
// A poll with neither values nor alerts returns before it could create an enclosure.
void Store::writePoll(const PollReadings &poll)
{
    if (poll.values.isEmpty() && poll.alerts.isEmpty())
        return;
    const qint64 enc = enclosureId(poll.address, true);
    // Prepared once and kept for the store's lifetime, so that later polls skip parsing the
    // statement. A second poll of the same enclosure, row and time replaces the first.
    if (!m_insertSample) {
        m_insertSample = std::make_unique<QSqlQuery>(
            prepared(m_db, QStringLiteral("INSERT OR REPLACE INTO sample(enclosure_id, quantity, time, vals)"
                                          " VALUES(?, ?, ?, ?)")));
    }
    QSqlQuery &ins = *m_insertSample;
    // Collected per row before anything is written, as several flag quantities fill different
    // slots of the same blob.
    QMap<int, QList<double>> rows;
    for (auto it = poll.values.constBegin(); it != poll.values.constEnd(); ++it) {
        const int row = rowOf(it.key());
        QList<double> &packed = rows[row];
        QHash<QString, int> seen;
        for (const Reading &r : *it) {
            // Two sensors of one name stay apart: "FAN1", "FAN1 (2)".
            const int n = ++seen[r.sensor];
            const QString name = n == 1 ? r.sensor : QStringLiteral("%1 (%2)").arg(r.sensor).arg(n);
            const int slot = sensorSlot(enc, row, storedName(it.key(), name));
            // Slots skipped on the way are marked missing: if this poll read slots 0 and 3 alone,
            // 1 and 2 hold no reading rather than 0.
            if (packed.size() <= slot)
                packed.resize(slot + 1, kMissing);
            packed[slot] = r.value;
        }
    }
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
        ins.bindValue(0, enc);
        ins.bindValue(1, it.key());
        ins.bindValue(2, poll.timeMs);
        ins.bindValue(3, pack(Quantity(it.key()), *it));
        run(ins);
    }
    // An alert is filed under the enclosure it concerns, which need not be
    // the polled one; one that names no enclosure is filed under none.
    for (const DispatchedAlert &a : poll.alerts) {
        if (a.enclosureUnknown)
            continue;
        const qint64 concerned = a.enclosure.isEmpty() ? enc : enclosureId(a.enclosure, true);
        exec(m_db,
             QStringLiteral("INSERT INTO alert(enclosure_id, time, category, text, mail, trap)"
                            " VALUES(?, ?, ?, ?, ?, ?)"),
             {concerned, poll.timeMs, int(a.category), a.text, int(a.mailSent), int(a.trapSent)});
    }
}

void Store::record(const PollReadings &poll)
{
    recordAll({poll});
}

// The polls are written together or not at all.
void Store::recordAll(const QList<PollReadings> &polls)
{
    try {
        inTransaction(m_db, [&] {
            for (const PollReadings &p : polls)
                writePoll(p);
        });
    } catch (...) {
        // Ids and slots of a rolled-back transaction do not exist.
        m_enclosures.clear();
        m_slots.clear();
        throw;
    }
}

// Cutoffs fall on whole hours, so an hour is folded with all its polls in one go. A cutoff in
// mid-hour would fold the first part, delete its polls, and then replace the result with the rest
// at the next fold. At 14:25 with two raw days, polls before 14:00 two days ago are folded.
void Store::fold(qint64 nowMs)
{
    const Retention r = retention();
    const qint64 rawCutoff = floorHour(nowMs - r.rawDays * kDayMs);
    const qint64 hourlyCutoff = floorHour(nowMs - r.hourlyDays * kDayMs);
    inTransaction(m_db, [&] {
        QSqlQuery keys = exec(m_db, QStringLiteral("SELECT DISTINCT enclosure_id, quantity FROM sensor"));
        QList<QPair<qint64, int>> pairs;
        while (keys.next())
            pairs.append({keys.value(0).toLongLong(), keys.value(1).toInt()});
        QSqlQuery ins = prepared(
            m_db, QStringLiteral("INSERT OR REPLACE INTO hourly(enclosure_id, quantity, hour, vals)"
                                 " VALUES(?, ?, ?, ?)"));
        // Folding and deleting share one transaction, so a failure cannot lose polls whose hourly
        // values were not kept.
        for (const auto &[enc, qty] : pairs) {
            const Quantity q = Quantity(qty);
            QSqlQuery rows = exec(m_db,
                                  QStringLiteral("SELECT time, vals FROM sample WHERE enclosure_id = ?"
                                                 " AND quantity = ? AND time < ? ORDER BY time"),
                                  {enc, qty, rawCutoff});
            std::map<qint64, Fold> hours;
            while (rows.next())
                hours[floorHour(rows.value(0).toLongLong())].add(unpack(q, rows.value(1).toByteArray()));
            // Ends the read of the sample table before its rows are deleted below.
            rows.finish();
            for (const auto &[hour, f] : hours) {
                // Polls older than the hourly retention too are not folded, since the delete below
                // would remove the result at once; their raw rows go all the same.
                if (hour < hourlyCutoff)
                    continue;
                ins.bindValue(0, enc);
                ins.bindValue(1, qty);
                ins.bindValue(2, hour);
                ins.bindValue(3, pack(q, f.triples()));
                run(ins);
            }
            exec(m_db,
                 QStringLiteral("DELETE FROM sample WHERE enclosure_id = ? AND quantity = ? AND time < ?"),
                 {enc, qty, rawCutoff});
            exec(m_db,
                 QStringLiteral("DELETE FROM hourly WHERE enclosure_id = ? AND quantity = ? AND hour < ?"),
                 {enc, qty, hourlyCutoff});
        }
        // Alerts have no period of their own and are kept as long as the hourly values.
        exec(m_db, QStringLiteral("DELETE FROM alert WHERE time < ?"), {hourlyCutoff});
    });
}

// Starts from the defaults of Retention and takes over what is stored; a value that is no number
// or below 1 leaves the default, and unknown keys are ignored.
Retention Store::retention()
{
    Retention r;
    QSqlQuery q = exec(m_db, QStringLiteral("SELECT key, value FROM setting"));
    while (q.next()) {
        bool ok = false;
        const int days = q.value(1).toInt(&ok);
        if (!ok || days < 1)
            continue;
        if (q.value(0).toString() == QLatin1String("raw_days"))
            r.rawDays = days;
        else if (q.value(0).toString() == QLatin1String("hourly_days"))
            r.hourlyDays = days;
    }
    return r;
}

// Both periods change together or not at all. Nothing is deleted here: fold() reads the periods
// anew each time and applies them.
void Store::setRetention(const Retention &r)
{
    if (r.rawDays < 1 || r.hourlyDays < 1)
        throw Failure(QStringLiteral("Retention periods must be at least one day."));
    inTransaction(m_db, [&] {
        exec(m_db, QStringLiteral("INSERT OR REPLACE INTO setting(key, value) VALUES('raw_days', ?)"),
             {QString::number(r.rawDays)});
        exec(m_db, QStringLiteral("INSERT OR REPLACE INTO setting(key, value) VALUES('hourly_days', ?)"),
             {QString::number(r.hourlyDays)});
    });
}

QStringList Store::addresses()
{
    QSqlQuery q = exec(m_db, QStringLiteral("SELECT address FROM enclosure ORDER BY address"));
    QStringList out;
    while (q.next())
        out.append(q.value(0).toString());
    return out;
}

// Gives one series per sensor with at least one reading in the range, which includes fromMs and
// excludes toMs. All series of a call share the same times, with missing values where a sensor has
// none.
QList<Series> Store::seriesOf(qint64 enc, Quantity q, qint64 fromMs, qint64 toMs, bool hourly)
{
    const int row = rowOf(q);
    const Quantity stored = Quantity(row);
    const QStringList names = sensorNames(enc, row);
    // The flag quantities share one row, told apart by a prefix.
    const QString prefix = row == kFlagsRow ? storedName(q, QString()) : QString();

    QList<qint64> times;
    QList<QList<double>> rows;
    if (!hourly) {
        QSqlQuery s = exec(m_db,
                           QStringLiteral("SELECT time, vals FROM sample WHERE enclosure_id = ? AND quantity = ?"
                                          " AND time >= ? AND time < ? ORDER BY time"),
                           {enc, row, fromMs, toMs});
        while (s.next()) {
            times.append(s.value(0).toLongLong());
            rows.append(unpack(stored, s.value(1).toByteArray()));
        }
    } else {
        // Folded hours, then the raw polls of the hours not folded yet.
        std::map<qint64, QList<double>> hours;
        // The start is rounded down, so the folded hour that contains fromMs is included even when
        // the range begins inside it.
        QSqlQuery h = exec(m_db,
                           QStringLiteral("SELECT hour, vals FROM hourly WHERE enclosure_id = ? AND quantity = ?"
                                          " AND hour >= ? AND hour < ? ORDER BY hour"),
                           {enc, row, floorHour(fromMs), toMs});
        while (h.next()) {
            const QList<double> t = unpack(stored, h.value(1).toByteArray());
            QList<double> avg;
            // Blobs hold minimum, average and maximum per slot, so the averages sit at 1, 4, 7 and
            // so on; afterwards the index is the slot again.
            for (qsizetype i = 1; i < t.size(); i += 3)
                avg.append(t.at(i));
            hours.emplace(h.value(0).toLongLong(), avg);
        }
        std::map<qint64, Fold> recent;
        QSqlQuery s = exec(m_db,
                           QStringLiteral("SELECT time, vals FROM sample WHERE enclosure_id = ? AND quantity = ?"
                                          " AND time >= ? AND time < ? ORDER BY time"),
                           {enc, row, fromMs, toMs});
        while (s.next()) {
            const qint64 hour = floorHour(s.value(0).toLongLong());
            // A folded hour takes precedence, so no hour appears twice in the series.
            if (!hours.count(hour))
                recent[hour].add(unpack(stored, s.value(1).toByteArray()));
        }
        for (const auto &[hour, f] : recent) {
            QList<double> avg;
            const QList<double> t = f.triples();
            for (qsizetype i = 1; i < t.size(); i += 3)
                avg.append(t.at(i));
            hours.emplace(hour, avg);
        }
        // The map is ordered by hour, which puts folded and recent hours into one ascending time
        // axis.
        for (auto &[hour, avg] : hours) {
            times.append(hour);
            rows.append(std::move(avg));
        }
    }

    QList<Series> out;
    for (int slot = 0; slot < names.size(); ++slot) {
        // An empty prefix matches every name. For flags the colon is part of it, so 1: does not
        // pick up names that start with 11:.
        if (!names.at(slot).startsWith(prefix))
            continue;
        Series series;
        series.sensor = names.at(slot).mid(prefix.size());
        series.times = times;
        series.values.reserve(rows.size());
        bool any = false;
        for (const QList<double> &r : rows) {
            // Rows written before a sensor was first seen are shorter than its slot and count as
            // missing.
            const double v = slot < r.size() ? r.at(slot) : kMissing;
            any = any || !std::isnan(v);
            series.values.append(v);
        }
        if (any)
            out.append(std::move(series));
    }
    return out;
}

// An unknown address gives an empty set. States and measured values are read at the same
// resolution, raw or hourly, chosen by the length of the range alone.
SeriesSet Store::query(const QString &address, ChartCategory c, qint64 fromMs, qint64 toMs)
{
    SeriesSet out;
    const qint64 enc = enclosureId(address, false);
    if (enc < 0)
        return out;
    out.hourly = toMs - fromMs > kRawRangeLimitMs;
    const std::optional<Quantity> state = stateQuantityOf(c);
    if (state)
        out.states = seriesOf(enc, *state, fromMs, toMs, out.hourly);
    // For these two the state is all there is, already read above, so series stays empty.
    if (c != ChartCategory::Power && c != ChartCategory::Devices)
        out.series = seriesOf(enc, quantityOf(c), fromMs, toMs, out.hourly);
    if (c == ChartCategory::Fan) {
        // A fan that only ever read "fail" has no speed, and must not vanish.
        for (const Series &st : std::as_const(out.states)) {
            const bool failed = std::any_of(st.values.cbegin(), st.values.cend(),
                                            [&](double v) { return isFailing(*state, v); });
            const bool listed = std::any_of(out.series.cbegin(), out.series.cend(),
                                            [&](const Series &s) { return s.sensor == st.sensor; });
            if (!failed || listed)
                continue;
            Series s;
            s.sensor = st.sensor;
            // Takes over the time axis of the other fans, so that the placeholder lines up with
            // them; without any, the state's own times serve.
            s.times = out.series.isEmpty() ? st.times : out.series.constFirst().times;
            s.values = QList<double>(s.times.size(), kMissing);
            out.series.append(s);
        }
    }

    // Link errors and devices have no alert category here, so their charts come back without
    // alerts.
    const std::optional<Category> alertCategory = [c]() -> std::optional<Category> {
        switch (c) {
        case ChartCategory::Temperature: return Category::Temperature;
        case ChartCategory::Fan: return Category::Fan;
        case ChartCategory::Voltage: return Category::Voltage;
        case ChartCategory::PhyErrors:
        case ChartCategory::Devices: return std::nullopt;
        case ChartCategory::Power: return Category::Power;
        }
        return std::nullopt;
    }();
    if (alertCategory) {
        QSqlQuery a = exec(m_db,
                           QStringLiteral("SELECT time, text, mail, trap FROM alert WHERE enclosure_id = ?"
                                          " AND time >= ? AND time < ? AND category = ? ORDER BY time"),
                           {enc, fromMs, toMs, int(*alertCategory)});
        // The trap column is NULL in rows from before schema version 2 and reads as false, the
        // same as a trap that was not sent.
        while (a.next())
            out.alerts.append({*alertCategory, a.value(1).toString(), a.value(2).toBool(), a.value(3).toBool(),
                               a.value(0).toLongLong(), QString(), false, QString(), QString()});
    }
    return out;
}

} // namespace Xelo::History
