// Writes a simulated year of 50 enclosures into a fresh history file, the
// way a year of the console's monitor would leave it: polls of the last
// retention period at one a minute, every older hour already folded, and
// then reports the file's size.
//
// Usage: xelo-history-fill-year [FILE] [ENCLOSURES]
// The folded hours are written as one poll per hour and folded by the
// store's own fold; an hourly row has the same size whatever number of polls
// it was made from.
#include "enclosuremodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>

#include <cstdio>

using namespace Xelo::History;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("xelo-history-year.db");
    const int enclosures = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 50;
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);

    QElapsedTimer timer;
    timer.start();
    Store store(path);
    const Retention r = store.retention();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 yearAgo = now - r.hourlyDays * kDayMs;
    const qint64 rawFrom = now - r.rawDays * kDayMs;
    constexpr qint64 kMinute = 60 * 1000;

    // Older than the raw retention: one poll per hour, folded below.
    QList<PollReadings> batch;
    const auto flush = [&] {
        store.recordAll(batch);
        batch.clear();
    };
    qint64 polls = 0;
    for (qint64 t = yearAgo + kHourMs / 2; t < rawFrom - kHourMs; t += kHourMs) {
        for (int e = 0; e < enclosures; ++e)
            batch.append(BenchEnclosure::poll(e, t, int((t - yearAgo) / kMinute)));
        if (batch.size() >= 5000)
            flush();
        ++polls;
    }
    flush();
    store.fold(now);
    std::printf("hourly part: %lld hours x %d enclosures in %.1f s\n", polls, enclosures, timer.elapsed() / 1000.0);

    // The raw retention at one poll a minute.
    for (qint64 t = BenchEnclosure::floorHourMs(rawFrom) + kHourMs; t < now; t += kMinute) {
        for (int e = 0; e < enclosures; ++e)
            batch.append(BenchEnclosure::poll(e, t, int((t - yearAgo) / kMinute)));
        if (batch.size() >= 5000)
            flush();
    }
    flush();
    store.fold(now);
    QSqlQuery(store.database()).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    const auto count = [&](const char *sql) {
        QSqlQuery q(store.database());
        q.exec(QString::fromLatin1(sql));
        return q.next() ? q.value(0).toLongLong() : -1;
    };
    std::printf("raw rows %lld, hourly rows %lld, in %.1f s\n", count("SELECT COUNT(*) FROM sample"),
                count("SELECT COUNT(*) FROM hourly"), timer.elapsed() / 1000.0);
    const qint64 bytes = QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
    std::printf("enclosures %d, values per poll %d, file %.1f MB\n", enclosures,
                BenchEnclosure::poll(0, now, 0).valueCount(), bytes / 1e6);
    return 0;
}
