#pragma once

#include "history/pollreadings.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <memory>
#include <optional>

// The readings history: an SQLite file (Qt's SQLite driver, write-ahead log)
// with one row per enclosure, quantity and poll holding that poll's values
// packed in sensor order, and the same folded into hourly minimum, average
// and maximum once older than the raw retention.
//
// Threads: a Store belongs to the thread that constructed it (a Qt SQL
// connection may only be used there). Any number of Stores, on different
// threads, may share one file; SQLite serialises them, and a writer waits at
// most kBusyTimeoutMs for another. Every method throws Failure on a database
// error and leaves the file as the last committed transaction left it.
namespace Xelo::History {

inline const QString kFileName = QStringLiteral("xelo-history.db");
inline constexpr int kBusyTimeoutMs = 2000;
inline constexpr qint64 kWalSizeLimitBytes = 64LL * 1024 * 1024;
inline constexpr int kSchemaVersion = 2;
inline constexpr qint64 kHourMs = 3600LL * 1000;
inline constexpr qint64 kDayMs = 24 * kHourMs;
// Ranges up to this long are drawn from the raw polls, longer ones hourly.
inline constexpr qint64 kRawRangeLimitMs = 8 * kDayMs;

struct Retention
{
    int rawDays = 14;
    int hourlyDays = 365;
    bool operator==(const Retention &) const = default;
};

enum class ChartCategory { Temperature, Fan, Voltage, PhyErrors, Power, Devices };
// The values a category draws as lines (Power and Devices have none: only states).
Quantity quantityOf(ChartCategory c);
// The status a category draws as a state lane: a fan's "fail", a supply's
// "fail", a link's state; nullopt for the categories without one.
std::optional<Quantity> stateQuantityOf(ChartCategory c);
// Whether a state value (a poll's flag, or an hour's share) shows the
// failure, and the reading's text as the enclosure gave it.
bool isFailing(Quantity state, double value);
QString stateText(Quantity state, double value);

struct Series
{
    QString sensor;
    QList<qint64> times; // UTC milliseconds, ascending
    QList<double> values; // kMissing where the reading was missing (hourly: the average)
};

struct SeriesSet
{
    bool hourly = false;
    // In the order the sensors first appeared; a sensor whose readings are
    // all missing stays when its state shows it failed (a fan reading "fail").
    QList<Series> series;
    QList<Series> states; // the category's state quantity, same order rules
    QList<DispatchedAlert> alerts;
};

// Brings db up to targetVersion by the same steps every console took.
// Throws Failure for a file newer than this console.
void migrateDatabase(QSqlDatabase &db, int targetVersion);

class Store final
{
public:
    // Opens (creating or migrating) the file. Throws Failure when it cannot.
    explicit Store(const QString &path = kFileName);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // One transaction.
    void record(const PollReadings &poll);
    // Many polls in one transaction (generated histories).
    void recordAll(const QList<PollReadings> &polls);
    // Folds raw polls older than the raw retention (whole hours) into hourly
    // rows, deletes them, and deletes hourly rows and alerts older than the
    // hourly retention. One transaction.
    void fold(qint64 nowMs);

    Retention retention();
    void setRetention(const Retention &r);

    QStringList addresses();
    // Readings of one enclosure's quantity for category c in [fromMs, toMs).
    SeriesSet query(const QString &address, ChartCategory c, qint64 fromMs, qint64 toMs);

    int schemaVersion();
    QSqlDatabase &database() { return m_db; }

    // The four flag quantities of a poll share one row ("3:FAN1", "8:Power"):
    // they are small, and a row costs more than their values.
    static constexpr int kFlagsRow = 9;
    static int rowOf(Quantity q);
    static QString storedName(Quantity q, const QString &sensor);
    // A poll's (or an hour's) values of one row as stored, missing kept.
    static QByteArray pack(Quantity q, const QList<double> &values);
    static QList<double> unpack(Quantity q, const QByteArray &blob);

private:
    void writePoll(const PollReadings &poll);
    qint64 enclosureId(const QString &address, bool create);
    int sensorSlot(qint64 enclosure, int row, const QString &name);
    // One quantity's sensors; those without any value are left out.
    QList<Series> seriesOf(qint64 enclosure, Quantity q, qint64 fromMs, qint64 toMs, bool hourly);
    QStringList sensorNames(qint64 enclosure, int row);

    QString m_connection;
    QSqlDatabase m_db;
    std::unique_ptr<QSqlQuery> m_insertSample;
    QHash<QString, qint64> m_enclosures;
    // (enclosure, quantity) -> sensor name -> slot
    QHash<QPair<qint64, int>, QHash<QString, int>> m_slots;
};

} // namespace Xelo::History
