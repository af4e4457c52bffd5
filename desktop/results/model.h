// The results list's entries in the order they were found (rows.h): each
// gives its path's exact bytes, the file's size and its dates as raw
// numbers, and is shown in five columns, formatted only when a row is
// painted. The sorted order lives in a proxy (sorter.h), so a row here
// always stands for the same entry.
#pragma once

#include "desktop/results/rows.h"

#include <QAbstractTableModel>

#include <vector>

namespace sifterly {

class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, FolderColumn, SizeColumn, ModifiedColumn, CreatedColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Dragged entries: their paths as text/uri-list and as text, in the
    // order of the indexes.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // Batches in order, in one update.
    void appendBatches(std::vector<FoundBatch> batches);
    void append(std::vector<FoundFile> files);
    void clear();
    // Removes the entries at these rows (any order), in one update.
    void removeRowsAt(std::vector<int> rows);
    // What examining the file of an entry found (entries of a list file).
    struct Examined {
        int row;
        std::int64_t size;
        PackedStamp modified;
        PackedStamp created;
    };
    // Fills in a batch of entries, rows ascending, in one update.
    void setExamined(const std::vector<Examined>& batch);
    FoundFile entry(int row) const { return rows_.entry(static_cast<std::size_t>(row)); }
    QByteArray path(int row) const { return rows_.path(static_cast<std::size_t>(row)); }
    // Every entry made whole, in order: for a few entries only.
    std::vector<FoundFile> entries() const;
    const ResultRows& rows() const { return rows_; }

    // A packed stamp in the locale's short date and time; empty for 0.
    static QString stampText(PackedStamp stamp);

private:
    QVariant displayData(std::size_t row, int column) const;

    ResultRows rows_;
};

} // namespace sifterly
