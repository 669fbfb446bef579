// The History window on a generated history: the series, the rules' limit
// lines, the alert marks, the legend toggles and the CSV export.

#include "historyfixture.h"
#include "historyform.h"
#include "uitestsupport.h"

#include "monitor/rules.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QToolTip>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QSpinBox>
#include <QPushButton>
#include <QTest>
#include <QFileDialog>
#include <QFileInfo>
#include <QValueAxis>

using namespace Xelo::History;
using XeloForm::HistoryForm;

namespace {

// Records generated readings in a Store, opens a HistoryForm over them and compares the drawn
// chart and the exported files with the same numbers. The form works asynchronously:
// enclosuresLoaded, retentionLoaded and drawn announce its results, and the tests wait for them
// through signal spies created beforehand. The local show() makes the selection, calls refresh()
// and returns once the chart is drawn, so series must be fetched again after each call. The
// timeout is a ceiling; a wait ends as soon as its signal arrives.
constexpr int kDrawWaitMs = 20000;

// Keeps the list's order, so comparisons of the result check the order of the series as well as
// their names.
QStringList names(const QList<QLineSeries *> &series)
{
    QStringList n;
    for (QLineSeries *s : series)
        n << s->name();
    return n;
}

// Shows category over the last day and waits until it is drawn.
bool show(HistoryForm &form, const QString &address, ChartCategory category)
{
    QSignalSpy drawn(&form, &HistoryForm::drawn);
    form.cmbEnclosure->setCurrentText(address);
    // Looked up by the category stored with the entry, so the test does not depend on the order of
    // the combo box.
    form.cmbCategory->setCurrentIndex(form.cmbCategory->findData(int(category)));
    form.cmbRange->setCurrentIndex(HistoryForm::LastDay);
    form.refresh();
    // wait() reacts to an emission that comes after it is called, so drawing has to finish through
    // the event loop and not inside refresh(). A timeout returns false.
    return drawn.wait(kDrawWaitMs);
}

} // namespace

class TestHistoryForm : public QObject
{
    Q_OBJECT

private slots:
    // One long scenario on a single form: the hover, zoom, export and legend steps work on the
    // temperature chart drawn first, and the fan and voltage charts then replace it. The order of
    // the steps matters.
    void showsSeriesLimitsAndAlertsAndExportsThem()
    {
        WorkDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile("IPList.txt", "127.0.0.2, 127.0.0.3"));
        WarmingBackplane h;
        // One poll every five minutes, in milliseconds.
        h.stepMs = 5 * 60 * 1000;
        {
            // The inner scope closes this Store before the form opens the same history.
            Store store;
            h.write(store, 0.9, QDateTime::currentMSecsSinceEpoch());
        }

        HistoryForm form;
        QSignalSpy loaded(&form, &HistoryForm::enclosuresLoaded);
        form.show();
        QVERIFY(loaded.wait(kDrawWaitMs));
        QStringList enclosures;
        for (int i = 0; i < form.cmbEnclosure->count(); ++i)
            enclosures << form.cmbEnclosure->itemText(i);
        // The first two come from IPList.txt. The third is not listed there and is offered because
        // the store has readings for it.
        QCOMPARE(enclosures, (QStringList{"127.0.0.2", "127.0.0.3", h.address}));

        QVERIFY(show(form, h.address, ChartCategory::Temperature));
        QCOMPARE(names(form.sensorSeries()), (QStringList{"CPU", "Backplane"}));
        const QList<QPointF> cpu = form.sensorSeries().at(0)->points();
        const QList<QPointF> backplane = form.sensorSeries().at(1)->points();
        QCOMPARE(backplane.size(), h.polls);
        // One gap per 50 polls, by integer division: 7 polls have none, 8 to 57 have one, and 260
        // would have 302 / 50 = 6, leaving 254 points.
        QCOMPARE(cpu.size(), h.polls - (h.polls + 42) / 50); // the missing ones are not drawn
        QCOMPARE(backplane.last(), QPointF(h.timeOf(h.polls - 1), WarmingBackplane::backplane(h.polls - 1, h.polls)));
        QCOMPARE(names(form.limitSeries()), QStringList{"Limit 55 °C"});
        // A limit is a level line: its value is the same at each of its points.
        for (const QPointF &p : form.limitSeries().at(0)->points())
            QCOMPARE(p.y(), 55.0);
        QVERIFY(form.alertSeries());
        // A single mark for the whole warm spell, not one per hot reading.
        QCOMPARE(form.alertSeries()->count(), 1);
        int firstHot = 0;
        // Finds the first poll at 55 or above, so a reading exactly on the limit already counts as
        // an alert. The loop relies on the generated series reaching 55.
        while (WarmingBackplane::backplane(firstHot, h.polls) < 55)
            ++firstHot;
        QCOMPARE(qint64(form.alertSeries()->at(0).x()), h.timeOf(firstHot));

        // The tool tip names the reading nearest to the pointer's time.
        const qint64 t = h.timeOf(10);
        // Emitted by hand in place of a real pointer. The position is one second after poll 10 and
        // its height is 0, so the nearest reading has to be found by time alone.
        emit form.sensorSeries().at(1)->hovered(QPointF(t + 1000, 0), true);
        QTRY_VERIFY(QToolTip::isVisible());
        // The tip shows the time of the reading, not the pointer's, which is a second later.
        QCOMPARE(QToolTip::text(), QDateTime::fromMSecsSinceEpoch(t).toString("yyyy-MM-dd HH:mm:ss")
                                       + QStringLiteral("\nBackplane: %1 °C").arg(WarmingBackplane::backplane(10, h.polls)));

        // Zoom by a drag, back by the button.
        auto *axis = qobject_cast<QDateTimeAxis *>(form.chartView->chart()->axes(Qt::Horizontal).first());
        const QDateTime fullMin = axis->min();
        const QRect plot = form.chartView->chart()->plotArea().toRect();
        // Drags over 200 pixels around the centre of the plot. The start lies inside the plot, so
        // the zoomed axis must begin later than the full one.
        QTest::mousePress(form.chartView->viewport(), Qt::LeftButton, {}, plot.center() - QPoint(100, 0));
        QTest::mouseMove(form.chartView->viewport(), plot.center() + QPoint(100, 0));
        QTest::mouseRelease(form.chartView->viewport(), Qt::LeftButton, {}, plot.center() + QPoint(100, 0));
        QVERIFY(axis->min() > fullMin);
        form.btnResetZoom->click();
        QCOMPARE(axis->min(), fullMin);

        // The CSV holds exactly the generated values, missing ones empty.
        const QString csv = QDir::current().filePath("temps.csv");
        QVERIFY(form.exportCsv(csv));
        // The newline at the end of the file would otherwise add an empty last entry and upset the
        // line count.
        QStringList lines = QString::fromUtf8(readFile(csv)).split('\n', Qt::SkipEmptyParts);
        // Taking the header out makes line i the reading of poll i.
        QCOMPARE(lines.takeFirst(), QStringLiteral("time,CPU,Backplane"));
        QCOMPARE(lines.size(), h.polls);
        for (int i = 0; i < h.polls; ++i) {
            const QStringList f = lines.at(i).split(',');
            // Times are written with milliseconds, so they convert back to exactly the recorded
            // value.
            QCOMPARE(QDateTime::fromString(f.at(0), Qt::ISODateWithMs).toMSecsSinceEpoch(), h.timeOf(i));
            const double c = WarmingBackplane::cpu(i);
            // NaN marks a reading the generator left out; it must become an empty cell, not a zero
            // or the text "nan".
            QCOMPARE(f.at(1), std::isnan(c) ? QString() : QString::number(c));
            QCOMPARE(f.at(2).toDouble(), WarmingBackplane::backplane(i, h.polls));
        }

        // A legend click hides the sensor; the export follows what is shown.
        QLegendMarker *cpuMarker = form.chartView->chart()->legend()->markers(form.sensorSeries().at(0)).first();
        // Emits the marker's own signal, which spares the test from finding the marker's place on
        // screen.
        emit cpuMarker->clicked();
        QVERIFY(!HistoryForm::isShown(form.sensorSeries().at(0)));
        QVERIFY(HistoryForm::isShown(form.sensorSeries().at(1)));
        // Exports to the same path, so the second file also has to replace the first.
        QVERIFY(form.exportCsv(csv));
        QVERIFY(readFile(csv).startsWith("time,Backplane\n"));
        const QString png = QDir::current().filePath("temps.png");
        QVERIFY(form.exportPng(png));
        // A PNG file starts with byte 0x89 and the letters PNG. "P" is not a hex digit, so the
        // escape ends where it should.
        QVERIFY(readFile(png).startsWith("\x89PNG"));

        QVERIFY(show(form, h.address, ChartCategory::Fan));
        QCOMPARE(names(form.sensorSeries()), (QStringList{"FAN1", "FAN2"}));
        QCOMPARE(names(form.limitSeries()), QStringList{"Limit 1000 rpm"});
        QCOMPARE(form.limitSeries().at(0)->at(0).y(), 1000.0);
        // Without alerts in the category there is no series at all, rather than an empty one.
        QVERIFY(!form.alertSeries());

        // Each rail's band from its nominal voltage.
        QVERIFY(show(form, h.address, ChartCategory::Voltage));
        QCOMPARE(names(form.sensorSeries()), (QStringList{"+5V", "+12V"}));
        QStringList bands;
        // A limit line is level, so its first point is enough to read the value.
        for (QLineSeries *l : form.limitSeries())
            bands << QStringLiteral("%1=%2").arg(l->name()).arg(l->at(0).y());
        // Sorted as text, which puts "+12V" before "+5V" and keeps the check independent of the
        // order the lines were added in.
        bands.sort();
        // The bands are 5 ± 0.3 and 12 ± 1.25 volts.
        QCOMPARE(bands, (QStringList{"+12V high=13.25", "+12V low=10.75", "+5V high=5.3", "+5V low=4.7"}));
        // Ties the drawn lines to the monitoring rule: both give 4.7 as the lower bound for +5V.
        const auto band5 = Xelo::VoltageBandOf(QStringLiteral("+5V"));
        QVERIFY(band5);
        QCOMPARE(band5->low, 4.7);
    }

    // Fourteen sensors: twelve colours, then the line style changes; the PHY
    // error axis starts at 0; exports propose their names and titles.
    void seriesStandApartAndExportsSayWhatTheyShow()
    {
        WorkDir dir;
        QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            Store store;
            QList<PollReadings> polls;
            for (int i = 0; i < 30; ++i) {
                PollReadings p;
                p.address = QStringLiteral("127.0.0.2");
                // One poll a minute, oldest first: the first is 30 minutes old and the last one
                // minute old, well inside the last day.
                p.timeMs = now - (30 - i) * 60 * 1000;
                // Names are padded to two digits, T00 to T13, so they sort in numeric order. The
                // values run from 30 to 43.
                for (int k = 0; k < 14; ++k)
                    p.values[Quantity::Temperature].append({QStringLiteral("T%1").arg(k, 2, 10, QLatin1Char('0')),
                                                            30.0 + k});
                // The first counter climbs from 40 to 69 and the second stays at 45. With no value
                // near 0, an axis fitted to the data would not start there.
                p.values[Quantity::PhyErrors] = {{QStringLiteral("A/0 ERROR1"), 40.0 + i},
                                                 {QStringLiteral("A/0 ERROR2"), 45.0}};
                polls.append(p);
            }
            store.recordAll(polls);
        }
        HistoryForm form;
        QSignalSpy loaded(&form, &HistoryForm::enclosuresLoaded);
        form.show();
        QVERIFY(loaded.wait(kDrawWaitMs));

        QVERIFY(show(form, QStringLiteral("127.0.0.2"), ChartCategory::Temperature));
        const QList<QLineSeries *> series = form.sensorSeries();
        QCOMPARE(series.size(), 14);
        QSet<QRgb> colours;
        for (int k = 0; k < 12; ++k) {
            colours << series.at(k)->pen().color().rgb();
            QCOMPARE(series.at(k)->pen().style(), Qt::SolidLine);
        }
        // The set drops duplicates, so it holds twelve entries only if the first twelve colours
        // all differ.
        QCOMPARE(colours.size(), 12);
        for (int k = 12; k < 14; ++k) {
            // The colours start again: series 12 takes that of series 0 and series 13 that of
            // series 1, and the line style tells them apart.
            QCOMPARE(series.at(k)->pen().color(), series.at(k - 12)->pen().color());
            QVERIFY(series.at(k)->pen().style() != Qt::SolidLine);
        }
        // The file name joins address, category and range in lower case with hyphens, while the
        // title keeps the captions as shown.
        QCOMPARE(form.proposedFileName("csv"), QStringLiteral("127.0.0.2-temperature-last-day.csv"));
        QCOMPARE(form.exportTitle(), QStringLiteral("127.0.0.2, Temperature, Last day"));

        QVERIFY(show(form, QStringLiteral("127.0.0.2"), ChartCategory::PhyErrors));
        auto *y = qobject_cast<QValueAxis *>(form.chartView->chart()->axes(Qt::Vertical).first());
        QVERIFY(y);
        QCOMPARE(y->min(), 0.0);
        // The highest reading is 40 + 29 = 69 and must fit on the axis.
        QVERIFY(y->max() >= 69);
        QCOMPARE(form.proposedFileName("png"), QStringLiteral("127.0.0.2-phy-errors-last-day.png"));

        // The picture carries its title; the window's chart does not keep it.
        const QString png = QDir::current().filePath("phy.png");
        QVERIFY(form.exportPng(png));
        QCOMPARE(form.chartView->chart()->title(), QString());
        QImage exported;
        QVERIFY(exported.load(png));
        // QImage comparison also looks at the format, so the grabbed picture is converted to that
        // of the exported one first.
        const QImage plain = form.chartView->grab().toImage().convertToFormat(exported.format());
        QCOMPARE(exported.size(), plain.size());
        // Only the top 30 pixel rows are compared, the strip where the title is drawn.
        QVERIFY(exported.copy(0, 0, exported.width(), 30) != plain.copy(0, 0, plain.width(), 30));

        // An extension is added when it is missing, is recognised in either case, and is not added
        // to an empty name, which would turn it into a file called ".csv".
        QCOMPARE(HistoryForm::withExtension("/tmp/out", "csv"), QStringLiteral("/tmp/out.csv"));
        QCOMPARE(HistoryForm::withExtension("/tmp/out.CSV", "csv"), QStringLiteral("/tmp/out.CSV"));
        QCOMPARE(HistoryForm::withExtension(QString(), "csv"), QString());

        // Through the dialog: the proposed name, and a name typed without extension.
        QString proposed;
        QVERIFY(withModal<QFileDialog>([&] { form.btnExportCsv->click(); },
                                       [&](QFileDialog *d) {
                                           // Read before selectFile() replaces the proposed name.
                                           proposed = d->selectedFiles().value(0);
                                           d->selectFile(QDir::current().filePath("mine"));
                                           // accept() is protected in QFileDialog, so it is
                                           // invoked by name through the meta-object.
                                           QMetaObject::invokeMethod(d, "accept");
                                       }));
        QCOMPARE(QFileInfo(proposed).fileName(), QStringLiteral("127.0.0.2-phy-errors-last-day.csv"));
        QVERIFY(readFile("mine.csv").startsWith("time,"));

        // Escape closes the window.
        QTest::keyClick(&form, Qt::Key_Escape);
        QTRY_VERIFY(!form.isVisible());
    }

    void enclosureWithoutHistoryDrawsEmpty()
    {
        WorkDir dir;
        QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
        HistoryForm form;
        QSignalSpy loaded(&form, &HistoryForm::enclosuresLoaded);
        // The form is not shown in this test, so loading and drawing must not depend on its being
        // visible.
        QVERIFY(loaded.wait(kDrawWaitMs));
        QVERIFY(show(form, QStringLiteral("127.0.0.2"), ChartCategory::Temperature));
        QVERIFY(form.sensorSeries().isEmpty());
        // The limit comes from the rules, not from the readings, so it is drawn on an empty chart
        // too.
        QCOMPARE(names(form.limitSeries()), QStringList{"Limit 55 °C"});
        QCOMPARE(form.labStatus->text(), QStringLiteral("No readings in this range."));
    }

    void eventMenuOpensOneHistoryWindow()
    {
        WorkDir dir;
        QVERIFY(writeFile("IPList.txt", "127.0.0.2"));
        Console c;
        c->historyToolStripMenuItem->trigger();
        QList<HistoryForm *> open = c->findChildren<HistoryForm *>();
        QCOMPARE(open.size(), 1);
        QTRY_VERIFY(open.first()->isVisible());
        c->historyToolStripMenuItem->trigger();
        // The second trigger must find the same object again; comparing the lists checks the
        // pointer as well as the count.
        QCOMPARE(c->findChildren<HistoryForm *>(), open);
        QTRY_COMPARE_WITH_TIMEOUT(open.first()->cmbEnclosure->currentText(), QStringLiteral("127.0.0.2"),
                                  kDrawWaitMs);
    }

    void retentionIsStoredInTheFile()
    {
        WorkDir dir;
        {
            // The scope destroys the form before a new Store is opened below, so the values
            // compared there come from the file and not from the form.
            HistoryForm form;
            QSignalSpy retention(&form, &HistoryForm::retentionLoaded);
            QSignalSpy drawn(&form, &HistoryForm::drawn);
            // The first chart, drawn after the enclosures, also writes the status line.
            QTRY_VERIFY_WITH_TIMEOUT(retention.count() == 1 && drawn.count() == 1, kDrawWaitMs);
            // With nothing saved yet, the form shows 14 days of raw and 365 days of hourly
            // readings.
            QCOMPARE(form.numRawDays->value(), 14);
            QCOMPARE(form.numHourlyDays->value(), 365);
            form.numRawDays->setValue(3);
            form.numHourlyDays->setValue(60);
            form.btnApplyRetention->click();
            // Saving ends with another retentionLoaded, which the spy waits for after the one
            // counted above.
            QVERIFY(retention.wait(kDrawWaitMs));
            QCOMPARE(form.labStatus->text(), QStringLiteral("Retention saved."));
        }
        Store store;
        QCOMPARE(store.retention(), (Retention{3, 60}));
    }
};

QTEST_MAIN(TestHistoryForm)
#include "tst_historyform.moc"
