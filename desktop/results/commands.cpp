#include "desktop/results/commands.h"

#include "desktop/actions/moredialog.h"
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/results/opener.h"
#include "desktop/results/pathmime.h"
#include "desktop/stores/actionstore.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeView>

#include <limits>

namespace sifterly {
namespace {

struct DialogCommand {
    const char* text;
    int command;
};
constexpr DialogCommand kSelectionCommands[] = {
    {"&Copy...", ids::kCopy},
    {"&Move...", ids::kMove},
    {"&Delete", ids::kDelete},
    {"Save &as...", ids::kSaveListAs},
};

QString menuText(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

} // namespace

ResultsCommands::ResultsCommands(TQueryDialog& dialog, QTreeView& view)
    : QObject(&view), dialog_(dialog), view_(view) {
    view_.installEventFilter(this);
    view_.setContextMenuPolicy(Qt::CustomContextMenu);
    view_.setDragEnabled(true);
    view_.setDragDropMode(QAbstractItemView::DragOnly);
    connect(&view_, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { openEntry(dialog_.entryRow(index)); });
    connect(&view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = view_.indexAt(at);
        showMenu(index.isValid() ? dialog_.entryRow(index) : -1, view_.viewport()->mapToGlobal(at));
    });
}

int ResultsCommands::currentRow() const {
    const QModelIndex current = view_.currentIndex();
    return current.isValid() ? dialog_.entryRow(current) : -1;
}

// Enter would otherwise reach the dialog's default button and search anew.
bool ResultsCommands::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        openEntry(currentRow());
    } else if (plain && key->key() == Qt::Key_Delete) {
        dialog_.dispatch(ids::kDelete);
    } else if (key->matches(QKeySequence::Copy)) {
        copyPaths(currentRow());
    } else if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
        const QRect place = view_.visualRect(view_.currentIndex());
        const QPoint at = place.isValid() ? place.center() : QPoint(0, 0);
        showMenu(currentRow(), view_.viewport()->mapToGlobal(at));
    } else {
        return QObject::eventFilter(watched, event);
    }
    return true;
}

void ResultsCommands::openEntry(int row) {
    if (row >= 0)
        opener::openPath(&dialog_, dialog_.results().entry(row).path);
}

void ResultsCommands::openFolder(int row) {
    if (row >= 0)
        opener::openContainingFolder(&dialog_, dialog_.results().entry(row).path);
}

void ResultsCommands::copyPaths(int row) {
    std::vector<int> rows = dialog_.selectionSnapshot(std::numeric_limits<std::size_t>::max());
    if (rows.empty() && row >= 0)
        rows.push_back(row);
    if (rows.empty())
        return;
    QByteArrayList paths;
    for (const int selected : rows)
        paths << dialog_.results().entry(selected).path;
    QApplication::clipboard()->setMimeData(pathsMimeData(paths));
}

void ResultsCommands::showMenu(int row, const QPoint& where) {
    QMenu* menu = buildMenu(row);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(where);
}

QMenu* ResultsCommands::buildMenu(int row) {
    auto* menu = new QMenu(&view_);
    const bool onEntry = row >= 0;
    menu->addAction(QStringLiteral("&Open"), this, [this, row] { openEntry(row); })->setEnabled(onEntry);
    menu->addAction(QStringLiteral("Open containing &folder"), this, [this, row] { openFolder(row); })
        ->setEnabled(onEntry);
    menu->addAction(QStringLiteral("Copy &path"), this, [this, row] { copyPaths(row); })
        ->setEnabled(onEntry || dialog_.enableIfSelection());
    menu->addSeparator();
    for (const DialogCommand& item : kSelectionCommands)
        menu->addAction(QString::fromLatin1(item.text), this, [this, command = item.command] {
                dialog_.dispatch(command);
            })->setEnabled(dialog_.commandEnabled(item.command).value_or(true));
    addActions(*menu);
    menu->addSeparator();
    addSortMenu(*menu);
    return menu;
}

// One item per stored action, run on the selection as More... would.
void ResultsCommands::addActions(QMenu& menu) {
    const std::vector<StoredAction> actions = storefile::load(actionsFile(), actionstore::kFormat).entries;
    if (actions.empty())
        return;
    menu.addSeparator();
    for (const StoredAction& action : actions)
        menu.addAction(menuText(QString::fromUtf8(action.name)), this, [this, action] {
                dialog_.runAction(QString::fromUtf8(action.program), QString::fromUtf8(action.params));
            })->setEnabled(dialog_.enableIfSelection());
}

// The header's order from the keyboard: an item does what a click on its
// column's header does. The columns' first letters differ.
void ResultsCommands::addSortMenu(QMenu& menu) {
    QMenu* sortMenu = menu.addMenu(QStringLiteral("&Sort by"));
    ResultsSorter& sorter = dialog_.sorter();
    const QAbstractItemModel& model = dialog_.results();
    for (int column = 0; column < ResultsModel::ColumnCount; ++column) {
        QAction* item =
            sortMenu->addAction('&' + model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), this,
                                [&sorter, column] { sorter.cycle(column); });
        item->setCheckable(true);
        item->setChecked(sorter.sortColumn() == column);
    }
    QAction* walk = sortMenu->addAction(QStringLiteral("&Walk order"), this, [&sorter] { sorter.sort(-1); });
    walk->setCheckable(true);
    walk->setChecked(sorter.sortColumn() < 0);
}

} // namespace sifterly
