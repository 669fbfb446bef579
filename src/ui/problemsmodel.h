#pragma once

#include "monitor/acknowledgements.h"
#include "monitor/problems.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <optional>

// What needs attention now, across every enclosure, as rows of a table:
// the current problems of each source (the console's own monitor; later
// others), sorted by since, each with its acknowledgement.
//
// A source feeds it through report() alone, with a source id of its own; the
// model keeps since, last poll and the acknowledgements. UI thread only.
namespace XeloForm {

class ProblemsModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColEnclosure, ColProblem, ColReading, ColRule, ColSince, ColLastPoll, ColAcknowledged, ColumnCount };
    // The row's ProblemKind as an int, on every column.
    static constexpr int KindRole = Qt::UserRole + 1;
    static constexpr int EnclosureRole = Qt::UserRole + 2; // the address; empty for alert delivery
    static constexpr int AcknowledgedRole = Qt::UserRole + 3;

    struct Row
    {
        QString source;
        Xelo::Problem problem;
        QDateTime since;    // the first report that found it (UTC)
        QDateTime lastPoll; // the last report that found it (UTC)
        // A source that keeps its acknowledgements itself (the fleet's
        // Alertmanager silences) says here who and until when; set, the row
        // counts as acknowledged and this model keeps no entry for it.
        QString acknowledgedText;
        QString silenceId;
    };
    using Entry = Xelo::Acknowledged::Entry;

    explicit ProblemsModel(QObject *parent = nullptr);

    // What source found at `at` about enclosure: the rows of the judged kinds
    // become `found` (keeping since for those found before); acknowledgements
    // of the healed kinds end.
    void report(const QString &source, const QString &enclosure, const QList<Xelo::ProblemKind> &judged,
                const QList<Xelo::Problem> &found, const QList<Xelo::ProblemKind> &healed, const QDateTime &at);
    // Replaces every row of source with rows (each with its own since), for a
    // source that reports its whole picture at once.
    void replaceSource(const QString &source, const QList<Row> &rows);
    // Forgets source's rows and acknowledgements of every enclosure but these.
    void retain(const QString &source, const QStringList &enclosures);

    // Acknowledges the row's enclosure and kind (every row of the two).
    void acknowledge(int row, const QString &user, const QString &comment, const QDateTime &at);
    void setAcknowledgements(const QList<Entry> &entries);
    QList<Entry> acknowledgements() const { return m_acks; }
    std::optional<Entry> acknowledgementOf(int row) const;

    const QList<Row> &rows() const { return m_rows; }
    int acknowledgedRows() const;
    // True when enclosure has problems of source and each is acknowledged.
    bool allAcknowledged(const QString &source, const QString &enclosure) const;
    // The rows as tab-separated text with a header line, for the clipboard.
    QString text(const QList<int> &rows) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void acknowledgementsChanged();

private:
    qsizetype ackIndex(const QString &source, const QString &enclosure, Xelo::ProblemKind kind) const;
    QString cell(const Row &r, int column) const;

    QList<Row> m_rows; // by since, then by arrival
    QList<Entry> m_acks;
};

QString problemWhat(const Xelo::Problem &p);

} // namespace XeloForm
