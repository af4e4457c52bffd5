// The order in which the results list shows its entries: the walk order,
// or sorted by one column (sizes as numbers, dates in time order, names and
// folders in the locale's collation), ties in walk order. A header click
// sorts by its column, a second one reverses, a third restores the walk
// order. The entries' own rows (ResultsModel) never change with the order.
#pragma once

#include "desktop/results/model.h"

#include <QCollator>
#include <QSortFilterProxyModel>

#include <vector>

class QHeaderView;

namespace sifterly {

class ResultsSorter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ResultsSorter(ResultsModel& model, QObject* parent = nullptr);

    // Column -1 restores the walk order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // The next order for a click on `column`'s header.
    void cycle(int column);
    // Makes clicks on the header cycle the order, and shows the order in it.
    void attachHeader(QHeaderView* header);

    // Dragged entries in the order shown, as Ctrl+C copies them.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    int entryRow(const QModelIndex& viewIndex) const { return mapToSource(viewIndex).row(); }
    int viewRow(int entryRow) const { return mapFromSource(model_.index(entryRow, 0)).row(); }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    const QCollatorSortKey& collationKey(int row) const;
    void forgetKeys();
    void showOrder();

    ResultsModel& model_;
    QCollator collator_;
    // Collation keys of the sorted column's names or folders by entry row,
    // made once per sort and for entries added later as they are placed.
    mutable std::vector<QCollatorSortKey> keys_;
    QHeaderView* header_ = nullptr;
};

} // namespace sifterly
