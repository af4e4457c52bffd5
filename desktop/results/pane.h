// The results list as the user sees it: the entries (model.h) in the order
// shown (sorter.h) on a tree view, with its columns and a selection kept
// by the entries' own rows whatever the order shown. The list examiner
// fills in the entries of an opened list file. The pane says when its
// entries or its selection change and leaves the words about them to its
// owner; Copy, Move, Delete, the list files and the actions work on it.
#pragma once

#include "desktop/results/columns.h"
#include "desktop/results/listexaminer.h"
#include "desktop/results/model.h"
#include "desktop/results/sorter.h"
#include "desktop/ui/rowtable.h"

#include <QItemSelection>
#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>



namespace sifterly {

class ResultsPane : public QObject {
    Q_OBJECT
public:
    // Shows the entries on `view`, which must outlive the pane.
    explicit ResultsPane(ui::RowTable& view, QObject* parent = nullptr);
    // The view outlives the model: its notifications must not reach a half-gone pane.
    ~ResultsPane() override;

    ResultsModel& results() { return results_; }
    const ResultsModel& results() const { return results_; }
    ResultsSorter& sorter() { return sorter_; }
    ListExaminer& examiner() { return examiner_; }
    ui::RowTable* view() const { return &view_; }

    // Replaces the entries by those of a list file and has them examined.
    void showList(std::vector<FoundFile> entries);

    // The rows of the selected entries in ascending order, at most `limit`.
    std::vector<int> selectionSnapshot(std::size_t limit) const;
    // The rows of the selected entries in the order the list shows them, at
    // most `limit`: what is written or handed on follows what the user sees.
    std::vector<int> selectionAsShown(std::size_t limit) const;
    bool hasSelection() const;
    // Removes entries in one update; the entries that stay keep their selection.
    void removeEntries(std::vector<int> rows);
    // Adds the entries at these rows to the selection, whatever the order shown.
    void selectEntries(const std::vector<int>& rows);
    void selectAll();
    void selectNone();
    // Where the entry at `row` is shown, and which entry a shown row is.
    QModelIndex viewIndex(int row, int column = 0) const;
    int entryRow(const QModelIndex& viewIndex) const { return sorter_.entryRow(viewIndex); }

    struct Sums {
        std::int64_t bytes = 0;
        std::int64_t files = 0;
    };
    Sums totalSums() const;
    Sums selectedSums() const;

signals:
    // Entries were removed, replaced or examined; not sent for a search's
    // batches, whose running totals the search keeps itself.
    void entriesChanged();
    // Sent once for Select All and for Unselect All, however many rows change.
    void selectionChanged();

private:
    void setUpColumns();
    void changeSelectionQuietly(bool all);
    // Around a change of the order shown: the selected entries are noted,
    // the selection emptied, and put back as ranges of the new order.
    void noteSelectionByEntry();
    void restoreSelectionByEntry();
    // Whether `selection` is every entry (Select All): one range, no pass.
    bool isWholeList(const QItemSelection& selection) const;

    ui::RowTable& view_;
    ResultsModel results_;
    ResultsSorter sorter_{results_}; // the order shown
    ListExaminer examiner_{results_}; // fills in the entries of an opened list
    std::unique_ptr<ColumnWidths> columns_; // made once the view shows the entries
    bool inSelectAll_ = false;
    std::vector<bool> selectedEntries_; // while the order changes
    std::size_t selectedCount_ = 0;     // of them
    bool wholeListSelected_ = false;    // while the order changes
};

} // namespace sifterly
