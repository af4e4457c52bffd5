/*
 * Answers a view's requests for cells, headers and drag data from the stored rows, and announces
 * each change to them. New entries go in at the end as an insertion, so existing row numbers hold;
 * clearing and removal are resets, because rows vanish or are renumbered. Examined values are
 * filled in place and announced as changed data.
 */
#include "desktop/results/model.h"

#include "desktop/results/linetext.h"
#include "desktop/results/pathmime.h"
#include "desktop/results/pathtext.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace sifterly {

int ResultsModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ResultsModel::displayData(std::size_t row, int column) const {
    switch (column) {
    case NameColumn: return shownText(rows_.name(row));
    case FolderColumn: return shownText(rows_.folder(row));
    // An entry not yet examined shows a blank, so that a 0 means a file known to be empty.
    case SizeColumn: return rows_.examined(row) ? QLocale().toString(static_cast<qlonglong>(rows_.size(row))) : QString();
    case ModifiedColumn: return stampText(rows_.modified(row));
    case CreatedColumn: return stampText(rows_.created(row));
    default: return {};
    }
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return displayData(row, index.column());
    case Qt::ToolTipRole: {
        const FoundFile file = rows_.entry(row);
        // The matching line takes precedence in the tool tip, with the path above it in the Name
        // column only. The Size column is left to the next case, where 1500000 bytes read as 1.5
        // MB in an English locale.
        if (!file.matchingLine.isEmpty() && index.column() != SizeColumn)
            return matchingLineToolTip(file.matchingLine, index.column() == NameColumn ? displayText(file.path) : QString());
        if (index.column() == SizeColumn && file.examined)
            return QLocale().formattedDataSize(file.size, 1, QLocale::DataSizeSIFormat);
        return index.column() == NameColumn || index.column() == FolderColumn ? shownText(file.path) : QVariant();
    }
    case Qt::TextAlignmentRole:
        return index.column() == SizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const titles[ColumnCount] = {"Name", "Folder", "Size", "Modified", "Created"};
    // The bounds check also guards the array of titles, whose order must follow the Column enum.
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(titles[section]);
    if (role == Qt::TextAlignmentRole && section == SizeColumn)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
    return QAbstractTableModel::flags(index) | (index.isValid() ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
}

QStringList ResultsModel::mimeTypes() const { return pathMimeTypes(); }

// One index per column comes for each dragged row; each entry goes once,
// in the order of the indexes.
QMimeData* ResultsModel::mimeData(const QModelIndexList& indexes) const {
    // One flag per entry: a selected row dragged with its five columns brings five indexes but
    // adds one path.
    std::vector<bool> taken(rows_.size(), false);
    QByteArrayList paths;
    for (const QModelIndex& index : indexes) {
        const auto row = static_cast<std::size_t>(index.row());
        if (!taken[row])
            paths << rows_.path(row);
        taken[row] = true;
    }
    return pathsMimeData(paths);
}

void ResultsModel::appendBatches(std::vector<FoundBatch> batches) {
    std::size_t added = 0;
    for (const FoundBatch& batch : batches)
        added += batch.size();
    // Without new rows the last row would come before the first, a range that beginInsertRows does
    // not accept.
    if (added == 0)
        return;
    const int first = rowCount();
    // The last row is inclusive: 5 entries added to 10 are announced as rows 10 to 14.
    beginInsertRows({}, first, first + static_cast<int>(added) - 1);
    for (FoundBatch& batch : batches)
        rows_.append(std::move(batch));
    endInsertRows();
}

void ResultsModel::append(std::vector<FoundFile> files) {
    std::vector<FoundBatch> batches(1);
    for (FoundFile& file : files)
        batches.front().add(std::move(file));
    appendBatches(std::move(batches));
}

std::vector<FoundFile> ResultsModel::entries() const {
    std::vector<FoundFile> all;
    for (std::size_t row = 0; row < rows_.size(); ++row)
        all.push_back(rows_.entry(row));
    return all;
}

void ResultsModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void ResultsModel::removeRowsAt(std::vector<int> rows) {
    if (rows.empty())
        return;
    // Flags make the order of the rows and duplicates harmless, but each row must be within the
    // list.
    std::vector<bool> removed(rows_.size(), false);
    for (const int row : rows)
        removed[static_cast<std::size_t>(row)] = true;
    // The reset makes views drop their indexes, and a ListExaminer still running on this model
    // starts over with the new row numbers.
    beginResetModel();
    rows_.removeFlagged(removed);
    endResetModel();
}

void ResultsModel::setExamined(const std::vector<Examined>& batch) {
    if (batch.empty())
        return;
    for (const Examined& found : batch)
        rows_.setExamined(static_cast<std::size_t>(found.row), found.size, found.modified, found.created);
    // The range is taken from the first and last element, which is why the rows must ascend. Rows
    // 3, 4 and 9 are announced as 3 to 9; the rows between are merely read again.
    emit dataChanged(index(batch.front().row, SizeColumn), index(batch.back().row, CreatedColumn));
}

QString ResultsModel::stampText(PackedStamp stamp) {
    // Zero stands for no date, as in an entry whose file has not been inspected, and must not be
    // unpacked into one.
    if (stamp == 0)
        return {};
    const LocalStamp local = unpackStamp(stamp);
    return QLocale().toString(QDateTime(QDate(local.year, local.month, local.day),
                                        QTime(local.hours, local.minutes, local.seconds)),
                              QLocale::ShortFormat);
}

} // namespace sifterly
