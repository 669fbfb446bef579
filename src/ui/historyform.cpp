/*
 * Draws the history of one enclosure's sensors for a chosen category and time range, and exports
 * it as CSV or PNG. The controls lead to refresh(), which numbers the request and sends it to the
 * database thread or, for a fleet entry, to the poller as range queries; an answer reaches draw()
 * only while its number is still the latest. draw() rebuilds the chart and keeps the data in
 * m_data, which the tooltips and the CSV export read by index later, so chart and m_data must
 * change together. Database results are posted back to the window, so the query thread touches no
 * widget.
 */
#include "historyform.h"

#include "dialogstyle.h"
#include "fleethistory.h"
#include "fleetview.h"

#include "config/iplist.h"
#include "monitor/rules.h"
#include "platform/debugoutput.h"
#include "platform/posting.h"
#include "platform/failure.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScatterSeries>
#include <QSpinBox>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace XeloForm {

using namespace Xelo::History;

namespace {

const QString kHistoryFailure = QStringLiteral("History error message:");

// FromTo yields 0 because refresh() then takes both ends from the date fields. The return after
// the switch serves a value outside the enumeration.
qint64 rangeMs(HistoryForm::Range r)
{
    switch (r) {
    case HistoryForm::LastHour: return kHourMs;
    case HistoryForm::LastDay: return kDayMs;
    case HistoryForm::LastWeek: return 7 * kDayMs;
    case HistoryForm::LastMonth: return 30 * kDayMs;
    case HistoryForm::LastYear: return 365 * kDayMs;
    case HistoryForm::FromTo: return 0;
    }
    return kDayMs;
}

// Used for the axis title and the hover text. Without a default label, a compiler can warn when a
// new category is added but not handled here.
QString unitOf(ChartCategory c)
{
    switch (c) {
    case ChartCategory::Temperature: return QStringLiteral("°C");
    case ChartCategory::Fan: return QStringLiteral("rpm");
    case ChartCategory::Voltage: return QStringLiteral("V");
    case ChartCategory::PhyErrors: return QStringLiteral("errors");
    case ChartCategory::Power: return QStringLiteral("supplies");
    case ChartCategory::Devices: return QStringLiteral("devices");
    }
    return {};
}

QString valueText(double v, ChartCategory c)
{
    // Readings are stored in single precision, except the counters.
    return QString::number(v, 'g', c == ChartCategory::PhyErrors ? 15 : 7);
}

// A line with more points than the plot has pixels looks the same drawn
// through the lowest and highest point of each pixel column, in time order.
QList<QPointF> forDrawing(const QList<QPointF> &points, qint64 from, qint64 to, int columns)
{
    // Up to two points per column are kept anyway, so a shorter list gains nothing from thinning.
    // An empty or reversed range would make the column width zero or negative.
    if (points.size() <= 2 * columns || to <= from)
        return points;
    QList<QPointF> out;
    // A point exactly at the end of the range falls into one column past the last, hence room for
    // two more.
    out.reserve(2 * columns + 2);
    // Milliseconds per pixel column: one day over 800 columns gives 108000, so the points of each
    // 108 seconds share a column.
    const double width = double(to - from) / columns;
    qsizetype i = 0;
    while (i < points.size()) {
        // Points of one column must be adjacent, so the list has to be in time order. The inner
        // loop takes at least the point at i, as it computes the same column for it, which is what
        // lets the outer loop advance.
        const qint64 column = qint64(std::floor((points.at(i).x() - from) / width));
        qsizetype lo = i, hi = i, j = i;
        while (j < points.size() && qint64(std::floor((points.at(j).x() - from) / width)) == column) {
            if (points.at(j).y() < points.at(lo).y())
                lo = j;
            if (points.at(j).y() > points.at(hi).y())
                hi = j;
            ++j;
        }
        // The smaller index is the earlier point, so the line still runs forward in time whichever
        // extreme came first.
        out.append(points.at(std::min(lo, hi)));
        // In a flat column both indexes stay on the first point, which must not be added twice.
        if (lo != hi)
            out.append(points.at(std::max(lo, hi)));
        i = j;
    }
    return out;
}

// Distinct colours for the series; past the twelfth, the line styles change.
const QColor kSeriesColours[] = {
    QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),  QColor(214, 39, 40),
    QColor(148, 103, 189), QColor(140, 86, 75), QColor(227, 119, 194), QColor(127, 127, 127),
    QColor(188, 189, 34), QColor(23, 190, 207), QColor(0, 0, 128),    QColor(128, 128, 0),
};
const Qt::PenStyle kSeriesStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};

// The colour cycles fastest and the style changes after each full round: index 0 is solid blue,
// index 12 the same blue dashed, and index 48 starts again with solid blue.
QPen seriesPen(qsizetype i)
{
    constexpr qsizetype colours = std::size(kSeriesColours);
    QPen pen(kSeriesColours[i % colours]);
    pen.setWidth(2);
    pen.setStyle(kSeriesStyles[(i / colours) % qsizetype(std::size(kSeriesStyles))]);
    return pen;
}

QString categoryText(ChartCategory c)
{
    switch (c) {
    case ChartCategory::Temperature: return QStringLiteral("Temperature");
    case ChartCategory::Fan: return QStringLiteral("Fan");
    case ChartCategory::Voltage: return QStringLiteral("Voltage");
    case ChartCategory::PhyErrors: return QStringLiteral("PHY errors");
    case ChartCategory::Power: return QStringLiteral("Power");
    case ChartCategory::Devices: return QStringLiteral("Devices");
    }
    return {};
}

// The sensor's reading at time t as the enclosure gave it ("fail"), when
// its state series shows a failure then; empty otherwise.
QString failedText(const QList<Series> &states, Quantity state, const QString &sensor, qint64 t)
{
    for (const Series &st : states) {
        if (st.sensor != sensor)
            continue;
        const auto at = std::lower_bound(st.times.cbegin(), st.times.cend(), t);
        if (at == st.times.cend() || *at != t)
            return {};
        const double v = st.values.at(at - st.times.cbegin());
        return isFailing(state, v) ? stateText(state, v) : QString();
    }
    return {};
}

// The height of one lane of marks above the time axis, as a share of the plot.
constexpr double kLaneStep = 0.035;

// Local time for the screen; the CSV export writes UTC instead.
QString localTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// Runs the window's database work on its own thread.
class HistoryQueries final : public QObject
{
public:
    // Only the path is kept here. The store is opened by the first run(), so on the query thread
    // and not on the thread that builds this object.
    explicit HistoryQueries(QString path) : m_path(std::move(path)) {}

    // Runs body with the store; on a failure drops the store (reopened next
    // time) and returns the failure's text.
    template<typename F>
    QString run(F &&body)
    {
        try {
            if (!m_store)
                m_store = std::make_unique<Store>(m_path);
            body(*m_store);
            return {};
        } catch (const std::exception &e) {
            // The next run() finds no store and opens a new one, so one failure doesn't leave
            // later requests with a store in an unknown state.
            m_store.reset();
            return Xelo::failureText(e);
        }
    }

private:
    const QString m_path;
    // Opened, used and closed on the query thread: run() creates it there, and deleteLater
    // destroys it with this object when that thread finishes.
    std::unique_ptr<Store> m_store;
};

HistoryForm::HistoryForm(const QString &path, QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("HistoryForm"));
    setWindowTitle(QStringLiteral("History"));
    resize(1000, 640);
    fitToScreen(this);

    cmbEnclosure = new QComboBox(this);
    cmbEnclosure->setObjectName(QStringLiteral("cmbEnclosure"));
    cmbEnclosure->setMinimumContentsLength(15);
    cmbCategory = new QComboBox(this);
    cmbCategory->setObjectName(QStringLiteral("cmbCategory"));
    // Each entry carries its category as data, so the order shown here may change freely. The
    // range list below has no such data.
    for (const ChartCategory c : {ChartCategory::Temperature, ChartCategory::Fan, ChartCategory::Power,
                                  ChartCategory::Voltage, ChartCategory::PhyErrors, ChartCategory::Devices})
        cmbCategory->addItem(categoryText(c), int(c));
    cmbRange = new QComboBox(this);
    cmbRange->setObjectName(QStringLiteral("cmbRange"));
    // refresh() casts the current index straight to Range, and exportTitle() turns a Range back
    // into an item's text. The entries must therefore stay in the order of the enumeration.
    cmbRange->addItems({QStringLiteral("Last hour"), QStringLiteral("Last day"), QStringLiteral("Last week"),
                        QStringLiteral("Last month"), QStringLiteral("Last year"), QStringLiteral("From - to")});
    cmbRange->setCurrentIndex(LastDay);
    const QDateTime now = QDateTime::currentDateTime();
    dtFrom = new QDateTimeEdit(now.addDays(-1), this);
    dtFrom->setObjectName(QStringLiteral("dtFrom"));
    dtTo = new QDateTimeEdit(now, this);
    dtTo->setObjectName(QStringLiteral("dtTo"));
    // Both fields are used only with the "From - to" entry, so they start disabled; the handler of
    // cmbRange switches them.
    for (QDateTimeEdit *e : {dtFrom, dtTo}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        e->setCalendarPopup(true);
        e->setEnabled(false);
    }
    btnShow = new QPushButton(QStringLiteral("Show"), this);
    btnShow->setObjectName(QStringLiteral("btnShow"));

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignRight);
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    chartView = new QChartView(m_chart, this);
    chartView->setObjectName(QStringLiteral("chartView"));
    chartView->setRenderHint(QPainter::Antialiasing, false);
    // Dragging zooms along the time axis only, which leaves the value axis, and the marks placed
    // relative to it, as draw() set them.
    chartView->setRubberBand(QChartView::HorizontalRubberBand);

    btnResetZoom = new QPushButton(QStringLiteral("Reset zoom"), this);
    btnResetZoom->setObjectName(QStringLiteral("btnResetZoom"));
    btnExportCsv = new QPushButton(QStringLiteral("Export CSV..."), this);
    btnExportCsv->setObjectName(QStringLiteral("btnExportCsv"));
    btnExportPng = new QPushButton(QStringLiteral("Export PNG..."), this);
    btnExportPng->setObjectName(QStringLiteral("btnExportPng"));
    numRawDays = new QSpinBox(this);
    numRawDays->setObjectName(QStringLiteral("numRawDays"));
    numRawDays->setRange(1, 365);
    numRawDays->setValue(Retention{}.rawDays);
    numHourlyDays = new QSpinBox(this);
    numHourlyDays->setObjectName(QStringLiteral("numHourlyDays"));
    numHourlyDays->setRange(1, 3650);
    numHourlyDays->setValue(Retention{}.hourlyDays);
    btnApplyRetention = new QPushButton(QStringLiteral("Apply"), this);
    btnApplyRetention->setObjectName(QStringLiteral("btnApplyRetention"));
    labStatus = new QLabel(this);
    labStatus->setObjectName(QStringLiteral("labStatus"));
    // A long failure text wraps instead of widening the window.
    labStatus->setWordWrap(true);
    // The label's own width hint is ignored, so a text without break points can't widen the window
    // either.
    labStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // Two rows above and below the chart, so that the window fits a small
    // or strongly scaled screen with every control on it.
    auto *choice = new QHBoxLayout;
    choice->addWidget(new QLabel(QStringLiteral("Enclosure"), this));
    choice->addWidget(cmbEnclosure);
    choice->addWidget(new QLabel(QStringLiteral("Category"), this));
    choice->addWidget(cmbCategory);
    choice->addWidget(new QLabel(QStringLiteral("Range"), this));
    choice->addWidget(cmbRange);
    choice->addStretch();
    auto *span = new QHBoxLayout;
    span->addWidget(dtFrom);
    span->addWidget(new QLabel(QStringLiteral("-"), this));
    span->addWidget(dtTo);
    span->addWidget(btnShow);
    span->addStretch();
    auto *exports = new QHBoxLayout;
    exports->addWidget(btnResetZoom);
    exports->addWidget(btnExportCsv);
    exports->addWidget(btnExportPng);
    exports->addStretch();
    auto *retention = new QHBoxLayout;
    retention->addWidget(new QLabel(QStringLiteral("Keep every poll"), this));
    retention->addWidget(numRawDays);
    retention->addWidget(new QLabel(QStringLiteral("days, hourly values"), this));
    retention->addWidget(numHourlyDays);
    retention->addWidget(new QLabel(QStringLiteral("days"), this));
    retention->addWidget(btnApplyRetention);
    retention->addStretch();
    chartView->setMinimumSize(240, 160);
    auto *v = new QVBoxLayout(this);
    v->addLayout(choice);
    v->addLayout(span);
    v->addWidget(chartView, 1);
    v->addLayout(exports);
    v->addLayout(retention);
    v->addWidget(labStatus);

    // It has no parent, since an object with a parent can't be moved to another thread. It is
    // deleted through the finished signal instead, which is connected before the thread starts.
    m_queries = new HistoryQueries(path);
    m_queries->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_queries, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("history queries"));
    m_thread.start();

    // The activated signal comes only from a user's choice. Filling the lists or restoring a
    // selection in code starts no query, which is why reloadEnclosures() calls refresh() itself.
    connect(cmbEnclosure, &QComboBox::activated, this, &HistoryForm::refresh);
    connect(cmbCategory, &QComboBox::activated, this, &HistoryForm::refresh);
    connect(cmbRange, &QComboBox::activated, this, [this](int index) {
        dtFrom->setEnabled(index == FromTo);
        dtTo->setEnabled(index == FromTo);
        refresh();
    });
    connect(btnShow, &QPushButton::clicked, this, &HistoryForm::refresh);
    connect(btnResetZoom, &QPushButton::clicked, this, [this] { m_chart->zoomReset(); });
    connect(btnExportCsv, &QPushButton::clicked, this, &HistoryForm::saveCsvAs);
    connect(btnExportPng, &QPushButton::clicked, this, &HistoryForm::savePngAs);
    connect(btnApplyRetention, &QPushButton::clicked, this, &HistoryForm::applyRetention);

    // The pointer is copied into the lambda so that the query thread doesn't read a member of the
    // window. The answer goes back through postTo, because the spin boxes may be touched only on
    // the window's thread.
    Xelo::postTo(m_queries, [this, q = m_queries] {
        Retention r;
        const QString error = q->run([&](Store &s) { r = s.retention(); });
        Xelo::postTo(this, [this, r, error] {
            if (!error.isEmpty())
                showFailure(error);
            // If the query failed, r still holds the defaults of Retention, the same values the
            // boxes started with. The signal follows in both cases, so it marks the end of loading
            // and not its success.
            numRawDays->setValue(r.rawDays);
            numHourlyDays->setValue(r.hourlyDays);
            emit retentionLoaded();
        });
    });
    // Its answer ends in refresh(), which draws the first chart.
    reloadEnclosures();
}

// The query thread ends after its current request; the window cannot go
// before it, since results are posted to it.
HistoryForm::~HistoryForm()
{
    m_thread.quit();
    m_thread.wait();
}

// Builds the list from three sources in order: the configured addresses, those that only the store
// knows, and the fleet's enclosures not yet listed. The first is read here, the second on the
// query thread, the third back on the window's thread.
void HistoryForm::reloadEnclosures()
{
    QStringList listed;
    QString error;
    if (const auto joined = Xelo::IpList::readJoined(&error))
        for (const QString &a : Xelo::IpList::trimmedEntries(*joined))
            if (!a.isEmpty() && !listed.contains(a))
                listed.append(a);
    Xelo::postTo(m_queries, [this, q = m_queries, listed] {
        // The captured list is const inside the lambda, so the addresses from the store are added
        // to a copy.
        QStringList all = listed;
        const QString error = q->run([&](Store &s) {
            for (const QString &a : s.addresses())
                if (!all.contains(a))
                    all.append(a);
        });
        Xelo::postTo(this, [this, all, error] {
            if (!error.isEmpty())
                showFailure(error);
            // Clearing the box loses the selection, so its text is remembered and looked up again
            // afterwards. If it is gone, the first entry is current.
            const QString current = cmbEnclosure->currentText();
            cmbEnclosure->clear();
            cmbEnclosure->addItems(all);
            if (m_fleet) {
                for (const Xelo::Fleet::Enclosure &e : m_fleet->last().enclosures) {
                    // The suffix is for the reader; the item data is what refresh() tests to send
                    // the request to the poller. An address that is also configured or stored
                    // stays a plain entry and is read from the database.
                    if (!all.contains(e.address))
                        cmbEnclosure->addItem(e.address + QStringLiteral(" (FLEET)"), kFleetEntry);
                }
            }
            const int found = cmbEnclosure->findText(current);
            if (found >= 0)
                cmbEnclosure->setCurrentIndex(found);
            emit enclosuresLoaded();
            refresh();
        });
    });
}

// Only stores the two values. The fleet's enclosures enter the list at the next
// reloadEnclosures().
void HistoryForm::setFleet(FleetView *fleet, const QString &job)
{
    m_fleet = fleet;
    m_fleetJob = job;
}

// Reads the controls once, on the window's thread, and passes their values by copy, so later
// changes to the controls don't affect a request that is under way.
void HistoryForm::refresh()
{
    // Cuts the suffix off again: "encl1 (FLEET)" becomes "encl1". This relies on an address
    // without spaces.
    const bool fromFleet = cmbEnclosure->currentData().toString() == kFleetEntry;
    const QString address = fromFleet ? cmbEnclosure->currentText().section(QLatin1Char(' '), 0, 0)
                                      : cmbEnclosure->currentText();
    const auto category = ChartCategory(cmbCategory->currentData().toInt());
    const auto range = Range(cmbRange->currentIndex());
    qint64 to = QDateTime::currentMSecsSinceEpoch();
    qint64 from = to - rangeMs(range);
    if (range == FromTo) {
        from = dtFrom->dateTime().toMSecsSinceEpoch();
        to = dtTo->dateTime().toMSecsSinceEpoch();
        if (to <= from) {
            labStatus->setText(QStringLiteral("The range ends before it begins."));
            return;
        }
    }
    // Taken only after the range was accepted, so a rejected range leaves an earlier request valid
    // and its answer is still drawn.
    const quint64 request = ++m_request;
    labStatus->setText(QStringLiteral("Loading..."));
    if (fromFleet)
        return refreshFromPrometheus(address, category, range, from, to, request);
    Xelo::postTo(m_queries, [=, this, q = m_queries] {
        SeriesSet data;
        // With no enclosure to ask for, the store isn't touched and an empty set is drawn, which
        // clears the previous chart.
        const QString error = address.isEmpty() ? QString()
                                                : q->run([&](Store &s) { data = s.query(address, category, from, to); });
        Xelo::postTo(this, [=, this, data = std::move(data)] {
            if (request != m_request)
                return; // a newer request is on its way
            if (!error.isEmpty())
                showFailure(error);
            // What the chart shows is recorded with its data. The export title and file name use
            // these values, since the controls may have been changed since the last drawing.
            m_shownAddress = address;
            m_shownRange = range;
            m_shownFrom = from;
            m_shownTo = to;
            draw(data, category, from, to);
        });
    });
}

// Gets values, states and alerts by separate queries and joins them into the same SeriesSet that
// the store delivers, so draw() needn't know the source. The request number comes from refresh()
// and is checked once all answers are in.
void HistoryForm::refreshFromPrometheus(const QString &address, ChartCategory category, Range range, qint64 from,
                                        qint64 to, quint64 request)
{
    Xelo::Fleet::Poller *poller = m_fleet ? m_fleet->poller() : nullptr;
    if (!poller)
        return showFailure(QStringLiteral("the fleet view is off"));
    const FleetHistory::Queries q = FleetHistory::queriesFor(category, address, m_fleetJob);
    // The range is in milliseconds, while stepFor takes seconds. The same step goes into the
    // queries and into seriesSetOf, and both must agree.
    const int step = Xelo::Fleet::stepFor((to - from) / 1000);
    // Three range queries on the poller's thread; drawn when all answered.
    struct Pending
    {
        QList<Xelo::Fleet::Series> values, states, alerts;
        // Must equal the number of ask() calls below: with a larger count nothing would be drawn,
        // with a smaller one the chart would be drawn before the last answer.
        int left = 3;
        QString error;
    };
    // Shared by the callbacks, because this function returns before they run; it is freed with the
    // last of them.
    auto pending = std::make_shared<Pending>();
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(from, Qt::UTC);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(to, Qt::UTC);
    // The member pointer says which list of Pending receives the answer, so one lambda serves all
    // three queries.
    auto ask = [=, this](const QString &promql, QList<Xelo::Fleet::Series> Pending::*into) {
        auto done = [=, this](const Xelo::Fleet::Parsed<QList<Xelo::Fleet::Series>> &answer) {
            if (answer.value)
                (*pending).*into = *answer.value;
            else if (pending->error.isEmpty())
                pending->error = answer.error;
            // The count has to drop for every answer, failed or outdated ones too, so the
            // decrement comes before the comparison of request numbers.
            if (--pending->left > 0 || request != m_request)
                return;
            if (!pending->error.isEmpty())
                showFailure(pending->error);
            m_shownAddress = address;
            m_shownRange = range;
            m_shownFrom = from;
            m_shownTo = to;
            draw(FleetHistory::seriesSetOf(category, pending->values, pending->states, pending->alerts, step), category,
                 from, to);
        };
        // A category may have no query of some kind. It then counts as answered with an empty
        // list, at once and within this call, so that the count still reaches zero.
        if (promql.isEmpty())
            done(Xelo::Fleet::Parsed<QList<Xelo::Fleet::Series>>{QList<Xelo::Fleet::Series>{}, {}});
        else
            poller->queryRange(promql, start, end, step, done);
    };
    ask(q.values, &Pending::values);
    ask(q.states, &Pending::states);
    ask(q.alerts, &Pending::alerts);
}

void HistoryForm::showFailure(const QString &text)
{
    Xelo::Debug::line(kHistoryFailure + text);
    labStatus->setText(kHistoryFailure + text);
}

// A hidden line has opacity 0 and stays in the chart, so its visible property says nothing here.
// The legend's click handler in draw() sets the opacity.
bool HistoryForm::isShown(const QLineSeries *series)
{
    return series->opacity() > 0;
}

// The limits that hold for a whole category come first, then the low and high lines of each
// voltage sensor.
QList<QLineSeries *> HistoryForm::limitSeries() const
{
    QList<QLineSeries *> all = m_sharedLimits;
    for (const QList<QLineSeries *> &l : m_limits)
        all += l;
    return all;
}

// Replaces everything in the chart. Axes and limits are settled before the marks, since the height
// of a mark is computed from the final ends of the value axis. Lines hidden through the legend are
// visible again afterwards, as the series are new.
void HistoryForm::draw(const SeriesSet &data, ChartCategory category, qint64 from, qint64 to)
{
    m_data = data;
    m_category = category;
    // These members point to series that removeAllSeries() deletes, so they are emptied first.
    m_sensorSeries.clear();
    m_limits.clear();
    m_sharedLimits.clear();
    m_alerts = nullptr;
    m_stateSeries.clear();
    m_stateMarks.clear();
    m_chart->removeAllSeries();
    for (QAbstractAxis *a : m_chart->axes()) {
        // Removing an axis hands it back to the caller, so it must be deleted here or each redraw
        // would leak two.
        m_chart->removeAxis(a);
        delete a;
    }

    auto *x = new QDateTimeAxis;
    x->setFormat(to - from <= kDayMs ? QStringLiteral("HH:mm")
                 : to - from <= 31 * kDayMs ? QStringLiteral("MM-dd HH:mm")
                                            : QStringLiteral("yyyy-MM-dd"));
    x->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    // Eight ticks make seven intervals, so a week gets one tick a day.
    x->setTickCount(8);
    auto *y = new QValueAxis;
    y->setTitleText(unitOf(category));
    m_chart->addAxis(x, Qt::AlignBottom);
    m_chart->addAxis(y, Qt::AlignLeft);

    // The bounds start reversed, so the first value sets both. If lo is still infinite later,
    // nothing was drawn.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    const auto widen = [&](double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    const auto add = [&](QLineSeries *s) {
        m_chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
    };
    // Adds a dashed line across the whole range. It also widens the value axis, so a limit is in
    // view even when all readings are far from it.
    const auto limitLine = [&](const QString &name, double value, const QColor &color) {
        auto *l = new QLineSeries;
        l->setName(name);
        QPen pen(color);
        pen.setStyle(Qt::DashLine);
        pen.setWidth(1);
        l->setPen(pen);
        l->replace({QPointF(from, value), QPointF(to, value)});
        add(l);
        widen(value);
        return l;
    };

    for (const Series &s : data.series) {
        auto *ls = new QLineSeries;
        ls->setName(s.sensor);
        // The size before appending is this sensor's index. m_sensorSeries has to stay parallel to
        // data.series, because hovered() and exportCsv() use one index for both.
        ls->setPen(seriesPen(m_sensorSeries.size()));
        QList<QPointF> points;
        points.reserve(s.times.size());
        for (qsizetype i = 0; i < s.times.size(); ++i) {
            const double v = s.values.at(i);
            // A missing reading gets no point, so the line runs straight between its neighbours.
            // Hovering there can still report it as missing, since hovered() searches the full
            // data.
            if (std::isnan(v))
                continue;
            points.append(QPointF(qreal(s.times.at(i)), v));
            widen(v);
        }
        // The plot area can be narrow or still without a size before the first layout, so at least
        // 200 columns are assumed.
        ls->replace(forDrawing(points, from, to, std::max(200, int(m_chart->plotArea().width()))));
        add(ls);
        m_sensorSeries.append(ls);
        connect(ls, &QLineSeries::hovered, this,
                [this, ls](const QPointF &p, bool state) { hovered(ls, p, state); });
        if (category == ChartCategory::Voltage) {
            if (const auto band = Xelo::VoltageBandOf(s.sensor)) {
                // Low and high line take the sensor's colour, which ties them to it among several
                // voltages.
                const QColor c = ls->color();
                m_limits[ls] = {limitLine(s.sensor + QStringLiteral(" low"), band->low, c),
                                limitLine(s.sensor + QStringLiteral(" high"), band->high, c)};
                // A band has no legend entry of its own; it is shown and hidden with its sensor by
                // the click handler below.
                for (QLineSeries *l : m_limits[ls])
                    m_chart->legend()->markers(l).constFirst()->setVisible(false);
            }
        }
    }
    if (category == ChartCategory::Temperature)
        m_sharedLimits.append(limitLine(QStringLiteral("Limit %1 °C").arg(Xelo::kTempFailDegrees),
                                        Xelo::kTempFailDegrees, Qt::red));
    else if (category == ChartCategory::Fan)
        m_sharedLimits.append(limitLine(QStringLiteral("Limit %1 rpm").arg(Xelo::kFanSlowRpm),
                                        Xelo::kFanSlowRpm, Qt::red));

    const std::optional<Quantity> state = stateQuantityOf(category);
    // Supplies and devices have no value to draw: one lane each, top down in reply order.
    const bool lanes = category == ChartCategory::Power || category == ChartCategory::Devices;
    // With three supplies the lanes are at 3, 2 and 1 and the axis runs from 0 to 4, which leaves
    // 0.5 free for the alerts under the lowest lane.
    const auto laneOf = [&](qsizetype i) { return double(data.states.size() - i); };
    if (lanes) {
        for (qsizetype i = 0; i < data.states.size(); ++i) {
            const Series &st = data.states.at(i);
            auto *ls = new QLineSeries;
            ls->setName(st.sensor);
            QPen pen(QColor(150, 150, 150));
            pen.setWidth(3);
            ls->setPen(pen);
            QList<QPointF> points;
            // Only whether there was a state matters here, not which; failures are drawn over the
            // lane as marks.
            for (qsizetype k = 0; k < st.times.size(); ++k)
                if (!std::isnan(st.values.at(k)))
                    points.append(QPointF(qreal(st.times.at(k)), laneOf(i)));
            ls->replace(forDrawing(points, from, to, std::max(200, int(m_chart->plotArea().width()))));
            add(ls);
        }
        y->setRange(0, double(data.states.size()) + 1);
        // The axis values are lane numbers, which mean nothing to the reader.
        y->setLabelsVisible(false);
        y->setGridLineVisible(false);
    } else {
        // No reading and no limit: an axis from 0 to 1 replaces the infinite bounds.
        if (!std::isfinite(lo)) {
            lo = 0;
            hi = 1;
        }
        // Eight percent of the span, but at least 0.5, so that a constant value doesn't give an
        // axis of no height. Values from 20 to 70 get a margin of 4, so 16 to 74 before rounding.
        const double pad = std::max((hi - lo) * 0.08, 0.5);
        // Error counts start at none.
        const bool fromZero = category == ChartCategory::PhyErrors && lo >= 0;
        y->setRange(fromZero ? 0.0 : lo - pad, hi + pad);
        // Rounding can move the lower end, so a count's axis is set back to 0 afterwards. Both
        // must happen before y->min() and y->max() are used for the marks.
        y->applyNiceNumbers();
        if (fromZero)
            y->setMin(0);
    }

    // Failed readings as marks: on the supply's lane, or in a lane of their
    // own just above the time axis, one per failing sensor.
    int failingLanes = 0;
    // The test of state ends the loop at once for a category without a state quantity, so it is
    // never dereferenced empty.
    for (qsizetype i = 0; state && i < data.states.size(); ++i) {
        const Series &st = data.states.at(i);
        QList<QPointF> marks;
        QList<qint64> times;
        const double level = lanes ? laneOf(i) : y->min() + (y->max() - y->min()) * kLaneStep * (failingLanes + 2);
        for (qsizetype k = 0; k < st.times.size(); ++k) {
            if (isFailing(*state, st.values.at(k))) {
                marks.append(QPointF(qreal(st.times.at(k)), level));
                // Kept in step with the marks, and neither list is thinned, so an index found in
                // one is valid for the other.
                times.append(st.times.at(k));
            }
        }
        // The lane number rises only for sensors that did fail, so healthy ones leave no gap
        // between the lanes.
        if (marks.isEmpty())
            continue;
        ++failingLanes;
        auto *sm = new QScatterSeries;
        // The text comes from one representative value, 0 for LinkUp and 1 for the other
        // quantities, and so is the same for all marks of the series.
        sm->setName(st.sensor + QLatin1Char(' ') + stateText(*state, *state == Quantity::LinkUp ? 0.0 : 1.0));
        sm->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        sm->setMarkerSize(9);
        QColor colour(200, 0, 0);
        // A mark takes the colour of the line with the same sensor name; without such a line it
        // stays dark red.
        for (int k = 0; k < m_sensorSeries.size(); ++k)
            if (m_sensorSeries.at(k)->name() == st.sensor)
                colour = m_sensorSeries.at(k)->color();
        sm->setColor(colour);
        sm->setBorderColor(Qt::black);
        sm->replace(marks);
        m_chart->addSeries(sm);
        sm->attachAxis(x);
        sm->attachAxis(y);
        m_stateSeries.append(sm);
        m_stateMarks.insert(sm, StateMarks{st.sensor, stateText(*state, *state == Quantity::LinkUp ? 0.0 : 1.0), times});
        connect(sm, &QScatterSeries::hovered, this, [this, sm](const QPointF &p, bool on) {
            if (!on)
                return QToolTip::hideText();
            const QList<qint64> &t = m_stateMarks.value(sm).times;
            // The hover gives a position, not an index, so the mark nearest in time is looked up.
            // The same is done for the alerts below.
            const auto it = std::min_element(t.cbegin(), t.cend(), [&](qint64 a, qint64 b) {
                return std::abs(a - p.x()) < std::abs(b - p.x());
            });
            if (it != t.cend())
                QToolTip::showText(QCursor::pos(), stateToolTip(sm, int(it - t.cbegin())), chartView);
        });
    }

    // Inside the plot: a mark on its edge is cut in half and takes no hover.
    const double alertLevel = lanes ? 0.5 : y->min() + (y->max() - y->min()) * kLaneStep;
    if (!data.alerts.isEmpty()) {
        m_alerts = new QScatterSeries;
        m_alerts->setName(QStringLiteral("Alerts"));
        m_alerts->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
        m_alerts->setMarkerSize(12);
        m_alerts->setColor(Qt::red);
        m_alerts->setBorderColor(Qt::darkRed);
        for (const Xelo::DispatchedAlert &a : data.alerts)
            m_alerts->append(QPointF(qreal(a.timeMs), alertLevel));
        m_chart->addSeries(m_alerts);
        m_alerts->attachAxis(x);
        m_alerts->attachAxis(y);
        connect(m_alerts, &QScatterSeries::hovered, this, [this](const QPointF &p, bool on) {
            if (!on)
                return QToolTip::hideText();
            // The series exists only when there are alerts, so the search always finds one.
            const auto it = std::min_element(m_data.alerts.cbegin(), m_data.alerts.cend(),
                                             [&](const Xelo::DispatchedAlert &a, const Xelo::DispatchedAlert &b) {
                                                 return std::abs(a.timeMs - p.x()) < std::abs(b.timeMs - p.x());
                                             });
            QToolTip::showText(QCursor::pos(), alertToolTip(int(it - m_data.alerts.cbegin())), chartView);
        });
    }

    for (QLegendMarker *m : m_chart->legend()->markers()) {
        connect(m, &QLegendMarker::clicked, this, [this, m] {
            // Hidden by opacity: a hidden series would take its marker with it.
            auto *series = m->series();
            const qreal opacity = series->opacity() > 0 ? 0.0 : 1.0;
            series->setOpacity(opacity);
            // For a series that isn't a sensor line the cast or the lookup yields nothing, and
            // only the series itself changes.
            for (QLineSeries *l : m_limits.value(qobject_cast<QLineSeries *>(series)))
                l->setOpacity(opacity);
            QColor c = m->labelBrush().color();
            // The entry is dimmed and not removed, so another click can bring the line back.
            c.setAlphaF(opacity > 0 ? 1.0 : 0.4);
            m->setLabelBrush(c);
        });
    }
    for (QLineSeries *ls : m_limits.keys())
        for (QLineSeries *l : m_limits.value(ls))
            m_chart->legend()->markers(l).constFirst()->setVisible(false);

    // Lanes are drawn from the states and have no value series to count. The number of polls or
    // hours is taken from the first series.
    const QList<Series> &shown = lanes ? data.states : data.series;
    QString status = shown.isEmpty() ? QStringLiteral("No readings in this range.")
                                     : QStringLiteral("%1 sensors, %2 %3")
                                           .arg(shown.size())
                                           .arg(shown.constFirst().times.size())
                                           .arg(data.hourly ? QStringLiteral("hours (hourly average)")
                                                            : QStringLiteral("polls"));
    if (failingLanes > 0)
        status += QStringLiteral(", %1 with failed readings").arg(failingLanes);
    labStatus->setText(status);
    emit drawn();
}

// Shows the real reading next to the pointer, searched in m_data because the drawn line may be
// thinned. A line hidden by opacity still gets hover events, so it is ruled out here.
void HistoryForm::hovered(QLineSeries *series, const QPointF &point, bool state)
{
    if (!state || series->opacity() == 0) {
        QToolTip::hideText();
        return;
    }
    const int i = int(m_sensorSeries.indexOf(series));
    if (i < 0)
        return;
    const Series &s = m_data.series.at(i);
    // The reading nearest to the pointer's time.
    const auto at = std::lower_bound(s.times.cbegin(), s.times.cend(), qint64(point.x()));
    qsizetype k = at - s.times.cbegin();
    // The search gives the first reading not before the pointer; the one before wins if it is
    // strictly nearer. With readings at 1000 and 2000 and the pointer at 1400, k goes from 1 to 0.
    // Past the end the last one is taken, and an empty series gives -1.
    if (k == s.times.size() || (k > 0 && point.x() - s.times.at(k - 1) < s.times.at(k) - point.x()))
        --k;
    if (k < 0)
        return;
    const double v = s.values.at(k);
    QToolTip::showText(QCursor::pos(),
                       localTime(s.times.at(k)) + QLatin1Char('\n') + s.sensor + QStringLiteral(": ")
                           + (std::isnan(v) ? QStringLiteral("missing")
                                            : valueText(v, m_category) + QLatin1Char(' ') + unitOf(m_category)),
                       chartView);
}

// Writes the full data of the shown range, not the thinned points and regardless of zoom. Value
// lines hidden through the legend are left out, while supplies and devices are all written.
bool HistoryForm::exportCsv(const QString &path) const
{
    const std::optional<Quantity> state = stateQuantityOf(m_category);
    // Supplies and devices are states only: their columns hold the state's text.
    const bool statesOnly = m_category == ChartCategory::Power || m_category == ChartCategory::Devices;
    const QList<Series> &columns = statesOnly ? m_data.states : m_data.series;
    QList<int> shown;
    for (int i = 0; i < columns.size(); ++i)
        if (statesOnly || isShown(m_sensorSeries.at(i)))
            shown.append(i);
    QByteArray out = "time";
    for (int i : shown)
        out += ',' + columns.at(i).sensor.toUtf8();
    out += '\n';
    // The first column's times serve for every row, so all columns must have readings at the same
    // times and in the same number.
    const QList<qint64> times = columns.isEmpty() ? QList<qint64>() : columns.constFirst().times;
    for (qsizetype row = 0; row < times.size(); ++row) {
        out += QDateTime::fromMSecsSinceEpoch(times.at(row), Qt::UTC).toString(Qt::ISODateWithMs).toUtf8();
        for (int i : shown) {
            const double v = columns.at(i).values.at(row);
            out += ',';
            if (statesOnly)
                out += stateText(*state, v).toUtf8();
            else if (!std::isnan(v))
                out += valueText(v, m_category).toUtf8();
            else if (state)
                // A reading that failed keeps its text instead of an empty cell.
                out += failedText(m_data.states, *state, columns.at(i).sensor, times.at(row)).toUtf8();
        }
        out += '\n';
    }
    QSaveFile f(path);
    // QSaveFile replaces an existing file only on commit, so a failed open or short write leaves
    // the old file as it was.
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size() && f.commit();
}

// Grabs the view as it is on screen, so zoom and hidden lines show in the picture. The title is
// set for the grab only and then put back, which is why this method isn't const.
bool HistoryForm::exportPng(const QString &path)
{
    // The picture alone must say what it shows.
    const QString shownTitle = m_chart->title();
    const auto retitle = [this](const QString &title) {
        m_chart->setTitle(title);
        // The chart places its title at its next layout pass; the grab is now.
        if (QGraphicsLayout *l = m_chart->layout())
            l->activate();
    };
    retitle(exportTitle());
    const QPixmap picture = chartView->grab();
    retitle(shownTitle);
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && picture.save(&f, "PNG") && f.commit();
}

QString HistoryForm::alertToolTip(int i) const
{
    if (i < 0 || i >= m_data.alerts.size())
        return {};
    const Xelo::DispatchedAlert &a = m_data.alerts.at(i);
    return localTime(a.timeMs) + QLatin1Char('\n') + a.text + (a.mailSent ? QStringLiteral("\nmail sent") : QString())
        + (a.trapSent ? QStringLiteral("\ntrap sent") : QString());
}

// The index counts the failed readings of this one series, not all readings of the sensor. An
// unknown series or index gives an empty text.
QString HistoryForm::stateToolTip(const QScatterSeries *series, int i) const
{
    const auto it = m_stateMarks.constFind(series);
    if (it == m_stateMarks.cend() || i < 0 || i >= it->times.size())
        return {};
    return localTime(it->times.at(i)) + QLatin1Char('\n') + it->sensor + QStringLiteral(": ") + it->text;
}

QString HistoryForm::exportTitle() const
{
    // The first 16 characters are the date with hours and minutes; the seconds are cut off.
    const QString range = m_shownRange == FromTo
                              ? localTime(m_shownFrom).left(16) + QStringLiteral(" - ") + localTime(m_shownTo).left(16)
                              : cmbRange->itemText(m_shownRange);
    return QStringList{m_shownAddress, categoryText(m_category), range}.join(QStringLiteral(", "));
}

// Joins the same three parts as exportTitle(), but as a file name: "Encl1", Temperature and "Last
// day" give encl1-temperature-last-day.csv.
QString HistoryForm::proposedFileName(const QString &extension) const
{
    const auto stamp = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd-HHmm"));
    };
    const QString range = m_shownRange == FromTo ? stamp(m_shownFrom) + QLatin1Char('-') + stamp(m_shownTo)
                                                 : cmbRange->itemText(m_shownRange);
    QString name = QStringList{m_shownAddress, categoryText(m_category), range}.join(QLatin1Char('-'));
    name = name.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
    // Only what every file system takes.
    static const QRegularExpression unsafe(QStringLiteral("[^a-z0-9._-]"));
    // The name is in lower case by now, so the pattern needs no capitals. A colon, for example,
    // becomes an underscore.
    name.replace(unsafe, QStringLiteral("_"));
    return name + QLatin1Char('.') + extension;
}

// "report" becomes "report.csv", while a name that already has a suffix is left alone. An empty
// path, as from a cancelled dialog, stays empty so that the callers can skip the export.
QString HistoryForm::withExtension(const QString &path, const QString &extension)
{
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + QLatin1Char('.') + extension;
}

void HistoryForm::saveCsvAs()
{
    const QString path = withExtension(
        QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), proposedFileName(QStringLiteral("csv")),
                                     QStringLiteral("CSV files (*.csv)")),
        QStringLiteral("csv"));
    if (!path.isEmpty() && !exportCsv(path))
        labStatus->setText(QStringLiteral("Cannot write ") + path);
}

void HistoryForm::savePngAs()
{
    const QString path = withExtension(
        QFileDialog::getSaveFileName(this, QStringLiteral("Export PNG"), proposedFileName(QStringLiteral("png")),
                                     QStringLiteral("PNG images (*.png)")),
        QStringLiteral("png"));
    if (!path.isEmpty() && !exportPng(path))
        labStatus->setText(QStringLiteral("Cannot write ") + path);
}

// Only a plain Escape closes the window; with a modifier it is passed on like other keys.
void HistoryForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HistoryForm::applyRetention()
{
    // Read here, because the query thread may not touch the spin boxes.
    const Retention r{numRawDays->value(), numHourlyDays->value()};
    labStatus->setText(QStringLiteral("Applying..."));
    Xelo::postTo(m_queries, [this, q = m_queries, r] {
        const QString error = q->run([&](Store &s) {
            // Both calls share one request: if setRetention throws, fold is skipped and the
            // failure's text comes back.
            s.setRetention(r);
            s.fold(QDateTime::currentMSecsSinceEpoch());
        });
        Xelo::postTo(this, [this, error] {
            if (error.isEmpty())
                labStatus->setText(QStringLiteral("Retention saved."));
            else
                showFailure(error);
            // Sent after a failure as well, so a receiver learns only that the request has ended.
            // The chart isn't redrawn here and keeps its data until the next refresh.
            emit retentionLoaded();
        });
    });
}

} // namespace XeloForm
