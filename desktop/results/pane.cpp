#include "desktop/results/pane.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalBlocker>

#include <algorithm>
#include <limits>

namespace sifterly {
namespace {

// Whole rows, so that a range of rows is one selection range.
constexpr auto kSelectRows = QItemSelectionModel::Select | QItemSelectionModel::Rows;

} // namespace

ResultsPane::ResultsPane(ui::RowTable& view, QObject* parent) : QObject(parent), view_(view) {
    setUpColumns();
    connect(view_.selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!inSelectAll_)
            emit selectionChanged();
    });
    connect(&examiner_, &ListExaminer::examined, this, &ResultsPane::entriesChanged);
    connect(&sorter_, &ResultsSorter::orderAboutToChange, this, &ResultsPane::noteSelectionByEntry);
    connect(&sorter_, &ResultsSorter::orderChanged, this, &ResultsPane::restoreSelectionByEntry);
}

ResultsPane::~ResultsPane() { view_.selectionModel()->disconnect(this); }

// The header gets a selection of its own, always empty: with the list's,
// each repaint after a change of a large selection would ask, per column,
// whether every row is selected.
void ResultsPane::setUpColumns() {
    view_.setModel(&sorter_);
    view_.header()->setSelectionModel(new QItemSelectionModel(&sorter_, view_.header()));
    sorter_.attachHeader(view_.header());
    columns_ = std::make_unique<ColumnWidths>(view_, results_);
}

// The totals of the replaced list would mislead: the owner recomputes
// them, and again as the files are examined in the background.
void ResultsPane::showList(std::vector<FoundFile> entries) {
    results_.clear();
    results_.append(std::move(entries));
    examiner_.start();
    emit entriesChanged();
}

QModelIndex ResultsPane::viewIndex(int row, int column) const {
    return sorter_.mapFromSource(results_.index(row, column));
}

bool ResultsPane::hasSelection() const { return view_.selectionModel()->hasSelection(); }

void ResultsPane::selectAll() { changeSelectionQuietly(true); }

void ResultsPane::selectNone() { changeSelectionQuietly(false); }

// One notice for the whole change instead of one per range.
void ResultsPane::changeSelectionQuietly(bool all) {
    inSelectAll_ = true;
    QItemSelectionModel* selection = view_.selectionModel();
    if (all && results_.rowCount() > 0)
        selection->select(QItemSelection(sorter_.index(0, 0), sorter_.index(sorter_.rowCount() - 1, 0)), kSelectRows);
    else
        selection->clearSelection();
    inSelectAll_ = false;
    emit selectionChanged();
}

std::vector<int> ResultsPane::selectionSnapshot(std::size_t limit) const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : view_.selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(sorter_.entryAt(row));
    std::sort(rows.begin(), rows.end());
    if (rows.size() > limit)
        rows.resize(limit);
    return rows;
}

std::vector<int> ResultsPane::selectionAsShown(std::size_t limit) const {
    std::vector<int> shown;
    for (const QItemSelectionRange& range : view_.selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            shown.push_back(row);
    std::sort(shown.begin(), shown.end());
    if (shown.size() > limit)
        shown.resize(limit);
    std::vector<int> rows;
    rows.reserve(shown.size());
    for (const int row : shown)
        rows.push_back(sorter_.entryAt(row));
    return rows;
}

// One model reset instead of one update per entry; the selection of the
// entries that stay is put back as ranges.
void ResultsPane::removeEntries(std::vector<int> rows) {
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
    {
        // Selected quietly and repainted once: the view would otherwise
        // work out a region for every range.
        const QSignalBlocker quiet(view_.selectionModel());
        std::vector<int> reselected;
        for (int row = 0; row < static_cast<int>(keptSelected.size()); ++row)
            if (keptSelected[static_cast<std::size_t>(row)])
                reselected.push_back(row);
        selectEntries(reselected);
    }
    view_.viewport()->update();
    emit entriesChanged();
}

// A selection of many ranges would otherwise be kept through the change
// as one persistent index per row, slowly.
void ResultsPane::noteSelectionByEntry() {
    QItemSelectionModel* selection = view_.selectionModel();
    const QItemSelection selected = selection->selection();
    wholeListSelected_ = isWholeList(selected);
    selectedCount_ = 0;
    selectedEntries_.clear();
    if (!wholeListSelected_ && !selected.isEmpty()) {
        selectedEntries_.assign(static_cast<std::size_t>(results_.rowCount()), false);
        for (const QItemSelectionRange& range : selected) {
            for (int row = range.top(); row <= range.bottom(); ++row)
                selectedEntries_[static_cast<std::size_t>(sorter_.entryAt(row))] = true;
            selectedCount_ += static_cast<std::size_t>(range.height());
        }
    }
    const QSignalBlocker quiet(selection);
    selection->clearSelection();
}

// Every entry, or none, is put back without a pass over the rows.
void ResultsPane::restoreSelectionByEntry() {
    QItemSelection selection;
    if (wholeListSelected_ && sorter_.rowCount() > 0)
        selection.select(sorter_.index(0, 0), sorter_.index(sorter_.rowCount() - 1, 0));
    const int rows =
        selectedCount_ == 0 ? 0 : std::min(sorter_.rowCount(), static_cast<int>(selectedEntries_.size()));
    for (int row = 0; row < rows; ++row) {
        if (!selectedEntries_[static_cast<std::size_t>(sorter_.entryAt(row))])
            continue;
        const int first = row;
        while (row + 1 < rows && selectedEntries_[static_cast<std::size_t>(sorter_.entryAt(row + 1))])
            ++row;
        selection.select(sorter_.index(first, 0), sorter_.index(row, 0));
    }
    selectedEntries_ = {};
    selectedCount_ = 0;
    wholeListSelected_ = false;
    {
        const QSignalBlocker quiet(view_.selectionModel());
        view_.selectionModel()->select(selection, kSelectRows);
    }
    view_.viewport()->update();
}

// Runs of rows next to each other as shown become one range each.
void ResultsPane::selectEntries(const std::vector<int>& rows) {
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
    view_.selectionModel()->select(selection, kSelectRows);
}

bool ResultsPane::isWholeList(const QItemSelection& selection) const {
    return selection.size() == 1 && selection.front().top() == 0 && selection.front().height() == results_.rowCount();
}

ResultsPane::Sums ResultsPane::totalSums() const {
    return {results_.rows().totalBytes(), results_.rowCount()};
}

// Every entry selected (Select All) sums as the totals, without a pass.
ResultsPane::Sums ResultsPane::selectedSums() const {
    Sums sums;
    const QItemSelection selected = view_.selectionModel()->selection();
    if (isWholeList(selected))
        return totalSums();
    for (const QItemSelectionRange& range : selected) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            sums.bytes += results_.rows().size(static_cast<std::size_t>(sorter_.entryAt(row)));
        sums.files += range.height();
    }
    return sums;
}

} // namespace sifterly
