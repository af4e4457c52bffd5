// What the results list does by itself: Enter and a double-click open the
// entry, the Delete key deletes the selection, Ctrl+C copies the selected
// paths, and the context menu (right button, the Menu key or Shift+F10)
// offers every command on the entries, the stored actions and the order.
#pragma once

#include <QObject>
#include <QPoint>

class QMenu;
class QTreeView;

namespace sifterly {

class TQueryDialog;

class ResultsCommands : public QObject {
    Q_OBJECT
public:
    ResultsCommands(TQueryDialog& dialog, QTreeView& view);

    // The context menu for the entry at `row` (-1: none); the caller owns it.
    QMenu* buildMenu(int row);
    void openEntry(int row);
    void openFolder(int row);
    // The selected paths, or the entry at `row` when none is selected.
    void copyPaths(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int currentRow() const;
    void showMenu(int row, const QPoint& where);
    void addSortMenu(QMenu& menu);
    void addActions(QMenu& menu);

    TQueryDialog& dialog_;
    QTreeView& view_;
};

} // namespace sifterly
