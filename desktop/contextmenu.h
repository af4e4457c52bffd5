// The results list's context menu: the entry's own items (open it, its
// folder, copy its path), the main dialog's commands on the selection,
// the stored actions and the order. It is built here, beside the main
// dialog, from what each feature offers, so that no feature reaches the
// dialog.
#pragma once

class QMenu;
class QPoint;

namespace sifterly {

class TQueryDialog;

// The menu for the entry at `row` (-1: none); the caller owns it.
QMenu* buildContextMenu(TQueryDialog& dialog, int row);
// Shows that menu at `where`; it goes once closed.
void showContextMenu(TQueryDialog& dialog, int row, const QPoint& where);

} // namespace sifterly
