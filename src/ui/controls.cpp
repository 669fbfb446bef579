#include "controls.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>

namespace XeloForm {
namespace {

class BeforeSelectModel final : public QItemSelectionModel
{
public:
    BeforeSelectModel(NodeTree *tree)
        : QItemSelectionModel(tree->model(), tree), m_tree(tree) {}

    void setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override
    {
        if (index != currentIndex() && index.isValid()) {
            emit m_tree->beforeSelect(m_tree->itemAt(index));
            // A mouse press makes a node current before the view selects it,
            // and the handler of the change blocks: select it first, as the
            // keyboard does, so the new node is what is painted meanwhile.
            if (command == QItemSelectionModel::NoUpdate)
                command = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        }
        QItemSelectionModel::setCurrentIndex(index, command);
    }

private:
    NodeTree *m_tree;
};

} // namespace

NodeTree::NodeTree(QWidget *parent) : QTreeWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    QItemSelectionModel *old = selectionModel();
    auto *model = new BeforeSelectModel(this);
    setSelectionModel(model);
    delete old;
    // The tree widget wired its item signals to the model it was built with;
    // they are raised here for the new one.
    connect(model, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current, const QModelIndex &previous) {
                QTreeWidgetItem *node = itemFromIndex(current);
                emit currentItemChanged(node, itemFromIndex(previous));
                if (node)
                    emit afterSelect(node);
            });
    connect(model, &QItemSelectionModel::selectionChanged, this, [this] { emit itemSelectionChanged(); });
}

void NodeTree::focusInEvent(QFocusEvent *event)
{
    // The view would make its first node current on a keyboard or window
    // focus change; a mouse-focus event leaves the choice to the operator.
    if (!currentIndex().isValid() && event->reason() != Qt::MouseFocusReason) {
        QFocusEvent asMouse(event->type(), Qt::MouseFocusReason);
        QTreeWidget::focusInEvent(&asMouse);
        return;
    }
    QTreeWidget::focusInEvent(event);
}

void CenteredDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = Qt::AlignCenter;
}

XeloGrid::XeloGrid(const QList<Column> &columns, QWidget *parent)
    : QTableWidget(0, int(columns.size()), parent), m_columns(columns)
{
    for (int i = 0; i < m_columns.size(); ++i) {
        auto *item = new QTableWidgetItem(m_columns[i].header);
        item->setData(Qt::UserRole, m_columns[i].name);
        setHorizontalHeaderItem(i, item);
    }
    setItemDelegate(new CenteredDelegate(this));
    auto *prototype = new QTableWidgetItem;
    prototype->setTextAlignment(Qt::AlignCenter);
    setItemPrototype(prototype);

    QHeaderView *h = horizontalHeader();
    h->setDefaultAlignment(Qt::Alignment::fromInt(Qt::AlignCenter | Qt::TextWordWrap));
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(false);
    h->setSectionsClickable(true);
    h->setHighlightSections(false);
    // A header click sorts (or does nothing) instead of selecting the column.
    disconnect(h, SIGNAL(sectionPressed(int)), this, SLOT(selectColumn(int)));
    disconnect(h, SIGNAL(sectionEntered(int)), this, nullptr);
    connect(h, &QHeaderView::sectionClicked, this, &XeloGrid::headerClicked);

    verticalHeader()->setDefaultSectionSize(24);
    verticalHeader()->setVisible(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

int XeloGrid::columnOf(const QString &name) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].name == name)
            return i;
    return -1;
}

QString XeloGrid::columnName(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns[column].name : QString();
}

int XeloGrid::columnWeight(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns[column].weight : 0;
}

bool XeloGrid::isColumnSortable(int column) const
{
    return column >= 0 && column < m_columns.size() && m_columns[column].sortable;
}

bool XeloGrid::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize && viewport()->width() != m_fittedWidth)
        fitColumns();
    return QTableWidget::viewportEvent(event);
}

// The row header takes its width from the row count; on a hidden grid the
// viewport learns of it only here, not through a resize event.
void XeloGrid::updateGeometries()
{
    QTableWidget::updateGeometries();
    if (viewport()->width() != m_fittedWidth) {
        fitColumns();
        QTableWidget::updateGeometries();
    }
}

void XeloGrid::fitColumns()
{
    int total = 0;
    for (const Column &c : m_columns)
        total += c.weight;
    if (total <= 0 || m_columns.isEmpty())
        return;
    const int width = viewport()->width();
    m_fittedWidth = width;
    int used = 0;
    for (int i = 0; i < m_columns.size(); ++i) {
        const int w = i + 1 == m_columns.size() ? width - used
                                                 : int(qint64(width) * m_columns[i].weight / total);
        setColumnWidth(i, qMax(w, 1));
        used += w;
    }
}

void XeloGrid::headerClicked(int column)
{
    if (isColumnSortable(column)) {
        m_sortOrder = column == m_sortColumn && m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                  : Qt::AscendingOrder;
        m_sortColumn = column;
        sortItems(column, m_sortOrder);
    }
    // The header moves its indicator to every clicked section by itself;
    // it belongs where the rows' order is.
    QHeaderView *h = horizontalHeader();
    h->setSortIndicatorShown(m_sortColumn >= 0);
    h->setSortIndicator(m_sortColumn, m_sortOrder);
}

QString ElidedLabel::displayedText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), int(alignment()), displayedText());
}

} // namespace XeloForm
