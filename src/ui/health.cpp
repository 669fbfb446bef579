/*
 * Turns a poll result into a small health record, then draws that record as a status icon and
 * words it as a tool tip; separately, it marks cells in grids that are already filled. healthOf
 * judges the replies category by category and then settles one state from how the poll ended.
 * iconOf and toolTipOf work from that state alone or from the record and never judge again. The
 * grid functions share one item data role: marking sets it and isMarked reads it back.
 */
#include "health.h"

#include "history/pollreadings.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTableWidget>

namespace XeloForm {
namespace {

using Xelo::Category;
using State = NodeHealth::State;

// A marked cell keeps this in its item data, so tests and the screenshots
// need not compare colours.
constexpr int kOutOfLimitRole = Qt::UserRole + 20;
const QColor kMarkBackground(255, 214, 214);
const QColor kMarkText(160, 0, 0);
constexpr int kMaxFailingShown = 20;
// An enclosure's names and values, cut for a tool tip.
constexpr int kMaxNameChars = 48;

// Every kind of mark goes through here, so role, colours, bold font and tool tip stay together. A
// grid cell that was never given an item arrives as null and is skipped.
void mark(QTableWidgetItem *item, const QString &why)
{
    if (!item)
        return;
    item->setData(kOutOfLimitRole, true);
    item->setBackground(kMarkBackground);
    item->setForeground(kMarkText);
    QFont f = item->font();
    f.setBold(true);
    item->setFont(f);
    item->setToolTip(why);
}

} // namespace

// Stops at the shorter of grid and verdict, so extra rows stay unmarked. Pairing is by row number
// alone, so the grid must still be in record order when this runs; column 1 takes the mark.
void markOutOfLimit(QTableWidget *grid, const Xelo::ReplyVerdict &verdict)
{
    for (int row = 0; row < grid->rowCount() && row < verdict.verdicts.size(); ++row) {
        if (const auto &why = verdict.verdicts.at(row).alert)
            mark(grid->item(row, 1), *why);
    }
}

void markLinksDown(QTableWidget *grid, int column)
{
    for (int row = 0; row < grid->rowCount(); ++row) {
        QTableWidgetItem *item = grid->item(row, column);
        // The match is exact and case-sensitive: "Down" or "down " would stay unmarked.
        if (item && item->text() == QLatin1String("down"))
            mark(item, QStringLiteral("Link down"));
    }
}

bool isMarked(const QTableWidget *grid, int row, int column)
{
    const QTableWidgetItem *item = grid->item(row, column);
    // An item without the role yields an invalid variant, which reads as false, so unmarked and
    // missing cells give the same answer.
    return item && item->data(kOutOfLimitRole).toBool();
}

QString categoryName(Category category)
{
    return Xelo::History::categoryName(category).toLower();
}

// Leaves acknowledged at false; a caller that knows of acknowledgements has to set it afterwards.
NodeHealth healthOf(const Xelo::PollResult &poll)
{
    NodeHealth h;
    h.polledAt = poll.time.toLocalTime();
    h.echoNotPermitted = poll.echoNotPermitted;
    for (const Category c : Xelo::kCategoryOrder) {
        // Replies are keyed by slot, not category, so the keys are searched for the first slot
        // judged as this category. A category without a reply adds nothing to the result.
        const auto slot = std::find_if(poll.replies.keyBegin(), poll.replies.keyEnd(),
                                       [c](Xelo::Receiver::Slot s) { return Xelo::judgedCategory(s) == c; });
        if (slot == poll.replies.keyEnd())
            continue;
        Xelo::ReplyVerdict verdict;
        try {
            verdict = Xelo::EvaluateReply(c, poll.replies.value(*slot), Xelo::Variant::monitor(poll.address));
        } catch (const std::exception &) {
            continue; // a reply that cannot be cut is not judged
        }
        for (qsizetype i = 0; i < verdict.verdicts.size(); ++i) {
            if (!verdict.verdicts.at(i).alert)
                continue;
            // Records and verdicts run in parallel, and a record needs at least two fields, name
            // then value. Each is trimmed before it is cut, so padding does not use up the limit;
            // a line is at most 48 + 2 + 48 = 98 characters.
            const QStringList &r = verdict.records.at(i);
            h.failing << r.at(0).trimmed().left(kMaxNameChars) + QStringLiteral(": ")
                             + r.at(1).trimmed().left(kMaxNameChars);
        }
        if (verdict.fires())
            h.alerting << c;
    }
    // Only a complete poll lets the alerts choose the state. Any other ending wins over them, but
    // h.alerting and h.failing keep what was judged, and toolTipOf still lists it.
    switch (poll.ending) {
    case Xelo::PollEnding::Complete:
        h.state = h.alerting.isEmpty() ? State::Healthy : State::Alerting;
        break;
    case Xelo::PollEnding::Absent: h.state = State::Absent; break;
    case Xelo::PollEnding::Refused: h.state = State::Refused; break;
    case Xelo::PollEnding::LoginRefused: h.state = State::LoginFailed; break;
    case Xelo::PollEnding::Silent:
    case Xelo::PollEnding::OverBound:
    case Xelo::PollEnding::Closed:
    case Xelo::PollEnding::ReplyTooLong:
    case Xelo::PollEnding::Broken:
    case Xelo::PollEnding::Failed:
        h.state = State::Silent;
        break;
    }
    return h;
}

QIcon iconOf(State state, bool acknowledged)
{
    // Shape and glyph differ per state, so the icon does not rest on colour.
    constexpr int kSide = 32;
    QPixmap pm(kSide, kSide);
    // A new pixmap has undefined content, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(3, 3, kSide - 6, kSide - 6);
    QPen glyph(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Sets both the brush and a darker outline pen, so each case must switch to the glyph pen
    // after drawing its shape. darker(140) divides the brightness by 1.4: a red of 210 becomes
    // 150.
    const auto fill = [&](const QColor &c) {
        p.setPen(QPen(c.darker(140), 1.5));
        p.setBrush(c);
    };
    switch (state) {
    case State::NotPolled:
        p.setPen(QPen(QColor(120, 120, 120), 2, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box);
        break;
    case State::Healthy:
        fill(QColor(30, 150, 60));
        p.drawEllipse(box);
        p.setPen(glyph);
        p.drawPolyline(QPolygonF({QPointF(9, 16.5), QPointF(14, 21.5), QPointF(23, 11)}));
        break;
    case State::Alerting: {
        fill(QColor(210, 30, 30));
        p.drawPolygon(QPolygonF({QPointF(16, 2), QPointF(30, 28), QPointF(2, 28)}));
        p.setPen(glyph);
        p.drawLine(QPointF(16, 10), QPointF(16, 18));
        // With a round cap, a single point comes out as a dot as wide as the pen.
        p.drawPoint(QPointF(16, 23.5));
        break;
    }
    case State::Absent:
        fill(QColor(125, 125, 125));
        p.drawEllipse(box);
        p.setPen(glyph);
        p.drawLine(QPointF(10, 16), QPointF(22, 16));
        break;
    case State::Refused:
        fill(QColor(215, 110, 0));
        p.drawEllipse(box);
        p.setPen(glyph);
        p.drawLine(QPointF(10, 22), QPointF(22, 10));
        break;
    case State::Silent:
        fill(QColor(200, 160, 0));
        p.drawRoundedRect(box, 4, 4);
        p.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap));
        for (const qreal x : {10.0, 16.0, 22.0})
            p.drawPoint(QPointF(x, 16));
        break;
    case State::LoginFailed:
        fill(QColor(120, 60, 170));
        p.drawPolygon(QPolygonF({QPointF(16, 2), QPointF(30, 16), QPointF(16, 30), QPointF(2, 16)}));
        p.setPen(glyph);
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(21, 11), QPointF(11, 21));
        break;
    }
    if (acknowledged) {
        // Seen and being worked on: the state drawn faded under a blue tick badge.
        QPixmap faded(kSide, kSide);
        faded.fill(Qt::transparent);
        // Painting on pm must finish before pm is itself drawn into the faded copy.
        p.end();
        QPainter f(&faded);
        f.setRenderHint(QPainter::Antialiasing);
        f.setOpacity(0.45);
        f.drawPixmap(0, 0, pm);
        // Back to full opacity, or the badge would fade along with the state.
        f.setOpacity(1.0);
        f.setPen(QPen(Qt::white, 1.5));
        f.setBrush(QColor(30, 90, 200));
        f.drawEllipse(QRectF(15, 15, 16, 16));
        f.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        f.drawPolyline(QPolygonF({QPointF(19, 23), QPointF(22, 26), QPointF(27, 19.5)}));
        f.end();
        return QIcon(faded);
    }
    p.end();
    return QIcon(pm);
}

QString toolTipOf(const NodeHealth &h)
{
    QString state;
    switch (h.state) {
    // Returns early because polledAt is still null here and there is no poll time to print.
    case State::NotPolled: return QStringLiteral("Not yet polled");
    case State::Healthy: state = QStringLiteral("Healthy"); break;
    case State::Alerting: {
        QStringList names;
        for (const Category c : h.alerting)
            names << categoryName(c);
        state = QStringLiteral("Alerting: ") + names.join(QStringLiteral(", "));
        break;
    }
    case State::Absent:
        state = h.echoNotPermitted ? QStringLiteral("Absent: the ICMP echo is not permitted")
                                   : QStringLiteral("Absent: no echo answer");
        break;
    case State::Refused: state = QStringLiteral("Refused: echo answered, connection refused"); break;
    case State::Silent: state = QStringLiteral("Silent: connected, then no reply in time"); break;
    case State::LoginFailed: state = QStringLiteral("Login failed"); break;
    }
    QStringList lines{QStringLiteral("Last poll: ") + h.polledAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                      state};
    // Silent polls can have judged some replies before the silence.
    if (h.state != State::Alerting && !h.alerting.isEmpty()) {
        // In the Alerting state the state line already names these categories, so this line is
        // added only for other states.
        QStringList names;
        for (const Category c : h.alerting)
            names << categoryName(c);
        lines << QStringLiteral("Alerting: ") + names.join(QStringLiteral(", "));
    }
    if (h.acknowledged)
        lines << QStringLiteral("Acknowledged");
    lines << h.failing.mid(0, kMaxFailingShown);
    // With 23 failing readings, 20 are listed and the last line reads "and 3 more".
    if (h.failing.size() > kMaxFailingShown)
        lines << QStringLiteral("and %1 more").arg(h.failing.size() - kMaxFailingShown);
    return lines.join(QLatin1Char('\n'));
}

} // namespace XeloForm
