// The order in which the results list shows its entries: the walk order,
// or sorted by one column (roworder.h), ties in walk order. A header click
// sorts by its column, a second one reverses, a third restores the walk
// order. The entries' own rows (ResultsModel) never change with the order.
//
// The order is a permutation of the entries' rows, 8 bytes per entry while
// sorted and none in walk order. A list of more than a few thousand entries
// is sorted on a thread of its own and shown sorted when that is done; a
// newer sort or search drops it. Entries found meanwhile follow in walk
// order until they are sorted in, moments later.
#pragma once

#include "desktop/results/model.h"
#include "desktop/results/roworder.h"

#include <QAbstractProxyModel>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QHeaderView;

namespace sifterly {

// An order shown: the entry row of each view row, and the view row of each
// entry row; both empty in walk order.
struct ShownOrder {
    std::vector<std::uint32_t> shown;
    std::vector<std::uint32_t> place;
};

// Sorts on its own thread, one sort at a time; a newer one supersedes
// what was asked before. The collation ranks live on this thread.
class SortThread {
public:
    struct Job {
        std::shared_ptr<const ResultRows> rows;
        int column = -1;
        bool descending = false;
    };
    using Done = std::function<void(ShownOrder order)>;

    SortThread();
    ~SortThread();
    // `done` is called on this thread with the order, unless superseded:
    // both its ways round are made here, not on the window thread.
    void submit(Job job, Done done);
    // Drops what was asked: nothing more is done with it.
    void cancel();
    // Takes back an order no longer shown, to fill again.
    void recycle(std::vector<std::uint32_t> order);
    // Ranks an index's names and folders ahead, for the sorts to come.
    void prepareRanks(const IndexedFilesRef& files) { ranks_.prepare(files); }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::pair<Job, Done>> pending_;
    std::shared_ptr<std::atomic<bool>> superseded_ = std::make_shared<std::atomic<bool>>(false);
    bool quitting_ = false;
    CollationRanks ranks_;
    SortRoom room_; // kept a moment after each sort
    std::vector<std::vector<std::uint32_t>> recycled_; // to join the room
    std::thread thread_;
};

class ResultsSorter : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit ResultsSorter(ResultsModel& model, QObject* parent = nullptr);

    // Column -1 restores the walk order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // The next order for a click on `column`'s header.
    void cycle(int column);
    // Makes clicks on the header cycle the order, and shows the order in it.
    void attachHeader(QHeaderView* header);
    // The order asked for; shown once settled().
    int sortColumn() const { return column_; }
    Qt::SortOrder sortOrder() const { return order_; }
    // Whether every entry is shown in the order asked for.
    bool settled() const { return !sorting_ && !resort_.isActive(); }
    // How long after its entries come an index is ranked ahead: at once,
    // or, while searches follow one another as the user types, once they
    // have rested this long, so that ranking never slows the next key.
    void setRankAheadDelay(int ms) { rankAhead_.setInterval(ms); }

    // Dragged entries in the order shown, as Ctrl+C copies them.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    int entryRow(const QModelIndex& viewIndex) const { return entryAt(viewIndex.row()); }
    int entryAt(int viewRow) const {
        return shown_.empty() ? viewRow : static_cast<int>(shown_[static_cast<std::size_t>(viewRow)]);
    }
    int viewRow(int entryRow) const {
        return shown_.empty() ? entryRow : static_cast<int>(place_[static_cast<std::size_t>(entryRow)]);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Asked of every row at each layout of the list: answered without mapping.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

signals:
    // Around each change of the order shown: the pane keeps its selection
    // by entries across it, cheaper than by persistent indexes.
    void orderAboutToChange();
    void orderChanged();

private:
    void startSort();
    void scheduleResort();
    void applyOrder(std::uint64_t generation, ShownOrder order);
    void prepareRanksOf(int lastRow);
    void connectModel();
    void showOrder();

    ResultsModel& model_;
    int column_ = -1;
    Qt::SortOrder order_ = Qt::AscendingOrder;
    std::vector<std::uint32_t> shown_; // entry row by view row; empty in walk order
    std::vector<std::uint32_t> place_; // view row by entry row; empty in walk order
    std::uint64_t generation_ = 0;     // a sort's result applies only in its own generation
    bool sorting_ = false;
    QTimer resort_; // entries found or examined while sorted are sorted in after a moment
    QHeaderView* header_ = nullptr;
    std::weak_ptr<const IndexedFiles> ranked_; // the index last ranked ahead
    QTimer rankAhead_;                         // single-shot: ranks `ranked_` ahead
    SortThread thread_; // last: stopped before the rest goes
};

} // namespace sifterly
