#pragma once

#include <QLabel>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTreeWidget>

namespace XeloForm {

// Tree node data: the node's name and its (never shown) tooltip text.
inline constexpr int kNodeNameRole = Qt::UserRole;
inline constexpr int kNodeToolTipRole = Qt::UserRole + 1;

// Tree that tells before its current node changes (the change is never
// cancelled) and after it has changed to a node. It never picks a node by
// itself when it receives the focus: only the operator selects.
class NodeTree final : public QTreeWidget
{
    Q_OBJECT
public:
    explicit NodeTree(QWidget *parent = nullptr);
    QTreeWidgetItem *itemAt(const QModelIndex &index) const { return itemFromIndex(index); }

signals:
    void beforeSelect(QTreeWidgetItem *next);
    void afterSelect(QTreeWidgetItem *node);

protected:
    void focusInEvent(QFocusEvent *event) override;
};

// Data cells centred horizontally and vertically, however their items were made.
class CenteredDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// Grid of text columns that share the width in proportion to their fill
// weights. A click on a sortable column's header sorts the rows once; rows
// added later are not re-sorted, so a refresh fills rows in reply order.
class XeloGrid final : public QTableWidget
{
    Q_OBJECT
public:
    struct Column
    {
        QString name;   // e.g. "colIp"
        QString header; // e.g. "IP"
        int weight = 100;
        bool sortable = true;
    };

    XeloGrid(const QList<Column> &columns, QWidget *parent = nullptr);

    int columnOf(const QString &name) const; // -1 when unknown
    QString columnName(int column) const;
    int columnWeight(int column) const;
    bool isColumnSortable(int column) const;

protected:
    bool viewportEvent(QEvent *event) override;
    void updateGeometries() override;

private:
    // Shares the viewport's width when it differs from the width last shared,
    // so a column the user resized keeps its width until the grid's changes.
    void fitColumns();
    void headerClicked(int column);

    QList<Column> m_columns;
    int m_fittedWidth = -1;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// Label whose text, when too long for it, is shown cut with an ellipsis.
class ElidedLabel final : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    // What is painted for the current text and width.
    QString displayedText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace XeloForm
