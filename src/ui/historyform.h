#pragma once

#include "history/historystore.h"

#include <QHash>
#include <QPointer>
#include <QThread>
#include <QWidget>

class QChart;
class QChartView;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QSpinBox;

namespace XeloForm {

class HistoryQueries;
class FleetView;

// The History window: one enclosure's readings of one category over a time
// range, with the rules' limits and the dispatched alerts.
//
// Threads: the window and its chart live on the UI thread. Every database
// access runs on the window's own query thread (HistoryQueries, which owns
// its Store); results come back as queued calls, and only the newest
// request's result is drawn.
class HistoryForm final : public QWidget
{
    Q_OBJECT
public:
    enum Range { LastHour, LastDay, LastWeek, LastMonth, LastYear, FromTo };

    explicit HistoryForm(const QString &path = Xelo::History::kFileName, QWidget *parent = nullptr);
    ~HistoryForm() override;
    Q_DISABLE_COPY_MOVE(HistoryForm)

    // Asks for the chosen enclosure, category and range; drawn() follows.
    void refresh();
    // Reloads the enclosure list (IPList.txt plus every address with history,
    // then the fleet's enclosures, whose history comes from Prometheus).
    void reloadEnclosures();
    // The fleet view whose enclosures the list offers too; null: none.
    void setFleet(FleetView *fleet, const QString &job);
    // Marks a fleet enclosure's entry in cmbEnclosure (Qt::UserRole).
    static inline const QString kFleetEntry = QStringLiteral("fleet");
    // The shown sensor series as CSV (time in UTC, one column per sensor) and
    // the chart as PNG. False when the file cannot be written.
    bool exportCsv(const QString &path) const;
    bool exportPng(const QString &path);
    // What the export dialogs propose: address, category and range, with extension.
    QString proposedFileName(const QString &extension) const;
    // The exported picture's title: enclosure, category and range.
    QString exportTitle() const;
    // The chosen path with the extension added when it was typed without one.
    static QString withExtension(const QString &path, const QString &extension);

    const Xelo::History::SeriesSet &shownData() const { return m_data; }
    QList<QLineSeries *> sensorSeries() const { return m_sensorSeries; }
    QList<QLineSeries *> limitSeries() const;
    QScatterSeries *alertSeries() const { return m_alerts; }
    // The marks of failed readings, one series per failing sensor ("FAN2 fail").
    QList<QScatterSeries *> stateSeries() const { return m_stateSeries; }
    // What hovering a mark shows: the alert's time and text; the failed
    // reading's time, sensor and text.
    QString alertToolTip(int alert) const;
    QString stateToolTip(const QScatterSeries *series, int point) const;
    // False once its legend entry has hidden it.
    static bool isShown(const QLineSeries *series);

    QComboBox *cmbEnclosure = nullptr;
    QComboBox *cmbCategory = nullptr;
    QComboBox *cmbRange = nullptr;
    QDateTimeEdit *dtFrom = nullptr;
    QDateTimeEdit *dtTo = nullptr;
    QPushButton *btnShow = nullptr;
    QPushButton *btnResetZoom = nullptr;
    QPushButton *btnExportCsv = nullptr;
    QPushButton *btnExportPng = nullptr;
    QSpinBox *numRawDays = nullptr;
    QSpinBox *numHourlyDays = nullptr;
    QPushButton *btnApplyRetention = nullptr;
    QChartView *chartView = nullptr;
    QLabel *labStatus = nullptr;

signals:
    void drawn();
    void enclosuresLoaded();
    void retentionLoaded();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void draw(const Xelo::History::SeriesSet &data, Xelo::History::ChartCategory category, qint64 from,
              qint64 to);
    void showFailure(const QString &text);
    void hovered(QLineSeries *series, const QPointF &point, bool state);
    void applyRetention();
    void saveCsvAs();
    void savePngAs();

    void refreshFromPrometheus(const QString &address, Xelo::History::ChartCategory category, Range range, qint64 from,
                               qint64 to, quint64 request);

    QPointer<FleetView> m_fleet;
    QString m_fleetJob;
    QThread m_thread;
    HistoryQueries *m_queries = nullptr; // lives on m_thread
    QChart *m_chart = nullptr;
    quint64 m_request = 0;
    // What the drawn chart shows, for export names and titles.
    QString m_shownAddress;
    Range m_shownRange = LastDay;
    qint64 m_shownFrom = 0;
    qint64 m_shownTo = 0;
    Xelo::History::SeriesSet m_data;
    Xelo::History::ChartCategory m_category = Xelo::History::ChartCategory::Temperature;
    QList<QLineSeries *> m_sensorSeries;
    // A sensor's series -> its limit lines, toggled with it.
    QHash<QLineSeries *, QList<QLineSeries *>> m_limits;
    QList<QLineSeries *> m_sharedLimits;
    QScatterSeries *m_alerts = nullptr;
    struct StateMarks
    {
        QString sensor;
        QString text;
        QList<qint64> times;
    };
    QList<QScatterSeries *> m_stateSeries;
    QHash<const QScatterSeries *, StateMarks> m_stateMarks;
};

} // namespace XeloForm
