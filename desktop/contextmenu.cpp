/*
 * Builds the popup menu of the results list and shows it. buildContextMenu runs one helper per
 * group of items, and each helper works out the enabled and checked states on the spot, so a menu
 * shows the state at the time it was built and has to be built anew for each showing. The handlers
 * keep references to the dialog and its parts, which must outlive the menu.
 */
#include "desktop/contextmenu.h"

#include "desktop/actions/runaction.h"
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/results/commands.h"
#include "desktop/stores/actionstore.h"

#include <QMenu>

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

// A menu takes a single '&' as the mark of an access key; doubled, a name such as "R&D" shows as
// written.
QString menuText(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

void addEntryItems(QMenu& menu, TQueryDialog& dialog, int row) {
    ResultsCommands& commands = dialog.resultsCommands();
    const bool onEntry = row >= 0;
    menu.addAction(QStringLiteral("&Open"), &menu, [&commands, row] { commands.openEntry(row); })
        ->setEnabled(onEntry);
    menu.addAction(QStringLiteral("Open containing &folder"), &menu, [&commands, row] { commands.openFolder(row); })
        ->setEnabled(onEntry);
    // Unlike the two items above, this one also works off any entry, with row -1, as long as there
    // is a selection.
    menu.addAction(QStringLiteral("Copy &path"), &menu, [&commands, row] { commands.copyPaths(row); })
        ->setEnabled(onEntry || dialog.enableIfSelection());
}

void addDialogCommands(QMenu& menu, TQueryDialog& dialog) {
    // Where the dialog gives no answer about a command, its item stays enabled.
    for (const DialogCommand& item : kSelectionCommands)
        menu.addAction(QString::fromLatin1(item.text), &menu, [&dialog, command = item.command] {
                dialog.dispatch(command);
            })->setEnabled(dialog.commandEnabled(item.command).value_or(true));
}

// One item per stored action, run on the selection as More... would.
void addActions(QMenu& menu, TQueryDialog& dialog) {
    // Read from the file for each menu, so a changed list shows the next time one opens.
    const std::vector<StoredAction> actions = storefile::load(actionsFile(), actionstore::kFormat).entries;
    if (actions.empty())
        return;
    menu.addSeparator();
    ResultsPane& pane = dialog.pane();
    // The handler copies `action`, because the vector is gone once this function returns, while
    // the menu lives on.
    for (const StoredAction& action : actions)
        menu.addAction(menuText(QString::fromUtf8(action.name)), &menu, [&dialog, &pane, action] {
                actions::runAction(&dialog, pane, QString::fromUtf8(action.program), QString::fromUtf8(action.params));
            })->setEnabled(pane.hasSelection());
}

// The header's order from the keyboard: an item does what a click on its
// column's header does. The columns' first letters differ.
void addSortMenu(QMenu& menu, ResultsPane& pane) {
    QMenu* sortMenu = menu.addMenu(QStringLiteral("&Sort by"));
    ResultsSorter& sorter = pane.sorter();
    const QAbstractItemModel& model = pane.results();
    for (int column = 0; column < ResultsModel::ColumnCount; ++column) {
        // The '&' makes the header's first letter the access key: "Size" becomes "&Size".
        QAction* item =
            sortMenu->addAction('&' + model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), &menu,
                                [&sorter, column] { sorter.cycle(column); });
        item->setCheckable(true);
        item->setChecked(sorter.sortColumn() == column);
    }
    // Column -1 means sorted by no column, so this item is checked exactly when none of those
    // above is.
    QAction* walk = sortMenu->addAction(QStringLiteral("&Walk order"), &menu, [&sorter] { sorter.sort(-1); });
    walk->setCheckable(true);
    walk->setChecked(sorter.sortColumn() < 0);
}

} // namespace

QMenu* buildContextMenu(TQueryDialog& dialog, int row) {
    auto* menu = new QMenu(dialog.pane().view());
    addEntryItems(*menu, dialog, row);
    menu->addSeparator();
    addDialogCommands(*menu, dialog);
    addActions(*menu, dialog);
    menu->addSeparator();
    addSortMenu(*menu, dialog.pane());
    return menu;
}

void showContextMenu(TQueryDialog& dialog, int row, const QPoint& where) {
    QMenu* menu = buildContextMenu(dialog, row);
    // popup returns at once, with the menu still open, so the menu has to delete itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(where);
}

} // namespace sifterly
