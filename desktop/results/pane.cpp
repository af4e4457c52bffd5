// The results list of the main dialog: its columns and order, and its
// selection, which is kept by the entries' own rows whatever the order shown.
#include "desktop/querydialog.h"

#include "desktop/results/commands.h"
#include "desktop/ui/layout.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeView>

#include <algorithm>
#include <limits>

namespace sifterly {
namespace {

// The Select All button's two texts: Alt+A belongs to the Actions menu.
const QString kSelectAllText = QStringLiteral("Select A~ll");
const QString kUnselectAllText = QStringLiteral("Unselect A~ll");

// Whole rows, so that a range of rows is one selection range.
constexpr auto kSelectRows = QItemSelectionModel::Select | QItemSelectionModel::Rows;

} // namespace

// Columns wide enough for typical names, sizes and dates; the user may
// widen them, and the list scrolls sideways.
void TQueryDialog::setUpResultsList() {
    resultsList_->setModel(&sorter_);
    sorter_.attachHeader(resultsList_->header());
    resultsCommands_ = new ResultsCommands(*this, *resultsList_);
    const int digit = resultsList_->fontMetrics().horizontalAdvance(u'0');
    const int widths[ResultsModel::ColumnCount] = {24, 36, 14, 18, 18};
    for (int column = 0; column < ResultsModel::ColumnCount; ++column)
        resultsList_->header()->resizeSection(column, widths[column] * digit);
}

QModelIndex TQueryDialog::viewIndex(int row, int column) const {
    return sorter_.mapFromSource(results_.index(row, column));
}

void TQueryDialog::toggleSelectAll() {
    inSelectAll_ = true;
    QItemSelectionModel* selection = resultsList_->selectionModel();
    if (selectAllNext_ && results_.rowCount() > 0) {
        selection->select(QItemSelection(sorter_.index(0, 0), sorter_.index(sorter_.rowCount() - 1, 0)), kSelectRows);
        showSelectAllNext(false);
    } else {
        selection->clearSelection();
        showSelectAllNext(true);
    }
    inSelectAll_ = false;
    updateSelectAllButton();
    showSelectedTotals();
}

void TQueryDialog::showSelectAllNext(bool selectAllNext) {
    selectAllNext_ = selectAllNext;
    selectAllButton_->setText(ui::mnemonicText(selectAllNext ? kSelectAllText : kUnselectAllText));
}

std::vector<int> TQueryDialog::selectionSnapshot(std::size_t limit) const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : resultsList_->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(sorter_.entryRow(sorter_.index(row, 0)));
    std::sort(rows.begin(), rows.end());
    if (rows.size() > limit)
        rows.resize(limit);
    return rows;
}

// One model reset instead of one update per entry; the selection of the
// entries that stay is put back as ranges.
void TQueryDialog::removeEntries(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    std::vector<bool> wasSelected(static_cast<std::size_t>(results_.rowCount()), false);
    for (int row : selectionSnapshot(std::numeric_limits<std::size_t>::max()))
        wasSelected[static_cast<std::size_t>(row)] = true;
    std::vector<bool> keptSelected; // by the rows after the removal
    auto removed = rows.begin();
    for (int row = 0; row < results_.rowCount(); ++row) {
        while (removed != rows.end() && *removed < row)
            ++removed;
        if (removed == rows.end() || *removed != row)
            keptSelected.push_back(wasSelected[static_cast<std::size_t>(row)]);
    }
    results_.removeRowsAt(std::move(rows));
    // Selected quietly and repainted once: the view would otherwise work
    // out a region for every range. Callers refresh the totals.
    const QSignalBlocker quiet(resultsList_->selectionModel());
    std::vector<int> reselected;
    for (int row = 0; row < static_cast<int>(keptSelected.size()); ++row)
        if (keptSelected[static_cast<std::size_t>(row)])
            reselected.push_back(row);
    selectEntries(reselected);
    resultsList_->viewport()->update();
}

// Runs of rows next to each other as shown become one range each.
void TQueryDialog::selectEntries(const std::vector<int>& rows) {
    std::vector<int> shown;
    shown.reserve(rows.size());
    for (const int row : rows)
        shown.push_back(viewIndex(row).row());
    std::sort(shown.begin(), shown.end());
    QItemSelection selection;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int first = shown[i];
        while (i + 1 < shown.size() && shown[i + 1] == shown[i] + 1)
            ++i;
        selection.select(sorter_.index(first, 0), sorter_.index(shown[i], 0));
    }
    resultsList_->selectionModel()->select(selection, kSelectRows);
}

} // namespace sifterly
