/*
 * Keeps the table of current problems, one row per source, enclosure, kind and element, sorted by
 * when each began, together with the operators' acknowledgements. Rows come from report, which
 * merges one poll's result, or from replaceSource, which swaps a source's whole set.
 * Acknowledgements live in a separate list keyed by source, enclosure and kind without the
 * element, so one entry can cover several rows and can outlast them. The view methods look up a
 * row's entry each time they are asked, so a change of the list has to be announced with
 * dataChanged.
 */
#include "problemsmodel.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>

namespace XeloForm {
namespace {

using Xelo::Problem;
using Xelo::ProblemKind;

// Shows local time, whatever zone the value carries: 10:00 UTC reads 12:00 on a machine two hours
// ahead. A null time gives an empty cell.
QString shownTime(const QDateTime &t)
{
    return t.isNull() ? QString() : t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Decides whether a finding belongs to an existing row. Reading and rule are left out, so a
// changed reading updates its row instead of starting a new one.
bool sameRow(const ProblemsModel::Row &r, const QString &source, const Problem &p)
{
    return r.source == source && r.problem.enclosure == p.enclosure && r.problem.kind == p.kind
        && r.problem.element == p.element;
}

} // namespace

// An AlertDelivery problem shows its enclosure field here, after a colon, and its Enclosure cell
// stays empty. Other kinds add the element, such as "FAN2", after a blank when there is one.
QString problemWhat(const Problem &p)
{
    if (p.kind == ProblemKind::AlertDelivery)
        return Xelo::problemKindText(p.kind) + QStringLiteral(": ") + p.enclosure;
    const QString kind = Xelo::problemKindText(p.kind);
    return p.element.isEmpty() ? kind : kind + QLatin1Char(' ') + p.element;
}

ProblemsModel::ProblemsModel(QObject *parent) : QAbstractTableModel(parent) {}

// Merges one poll of one enclosure. Kinds missing from judged were not decided by this poll, so
// their rows stay unless found updates them. Kinds in healed lose their acknowledgement; a row
// that merely goes away keeps its entry, so the same kind coming back is still acknowledged.
void ProblemsModel::report(const QString &source, const QString &enclosure, const QList<ProblemKind> &judged,
                           const QList<Problem> &found, const QList<ProblemKind> &healed, const QDateTime &at)
{
    // Rows of the judged kinds that were not found again go.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        const Row &r = m_rows.at(i);
        if (r.source != source || r.problem.enclosure != enclosure || !judged.contains(r.problem.kind))
            continue;
        const bool still = std::any_of(found.cbegin(), found.cend(), [&](const Problem &p) { return sameRow(r, source, p); });
        if (!still) {
            beginRemoveRows({}, int(i), int(i));
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    for (const Problem &p : found) {
        const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row &r) { return sameRow(r, source, p); });
        if (it != m_rows.end()) {
            // The row keeps its since, and with it its place in the order; only the details and
            // the last poll time change. A problem listed twice in found therefore ends up as one
            // row.
            it->problem = p;
            it->lastPoll = at;
            const int row = int(it - m_rows.begin());
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
            continue;
        }
        // Finds the first row that began later than at, so rows of equal time keep their order of
        // arrival: with rows since 10:00 and 10:05, a new one at 10:05 becomes row 2. The search
        // relies on m_rows being sorted by since.
        const auto pos = std::upper_bound(m_rows.begin(), m_rows.end(), at,
                                          [](const QDateTime &t, const Row &r) { return t < r.since; });
        const int row = int(pos - m_rows.begin());
        beginInsertRows({}, row, row);
        m_rows.insert(row, Row{source, p, at, at});
        endInsertRows();
    }
    bool acksChanged = false;
    for (const ProblemKind k : healed) {
        const qsizetype a = ackIndex(source, enclosure, k);
        if (a >= 0) {
            m_acks.removeAt(a);
            acksChanged = true;
        }
    }
    if (acksChanged) {
        // The whole table is announced because one entry may have covered several rows.
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
        emit acknowledgementsChanged();
    }
}

// Replaces the rows of one source and leaves other sources alone. It resets the model, so views
// drop their selection and current index; acknowledgements are not touched.
void ProblemsModel::replaceSource(const QString &source, const QList<Row> &rows)
{
    beginResetModel();
    m_rows.removeIf([&](const Row &r) { return r.source == source; });
    for (Row r : rows) {
        // The caller's source value is overridden, so the next call for this source finds and
        // removes these rows.
        r.source = source;
        // Each row is placed by its own since, so the list passed in need not be sorted.
        const auto pos = std::upper_bound(m_rows.begin(), m_rows.end(), r.since,
                                          [](const QDateTime &t, const Row &x) { return t < x.since; });
        m_rows.insert(pos, r);
    }
    endResetModel();
}

// Drops the rows and acknowledgements of a source's enclosures that are no longer listed.
// AlertDelivery is exempt, as its enclosure field is not shown as an enclosure. An empty list
// removes the other kinds for that source.
void ProblemsModel::retain(const QString &source, const QStringList &enclosures)
{
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        const Row &r = m_rows.at(i);
        if (r.source == source && r.problem.kind != ProblemKind::AlertDelivery
            && !enclosures.contains(r.problem.enclosure)) {
            beginRemoveRows({}, int(i), int(i));
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    const qsizetype before = m_acks.size();
    m_acks.removeIf([&](const Entry &e) {
        return e.source == source && e.kind != ProblemKind::AlertDelivery && !enclosures.contains(e.enclosure);
    });
    // Needs no dataChanged: the rows these entries covered were removed above.
    if (m_acks.size() != before)
        emit acknowledgementsChanged();
}

// Acknowledges the row's kind on its enclosure, not just its element: doing so for one fan also
// covers other rows of that kind there. A row out of range is ignored.
void ProblemsModel::acknowledge(int row, const QString &user, const QString &comment, const QDateTime &at)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const Row &r = m_rows.at(row);
    // User and comment are cut to their limits and the time is kept in UTC; shownTime turns it
    // back into local time.
    Entry e{r.source, r.problem.enclosure, r.problem.kind, user.left(Xelo::Acknowledged::kMaxUserChars), at.toUTC(),
            comment.left(Xelo::Acknowledged::kMaxCommentChars)};
    const qsizetype a = ackIndex(r.source, r.problem.enclosure, r.problem.kind);
    // Replaces an existing entry, so acknowledging again renews user, time and comment and leaves
    // one entry per key.
    if (a >= 0)
        m_acks[a] = e;
    else
        m_acks.append(e);
    emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    emit acknowledgementsChanged();
}

// Takes the list over as given, without the length limits that acknowledge applies. The signal
// goes out even when there are no rows to repaint.
void ProblemsModel::setAcknowledgements(const QList<Entry> &entries)
{
    m_acks = entries;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    emit acknowledgementsChanged();
}

std::optional<ProblemsModel::Entry> ProblemsModel::acknowledgementOf(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    const Row &r = m_rows.at(row);
    const qsizetype a = ackIndex(r.source, r.problem.enclosure, r.problem.kind);
    if (a < 0)
        return std::nullopt;
    return m_acks.at(a);
}

// Counts rows, not entries: one entry covering two failing fans counts as two.
int ProblemsModel::acknowledgedRows() const
{
    int n = 0;
    for (int i = 0; i < m_rows.size(); ++i)
        n += acknowledgementOf(i) ? 1 : 0;
    return n;
}

// AlertDelivery rows are passed over. An enclosure without other rows gives false, so "nothing to
// acknowledge" differs from "all acknowledged".
bool ProblemsModel::allAcknowledged(const QString &source, const QString &enclosure) const
{
    bool any = false;
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &r = m_rows.at(i);
        if (r.source != source || r.problem.enclosure != enclosure || r.problem.kind == ProblemKind::AlertDelivery)
            continue;
        if (!acknowledgementOf(i))
            return false;
        any = true;
    }
    return any;
}

// Makes tab-separated text with a header line, in the order of the rows given; rows out of range
// are skipped. Tabs and line feeds inside a cell become blanks, since either would shift the
// columns or split the line.
QString ProblemsModel::text(const QList<int> &rows) const
{
    QStringList lines;
    QStringList header;
    for (int c = 0; c < ColumnCount; ++c)
        header << headerData(c, Qt::Horizontal).toString();
    lines << header.join(QLatin1Char('\t'));
    for (const int row : rows) {
        if (row < 0 || row >= m_rows.size())
            continue;
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c)
            cells << data(index(row, c)).toString().replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

int ProblemsModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent gets 0, as Qt's models require.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ProblemsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString ProblemsModel::cell(const Row &r, int column) const
{
    switch (column) {
    case ColEnclosure: return r.problem.kind == ProblemKind::AlertDelivery ? QString() : r.problem.enclosure;
    case ColProblem: return problemWhat(r.problem);
    case ColReading: return r.problem.reading;
    case ColRule: return r.problem.rule;
    case ColSince: return shownTime(r.since);
    case ColLastPoll: return shownTime(r.lastPoll);
    default: return {};
    }
}

QVariant ProblemsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows.at(index.row());
    const std::optional<Entry> ack = acknowledgementOf(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (index.column() == ColAcknowledged) {
            // Text carried by the row itself comes before the entry list, here and in the colour
            // and AcknowledgedRole.
            if (!r.acknowledgedText.isEmpty())
                return r.acknowledgedText;
            // Without an acknowledgement the cell reads "no", while the empty value for the
            // tooltip keeps one from appearing.
            if (!ack)
                return role == Qt::DisplayRole ? QStringLiteral("no") : QVariant();
            // Reads as user, time and, if given, comment: "ops, 2024-05-01 12:00:00: fan ordered".
            QString t = ack->user + QStringLiteral(", ") + shownTime(ack->at);
            if (!ack->comment.isEmpty())
                t += QStringLiteral(": ") + ack->comment;
            return t;
        }
        return cell(r, index.column());
    case Qt::ForegroundRole:
        // Acknowledged rows recede; the rest stand out in words, not colour alone.
        return ack || !r.acknowledgedText.isEmpty() ? QBrush(QColor(110, 110, 110)) : QBrush(QColor(160, 0, 0));
    case KindRole: return int(r.problem.kind);
    case EnclosureRole: return r.problem.kind == ProblemKind::AlertDelivery ? QString() : r.problem.enclosure;
    case AcknowledgedRole: return ack.has_value() || !r.acknowledgedText.isEmpty();
    default: return {};
    }
}

QVariant ProblemsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColEnclosure: return QStringLiteral("Enclosure");
    case ColProblem: return QStringLiteral("Problem");
    case ColReading: return QStringLiteral("Reading");
    case ColRule: return QStringLiteral("Rule");
    case ColSince: return QStringLiteral("Since");
    case ColLastPoll: return QStringLiteral("Last poll");
    case ColAcknowledged: return QStringLiteral("Acknowledged");
    default: return {};
    }
}

// Linear search for the one entry of this key, or -1. The element is not part of the key, which is
// what lets an entry cover a whole kind.
qsizetype ProblemsModel::ackIndex(const QString &source, const QString &enclosure, ProblemKind kind) const
{
    for (qsizetype i = 0; i < m_acks.size(); ++i) {
        const Entry &e = m_acks.at(i);
        if (e.source == source && e.enclosure == enclosure && e.kind == kind)
            return i;
    }
    return -1;
}

} // namespace XeloForm
