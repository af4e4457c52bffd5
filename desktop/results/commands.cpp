/*
 * Turns keys, double-clicks and context menu requests on the results view into actions on entries.
 * The pane first translates a position in the view into an entry's row, with -1 for no entry, and
 * the open and copy methods take such rows. Opening and copying are carried out here, while
 * deletion and the menu leave as signals.
 */
#include "desktop/results/commands.h"

#include "desktop/results/opener.h"
#include "desktop/results/pane.h"
#include "desktop/results/pathmime.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include <limits>

namespace sifterly {

// The view is the parent, so this object is destroyed with it; the pane and the owner are held by
// reference and must stay alive as long as events arrive.
ResultsCommands::ResultsCommands(ResultsPane& pane, QWidget& owner)
    : QObject(pane.view()), pane_(pane), owner_(owner) {
    ui::RowTable& view = *pane_.view();
    view.installEventFilter(this);
    view.setContextMenuPolicy(Qt::CustomContextMenu);
    view.setDragEnabled(true);
    view.setDragDropMode(QAbstractItemView::DragOnly);
    connect(&view, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { openEntry(pane_.entryRow(index)); });
    connect(&view, &QWidget::customContextMenuRequested, this, [this, &view](const QPoint& at) {
        const QModelIndex index = view.indexAt(at);
        emit menuRequested(index.isValid() ? pane_.entryRow(index) : -1, view.viewport()->mapToGlobal(at));
    });
}

int ResultsCommands::currentRow() const {
    const QModelIndex current = pane_.view()->currentIndex();
    return current.isValid() ? pane_.entryRow(current) : -1;
}

// Enter would otherwise reach the dialog's default button and search anew.
bool ResultsCommands::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the keypad carries the keypad modifier, which is masked out here; Ctrl+Enter is not
    // plain and goes on to the base class.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        openEntry(currentRow());
    } else if (plain && key->key() == Qt::Key_Delete) {
        emit deleteRequested();
    } else if (key->matches(QKeySequence::Copy)) {
        copyPaths(currentRow());
    } else if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
        const ui::RowTable& view = *pane_.view();
        const QRect place = view.visualRect(view.currentIndex());
        // Without a current entry the rectangle is invalid, and the menu opens at the viewport's
        // top left corner.
        const QPoint at = place.isValid() ? place.center() : QPoint(0, 0);
        emit menuRequested(currentRow(), view.viewport()->mapToGlobal(at));
    } else {
        return QObject::eventFilter(watched, event);
    }
    return true;
}

void ResultsCommands::openEntry(int row) {
    if (row >= 0)
        opener::openPath(&owner_, pane_.results().path(row));
}

void ResultsCommands::openFolder(int row) {
    if (row >= 0)
        opener::openContainingFolder(&owner_, pane_.results().path(row));
}

void ResultsCommands::copyPaths(int row) {
    std::vector<int> rows = pane_.selectionAsShown(std::numeric_limits<std::size_t>::max());
    if (rows.empty() && row >= 0)
        rows.push_back(row);
    // With nothing selected and a row of -1 the clipboard keeps what it holds.
    if (rows.empty())
        return;
    QByteArrayList paths;
    for (const int selected : rows)
        paths << pane_.results().path(selected);
    QApplication::clipboard()->setMimeData(pathsMimeData(paths));
}

} // namespace sifterly
