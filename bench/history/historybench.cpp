// Benchmarks of the readings history:
//  - recording one poll of a 60-bay enclosure (about 120 values), replies
//    parsed and written in one transaction;
//  - the History window from the request to a drawn chart: a week of one
//    enclosure's temperatures at raw resolution (10,080 points per sensor),
//    and a year hourly.
// Run on the offscreen platform: QT_QPA_PLATFORM=offscreen xelo-history-bench
#include "enclosuremodel.h"
#include "historyform.h"

#include "config/guiconf.h"
#include "history/historyrecorder.h"

#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace Xelo;
using namespace Xelo::History;
using XeloForm::HistoryForm;

namespace {

// Replies of a 60-bay enclosure as the monitor stores them.
PollResult sixtyBayPoll(qint64 timeMs)
{
    // Joins the fields with commas and closes with one more before the prompt: temp with Bay1 and
    // 30 gives "gui temp:Bay1,30," and then the prompt on its own line. The two-argument arg()
    // substitutes both at once, so a percent sign in a field is not taken for a placeholder.
    const auto reply = [](const char *cmd, const QStringList &fields) {
        return QStringLiteral("gui %1:%2,\r\ncmd >").arg(QLatin1String(cmd), fields.join(QLatin1Char(',')));
    };
    QStringList temps, fans, powers, volts, counters, links;
    for (int i = 0; i < 20; ++i)
        temps << QStringLiteral("Bay%1").arg(i * 4 + 1) << QString::number(30 + i % 9);
    for (int i = 0; i < 8; ++i)
        fans << QStringLiteral("FAN%1").arg(i + 1) << QStringLiteral("%1 RPM").arg(4000 + i * 37);
    for (int i = 0; i < 4; ++i)
        powers << QStringLiteral("PSU%1").arg(i + 1) << QStringLiteral("OK");
    for (const char *r : {"+5V", "+12V", "+3.3V", "+5VSB", "+12V_B", "+1.8V"})
        volts << QLatin1String(r) << QStringLiteral("5.01");
    for (int i = 0; i < 14; ++i) {
        // Each PHY adds six fields to the counters but a single one to the links, so the two lists
        // differ in length while describing the same 14 PHYs.
        counters << QStringLiteral("A") << QString::number(i) << QStringLiteral("0") << QStringLiteral("1")
                 << QStringLiteral("0") << QString::number(i);
        links << QStringLiteral("up");
    }
    PollResult p;
    p.address = QStringLiteral("10.0.0.60");
    p.time = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
    p.ending = PollEnding::Complete;
    p.replies.insert(Receiver::Slot::Temp, reply("temp", temps));
    p.replies.insert(Receiver::Slot::Fan, reply("fan", fans));
    p.replies.insert(Receiver::Slot::Pwr, reply("power", powers));
    p.replies.insert(Receiver::Slot::Voltage, reply("voltage", volts));
    p.replies.insert(Receiver::Slot::Phy, reply("counters", counters));
    // Built by hand because no colon follows the keyword here: the first state touches it, as in
    // "gui linkup,up".
    p.replies.insert(Receiver::Slot::Link, QStringLiteral("gui link") + links.join(QLatin1Char(',')) + QStringLiteral(",\r\ncmd >"));
    return p;
}

void BM_RecordSixtyBayPoll(benchmark::State &state)
{
    // Declared before the store so that it is destroyed after it; the folder is removed only once
    // the store is gone.
    QTemporaryDir dir;
    Store store(dir.filePath(kFileName));
    qint64 t = QDateTime::currentMSecsSinceEpoch();
    const PollResult poll = sixtyBayPoll(t);
    state.counters["values"] = ReadingsOf(poll).valueCount();
    for (auto _ : state) {
        // Copying the prepared poll keeps the building of the reply texts out of the loop, while
        // ReadingsOf stays inside and is timed with the write. Each pass moves the time on by a
        // minute, so no two passes record the same moment.
        PollResult p = poll;
        p.time = QDateTime::fromMSecsSinceEpoch(t += 60000, Qt::UTC);
        store.record(ReadingsOf(p));
    }
}
BENCHMARK(BM_RecordSixtyBayPoll)->Unit(benchmark::kMillisecond);

// One enclosure's history: the last `rawDays` a poll a minute, before that
// one poll per hour, folded.
void writeHistory(const QString &path, int days, int rawDays)
{
    // Local to this function, so it is destroyed before the caller opens the same path again.
    Store store(path);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 rawFrom = now - rawDays * kDayMs;
    QList<PollReadings> batch;
    int minute = 0;
    // The step is chosen from the current time: an hour before rawFrom, a minute from there on.
    // With 365 and 14 days that makes 351 * 24 = 8424 hourly polls and then 20160 by the minute.
    // If rawDays exceeds days, every poll is a minute apart. The minute argument counts polls, not
    // elapsed time, so the daily wave is stretched over the hourly part.
    for (qint64 t = now - days * kDayMs; t < now; t += t < rawFrom ? kHourMs : 60000) {
        batch.append(BenchEnclosure::poll(0, t, minute++));
        if (batch.size() >= 5000) {
            store.recordAll(batch);
            batch.clear();
        }
    }
    // Writes the remainder below 5000, which must be in the store before the fold runs.
    store.recordAll(batch);
    store.fold(now);
}

// From the request to the chart painted into a pixmap.
void openChart(benchmark::State &state, HistoryForm::Range range, int days, int rawDays)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kFileName);
    writeHistory(path, days, rawDays);
    HistoryForm form(path);
    form.resize(1200, 700);
    form.show();
    QEventLoop loop;
    QObject::connect(&form, &HistoryForm::enclosuresLoaded, &loop, &QEventLoop::quit);
    // Blocks until the form reports its enclosures; only then is an index chosen in the combo box.
    loop.exec();
    form.cmbEnclosure->setCurrentIndex(0);
    form.cmbRange->setCurrentIndex(range);
    QObject::connect(&form, &HistoryForm::drawn, &loop, &QEventLoop::quit);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        form.refresh();
        // The refresh counts as finished when drawn arrives, so the wait belongs to the measured
        // time and the grab below paints the new chart.
        loop.exec();
        benchmark::DoNotOptimize(form.chartView->grab());
        // Hands over the time measured here, which is why the benchmarks calling this function are
        // registered with UseManualTime.
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    state.counters["sensors"] = form.shownData().series.size();
    // Taken from the first series only; the check for an empty list comes first because constFirst
    // needs an element.
    state.counters["points_per_sensor"] =
        form.shownData().series.isEmpty() ? 0 : form.shownData().series.constFirst().times.size();
}

// The query alone, on the calling thread.
void BM_QueryWeekOfTemperatures(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kFileName);
    // Eight days are written so that the seven-day window queried below lies wholly inside the
    // data.
    writeHistory(path, 8, 14);
    Store store(path);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The address lookup is repeated in each pass and so is part of the figure.
    for (auto _ : state)
        benchmark::DoNotOptimize(store.query(store.addresses().constFirst(), ChartCategory::Temperature,
                                             now - 7 * kDayMs, now));
}
BENCHMARK(BM_QueryWeekOfTemperatures)->Unit(benchmark::kMillisecond);

void BM_OpenWeekOfTemperatures(benchmark::State &state)
{
    // Eight days lie within the 14 raw days, so the whole history is written at one poll a minute.
    openChart(state, HistoryForm::LastWeek, 8, 14);
}
BENCHMARK(BM_OpenWeekOfTemperatures)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OpenYearHourly(benchmark::State &state)
{
    openChart(state, HistoryForm::LastYear, 365, 14);
}
// The fixed count of 20 keeps the library from choosing its own number of passes.
BENCHMARK(BM_OpenYearHourly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    // Must precede the application object, which picks its platform plugin when constructed; it
    // also replaces a value set in the environment.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
