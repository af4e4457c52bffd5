/*
 * Adapts a table view to work by rows instead of cells. One measured height serves every row and
 * is measured again when the font or style changes. The delegate takes the focus mark off the
 * single cell, and the paint step then draws one frame across the whole current row, so the two
 * must be changed together. Cursor keys are remapped to match.
 */
#include "desktop/ui/rowtable.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>

namespace sifterly::ui {

void RowCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
}

RowTable::RowTable(QWidget* parent) : QTableView(parent) {
    // The view doesn't take ownership of a delegate; having the table as its parent is what frees
    // it.
    setItemDelegate(new RowCellDelegate(this));
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab moves on to the next control instead of stepping through the cells.
    setTabKeyNavigation(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The titles as a tree view shows them: left, not bold when selected,
    // movable by drag.
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setStretchLastSection(false);
    fitRowHeight();
}

void RowTable::fitRowHeight() {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // Without this flag the style leaves the text out of its measurement.
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("Xg");
    const int height = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
    // A header has a minimum size of its own, which could exceed a small font's line, so it is set
    // to the same height.
    verticalHeader()->setMinimumSectionSize(height);
    verticalHeader()->setDefaultSectionSize(height);
}

void RowTable::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitRowHeight();
}

// Returning the current index leaves the cursor where it is; sideways keys only trigger the scroll
// bar.
QModelIndex RowTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = currentIndex();
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    switch (action) {
    case MoveLeft:
    case MoveRight:
        horizontalScrollBar()->triggerAction(action == MoveLeft ? QAbstractSlider::SliderSingleStepSub
                                                                : QAbstractSlider::SliderSingleStepAdd);
        return current;
    case MoveHome:
    case MoveEnd:
        if (rows == 0)
            return current;
        // Home and End keep the column. With 500 rows and column 3 current, End gives row 499,
        // column 3. With no current cell the column is -1, which is raised to 0.
        return model()->index(action == MoveHome ? 0 : rows - 1, std::max(current.column(), 0), rootIndex());
    default:
        return QTableView::moveCursor(action, modifiers);
    }
}

void RowTable::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    paintRowFocus();
}

// The frame a tree view draws around its current row when every column
// shows the focus.
void RowTable::paintRowFocus() {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !(hasFocus() || viewport()->hasFocus()))
        return;
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    // Some styles draw a focus frame only when this state is set.
    frame.state |= QStyle::State_KeyboardFocusChange;
    const bool selected = selectionModel() && selectionModel()->isSelected(current);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
    frame.backgroundColor = palette().color(group, selected ? QPalette::Highlight : QPalette::Window);
    // In viewport coordinates: scrolled right by 120 pixels with columns 900 wide in total, the
    // frame runs from x = -120 to 779, and the viewport clips what lies outside.
    frame.rect = QRect(-horizontalOffset(), rowViewportPosition(current.row()), horizontalHeader()->length(),
                       rowHeight(current.row()));
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}

} // namespace sifterly::ui
