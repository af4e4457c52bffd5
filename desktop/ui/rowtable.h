// A list of many columns read a row at a time: rows are selected whole,
// each is one line of text high, there is no grid, and the focus frame
// spans the current row. It keeps nothing per row but its row header's
// sizes (8 bytes), so that a list of a million rows lays out, sorts and
// selects without a pass that builds an item per row.
#pragma once

#include <QStyledItemDelegate>
#include <QTableView>

namespace sifterly::ui {

// Draws a cell without a focus frame of its own: the table frames the row.
class RowCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class RowTable : public QTableView {
    Q_OBJECT
public:
    explicit RowTable(QWidget* parent = nullptr);

    // The column titles.
    QHeaderView* header() const { return horizontalHeader(); }

protected:
    // Up and down move between rows, Home and End to the first and last;
    // left and right scroll sideways, as the row is one cursor stop.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // One line of the font and the item margins, as an item list's rows are.
    void fitRowHeight();
    void paintRowFocus();
};

} // namespace sifterly::ui
