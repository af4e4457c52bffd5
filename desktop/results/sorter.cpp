#include "desktop/results/sorter.h"

#include "desktop/results/pathtext.h"

#include <QHeaderView>

#include <algorithm>

namespace sifterly {

ResultsSorter::ResultsSorter(ResultsModel& model, QObject* parent) : QSortFilterProxyModel(parent), model_(model) {
    collator_.setNumericMode(true);
    setSourceModel(&model_);
    // Entries only ever leave through a reset; the keys are by row.
    connect(&model_, &QAbstractItemModel::modelReset, this, &ResultsSorter::forgetKeys);
}

void ResultsSorter::forgetKeys() { keys_.clear(); }

void ResultsSorter::sort(int column, Qt::SortOrder order) {
    if (column != sortColumn())
        forgetKeys();
    if (column == ResultsModel::NameColumn || column == ResultsModel::FolderColumn)
        keys_.reserve(model_.entries().size());
    QSortFilterProxyModel::sort(column, order);
    showOrder();
}

void ResultsSorter::cycle(int column) {
    if (column != sortColumn())
        sort(column, Qt::AscendingOrder);
    else if (sortOrder() == Qt::AscendingOrder)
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
    header_->setSortIndicatorShown(sortColumn() >= 0);
    header_->setSortIndicator(sortColumn(), sortOrder());
}

QMimeData* ResultsSorter::mimeData(const QModelIndexList& indexes) const {
    QModelIndexList shown = indexes;
    std::stable_sort(shown.begin(), shown.end(),
                     [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return QSortFilterProxyModel::mimeData(shown);
}

const QCollatorSortKey& ResultsSorter::collationKey(int row) const {
    const auto wanted = static_cast<std::size_t>(row);
    const bool byName = sortColumn() == ResultsModel::NameColumn;
    for (std::size_t next = keys_.size(); next <= wanted; ++next) {
        const QByteArray& path = model_.entry(static_cast<int>(next)).path;
        keys_.push_back(collator_.sortKey(
            displayText(byName ? nameOf(path) : folderOf(path))));
    }
    return keys_[wanted];
}

// Strictly less, so equal entries keep their walk order.
bool ResultsSorter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const FoundFile& a = model_.entry(left.row());
    const FoundFile& b = model_.entry(right.row());
    switch (left.column()) {
    case ResultsModel::SizeColumn: return a.size < b.size;
    case ResultsModel::ModifiedColumn: return a.modified < b.modified;
    case ResultsModel::CreatedColumn: return a.created < b.created;
    default: return collationKey(left.row()).compare(collationKey(right.row())) < 0;
    }
}

} // namespace sifterly
