// What the results list does by itself: Enter and a double-click open the
// entry, Ctrl+C copies the selected paths, and the Delete key and the
// context menu (right button, the Menu key or Shift+F10) are asked of the
// list's owner, which knows the commands on the entries.
#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

namespace sifterly {

class ResultsPane;

class ResultsCommands : public QObject {
    Q_OBJECT
public:
    // Boxes about opening an entry belong to `owner`.
    ResultsCommands(ResultsPane& pane, QWidget& owner);

    void openEntry(int row);
    void openFolder(int row);
    // The selected paths in the order shown, or the entry at `row` when none is selected.
    void copyPaths(int row);

signals:
    // The context menu for the entry at `row` (-1: none), at `where` on the screen.
    void menuRequested(int row, const QPoint& where);
    // The Delete key.
    void deleteRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int currentRow() const;

    ResultsPane& pane_;
    QWidget& owner_;
};

} // namespace sifterly
