#include "desktop/results/model.h"

#include "desktop/results/linetext.h"
#include "desktop/results/pathmime.h"
#include "desktop/results/pathtext.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace sifterly {

int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ResultsModel::displayData(const FoundFile& file, int column) const {
    switch (column) {
    case NameColumn: return shownText(nameOf(file.path));
    case FolderColumn: return shownText(folderOf(file.path));
    case SizeColumn: return file.examined ? QLocale().toString(static_cast<qlonglong>(file.size)) : QString();
    case ModifiedColumn: return stampText(file.modified);
    case CreatedColumn: return stampText(file.created);
    default: return {};
    }
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FoundFile& file = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return displayData(file, index.column());
    case Qt::ToolTipRole:
        if (!file.matchingLine.isEmpty() && index.column() != SizeColumn)
            return matchingLineToolTip(file.matchingLine, index.column() == NameColumn ? displayText(file.path) : QString());
        if (index.column() == SizeColumn && file.examined)
            return QLocale().formattedDataSize(file.size, 1, QLocale::DataSizeSIFormat);
        return index.column() == NameColumn || index.column() == FolderColumn ? shownText(file.path) : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == SizeColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const titles[ColumnCount] = {"Name", "Folder", "Size", "Modified", "Created"};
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
    std::vector<bool> taken(entries_.size(), false);
    QByteArrayList paths;
    for (const QModelIndex& index : indexes) {
        const auto row = static_cast<std::size_t>(index.row());
        if (!taken[row])
            paths << entries_[row].path;
        taken[row] = true;
    }
    return pathsMimeData(paths);
}

void ResultsModel::append(std::vector<FoundFile> files) {
    if (files.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(files.size()) - 1);
    entries_.insert(entries_.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    endInsertRows();
}

void ResultsModel::clear() {
    beginResetModel();
    entries_.clear();
    endResetModel();
}

void ResultsModel::removeRowsAt(std::vector<int> rows) {
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    beginResetModel();
    std::vector<FoundFile> kept;
    kept.reserve(entries_.size() - rows.size());
    auto removed = rows.begin();
    for (int row = 0; row < rowCount(); ++row) {
        if (removed != rows.end() && *removed == row)
            ++removed;
        else
            kept.push_back(std::move(entries_[static_cast<std::size_t>(row)]));
    }
    entries_ = std::move(kept);
    endResetModel();
}

void ResultsModel::setExamined(const std::vector<Examined>& batch) {
    if (batch.empty())
        return;
    for (const Examined& found : batch) {
        FoundFile& file = entries_[static_cast<std::size_t>(found.row)];
        file.size = found.size;
        file.modified = found.modified;
        file.created = found.created;
        file.examined = true;
    }
    emit dataChanged(index(batch.front().row, SizeColumn), index(batch.back().row, CreatedColumn));
}

QString ResultsModel::stampText(PackedStamp stamp) {
    if (stamp == 0)
        return {};
    const LocalStamp local = unpackStamp(stamp);
    return QLocale().toString(QDateTime(QDate(local.year, local.month, local.day),
                                        QTime(local.hours, local.minutes, local.seconds)),
                              QLocale::ShortFormat);
}

} // namespace sifterly
