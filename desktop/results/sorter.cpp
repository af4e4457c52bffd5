#include "desktop/results/sorter.h"

#include <QHeaderView>

#include <algorithm>
#include <chrono>
#include <utility>

namespace sifterly {
namespace {

// Up to this many entries are sorted at once on the window thread: it
// takes a few milliseconds, and the list never shows a stale order.
constexpr int kSortedAtOnce = 10'000;
// How long entries found while sorted wait to be sorted in, gathering more.
constexpr int kResortDelayMs = 100;

const std::atomic<bool> kNeverSuperseded{false};

ShownOrder shownOrder(std::vector<std::uint32_t> shown, std::vector<std::uint32_t> place = {}) {
    place.resize(shown.size());
    for (std::size_t view = 0; view < shown.size(); ++view)
        place[shown[view]] = static_cast<std::uint32_t>(view);
    return {std::move(shown), std::move(place)};
}
// How long the sorting thread keeps its room after a sort, for the next
// click on a header.
constexpr auto kRoomKeptFor = std::chrono::seconds(2);
// Orders no longer shown kept to be filled again: a sort's order and places.
constexpr std::size_t kOrdersKept = 4;

} // namespace

// ------------------------------------------------------------ SortThread

SortThread::SortThread() : thread_([this] { run(); }) {}

SortThread::~SortThread() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        *superseded_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SortThread::submit(Job job, Done done) {
    {
        std::lock_guard lock(mutex_);
        *superseded_ = true;
        superseded_ = std::make_shared<std::atomic<bool>>(false);
        pending_.emplace(std::move(job), std::move(done));
    }
    wake_.notify_one();
}

void SortThread::recycle(std::vector<std::uint32_t> order) {
    if (order.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        if (recycled_.size() >= kOrdersKept)
            return;
        recycled_.push_back(std::move(order));
    }
    wake_.notify_one(); // kept a moment, as the room is
}

void SortThread::cancel() {
    std::lock_guard lock(mutex_);
    *superseded_ = true;
    pending_.reset();
}

void SortThread::run() {
    for (;;) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, kRoomKeptFor, [this] { return quitting_ || pending_; })) {
            room_ = {}; // no sort for a while: the memory goes back
            recycled_.clear();
            wake_.wait(lock, [this] { return quitting_ || pending_ || !recycled_.empty(); });
            if (!quitting_ && !pending_)
                continue;
        }
        if (quitting_)
            return;
        auto [job, done] = std::move(*pending_);
        pending_.reset();
        const std::shared_ptr<std::atomic<bool>> superseded = superseded_;
        for (std::vector<std::uint32_t>& order : recycled_)
            if (room_.orders.size() < kOrdersKept)
                room_.orders.push_back(std::move(order));
        recycled_.clear();
        lock.unlock();
        std::vector<std::uint32_t> order =
            sortedRows(*job.rows, job.column, job.descending, &ranks_, *superseded, room_);
        job.rows.reset(); // the snapshot goes before the order is shown
        if (!*superseded)
            done(shownOrder(std::move(order), room_.takeOrder()));
    }
}

// --------------------------------------------------------- ResultsSorter

ResultsSorter::ResultsSorter(ResultsModel& model, QObject* parent) : QAbstractProxyModel(parent), model_(model) {
    QAbstractProxyModel::setSourceModel(&model_);
    resort_.setSingleShot(true);
    resort_.setInterval(kResortDelayMs);
    connect(&resort_, &QTimer::timeout, this, &ResultsSorter::startSort);
    rankAhead_.setSingleShot(true);
    rankAhead_.setInterval(0);
    connect(&rankAhead_, &QTimer::timeout, this, [this] {
        if (const IndexedFilesRef files = ranked_.lock())
            thread_.prepareRanks(files);
    });
    connectModel();
}

// The model only ever appends entries, changes their values, or resets.
void ResultsSorter::connectModel() {
    connect(&model_, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int last) { beginInsertRows({}, first, last); });
    connect(&model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        if (!shown_.empty()) {
            for (int row = first; row <= last; ++row) {
                place_.push_back(static_cast<std::uint32_t>(shown_.size()));
                shown_.push_back(static_cast<std::uint32_t>(row));
            }
        }
        endInsertRows();
        prepareRanksOf(last);
        scheduleResort();
    });
    connect(&model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (rankAhead_.isActive())
            rankAhead_.start(); // another search: not yet
        beginResetModel();
        ++generation_;
        thread_.cancel();
        sorting_ = false;
        resort_.stop();
    });
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
        shown_.clear();
        place_.clear();
        endResetModel();
        scheduleResort();
    });
    connect(&model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                if (rowCount() > 0)
                    emit dataChanged(index(0, from.column()), index(rowCount() - 1, to.column()));
                if (column_ != ResultsModel::NameColumn && column_ != ResultsModel::FolderColumn)
                    scheduleResort();
            });
}

QModelIndex ResultsSorter::index(int row, int column, const QModelIndex& parent) const {
    const bool inside = !parent.isValid() && row >= 0 && column >= 0 && row < model_.rowCount() &&
                        column < ResultsModel::ColumnCount;
    return inside ? createIndex(row, column) : QModelIndex();
}

// Every entry has the same flags.
Qt::ItemFlags ResultsSorter::flags(const QModelIndex& index) const {
    return model_.flags(index.isValid() ? model_.index(0, index.column()) : QModelIndex());
}

bool ResultsSorter::hasChildren(const QModelIndex& parent) const { return !parent.isValid() && rowCount() > 0; }

QModelIndex ResultsSorter::parent(const QModelIndex&) const { return {}; }

int ResultsSorter::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : model_.rowCount(); }

int ResultsSorter::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : model_.columnCount();
}

QModelIndex ResultsSorter::mapToSource(const QModelIndex& proxyIndex) const {
    return proxyIndex.isValid() ? model_.index(entryAt(proxyIndex.row()), proxyIndex.column()) : QModelIndex();
}

QModelIndex ResultsSorter::mapFromSource(const QModelIndex& sourceIndex) const {
    return sourceIndex.isValid() ? index(viewRow(sourceIndex.row()), sourceIndex.column()) : QModelIndex();
}

// Titles are the model's, with or without entries.
QVariant ResultsSorter::headerData(int section, Qt::Orientation orientation, int role) const {
    return model_.headerData(orientation == Qt::Vertical ? entryAt(section) : section, orientation, role);
}

void ResultsSorter::sort(int column, Qt::SortOrder order) {
    column_ = column;
    order_ = order;
    showOrder();
    ++generation_;
    thread_.cancel();
    sorting_ = false;
    resort_.stop();
    if (column_ < 0)
        applyOrder(generation_, {});
    else
        startSort();
}

// A few entries are sorted at once; many on the sorting thread, from a
// snapshot of the entries, while the window goes on.
void ResultsSorter::startSort() {
    if (column_ < 0 || sorting_)
        return;
    const bool descending = order_ == Qt::DescendingOrder;
    if (model_.rowCount() <= kSortedAtOnce) {
        SortRoom room;
        applyOrder(generation_,
                   shownOrder(sortedRows(model_.rows(), column_, descending, nullptr, kNeverSuperseded, room)));
        return;
    }
    sorting_ = true;
    auto snapshot = std::make_shared<const ResultRows>(model_.rows());
    thread_.submit({std::move(snapshot), column_, descending},
                   [this, generation = generation_](ShownOrder order) {
                       QMetaObject::invokeMethod(
                           this, [this, generation, order = std::move(order)]() mutable {
                               applyOrder(generation, std::move(order));
                           },
                           Qt::QueuedConnection);
                   });
}

// A list too long to sort at once will likely be sorted by name or folder
// on the sorting thread: the collation order of its index is made ahead,
// once per index.
void ResultsSorter::prepareRanksOf(int lastRow) {
    const ResultRows& rows = model_.rows();
    const ResultRow& row = rows.row(static_cast<std::size_t>(lastRow));
    if (model_.rowCount() <= kSortedAtOnce || row.source == ResultRow::kOwned)
        return;
    const IndexedFilesRef& files = rows.sourceRef(row);
    if (ranked_.lock() == files && !rankAhead_.isActive())
        return;
    ranked_ = files;
    if (rankAhead_.interval() == 0)
        thread_.prepareRanks(files);
    else
        rankAhead_.start(); // a later search typed puts it off again
}

void ResultsSorter::scheduleResort() {
    if (column_ < 0 || model_.rowCount() == 0)
        return;
    if (model_.rowCount() <= kSortedAtOnce)
        startSort();
    else if (!sorting_ && !resort_.isActive())
        resort_.start();
}

// Entries found since the sort began follow in walk order, to be sorted in
// next. Persistent indexes (the current row, say) follow their entries.
void ResultsSorter::applyOrder(std::uint64_t generation, ShownOrder order) {
    if (generation != generation_)
        return;
    sorting_ = false;
    const auto total = static_cast<std::size_t>(model_.rowCount());
    const bool complete = order.shown.empty() || order.shown.size() == total;
    if (!order.shown.empty())
        order.place.resize(total);
    for (std::size_t row = order.shown.empty() ? total : order.shown.size(); row < total; ++row) {
        order.place[row] = static_cast<std::uint32_t>(order.shown.size());
        order.shown.push_back(static_cast<std::uint32_t>(row));
    }
    emit orderAboutToChange();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> entries;
    for (const QModelIndex& shown : before)
        entries.push_back(entryRow(shown));
    thread_.recycle(std::exchange(shown_, std::move(order.shown)));
    thread_.recycle(std::exchange(place_, std::move(order.place)));
    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i)
        after.push_back(index(viewRow(entries[static_cast<std::size_t>(i)]), before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit orderChanged();
    if (!complete)
        scheduleResort();
}

void ResultsSorter::cycle(int column) {
    if (column != column_)
        sort(column, Qt::AscendingOrder);
    else if (order_ == Qt::AscendingOrder)
        sort(column, Qt::DescendingOrder);
    else
        sort(-1);
}

void ResultsSorter::attachHeader(QHeaderView* header) {
    header_ = header;
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sectionClicked, this, &ResultsSorter::cycle);
    showOrder();
}

// The header shows no arrow in walk order.
void ResultsSorter::showOrder() {
    if (!header_)
        return;
    header_->setSortIndicatorShown(column_ >= 0);
    header_->setSortIndicator(column_, order_);
}

QMimeData* ResultsSorter::mimeData(const QModelIndexList& indexes) const {
    QModelIndexList shown = indexes;
    std::stable_sort(shown.begin(), shown.end(),
                     [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return QAbstractProxyModel::mimeData(shown);
}

} // namespace sifterly
