/*
 * Feeds a list view from a vector of found files and remembers which entry has the longest path.
 * append compares only the new rows with the longest so far, while removeRowsAt rebuilds the
 * vector and searches it again, since the longest entry may be gone. Changes to entries_ happen
 * between the model's begin and end calls, so that attached views stay in step. Paths stay raw
 * bytes here and become text only in displayText.
 */
#include "desktop/resultsmodel.h"

#include <QStringDecoder>

#include <algorithm>

namespace sifterly {

int ResultsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is one of its own rows, and those have no children.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return displayText(entry(index.row()).path);
}

void ResultsModel::append(std::vector<FoundFile> files) {
    if (files.empty())
        return;
    const int first = rowCount();
    // The last row is inclusive: three files added to five rows announce rows 5 to 7. An empty
    // batch would put the last row before the first, hence the early return.
    beginInsertRows({}, first, first + static_cast<int>(files.size()) - 1);
    entries_.insert(entries_.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    // In a list that was empty, entry 0 is first compared with itself and stays the longest. Of
    // equal lengths the earliest entry is kept.
    for (auto i = static_cast<std::size_t>(first); i < entries_.size(); ++i)
        if (entries_[i].path.size() > entries_[longest_].path.size())
            longest_ = i;
    endInsertRows();
}

void ResultsModel::clear() {
    beginResetModel();
    entries_.clear();
    // The next append reads entries_[longest_], so an old index could point past the end.
    longest_ = 0;
    endResetModel();
}

void ResultsModel::removeRowsAt(std::vector<int> rows) {
    if (rows.empty())
        return;
    std::sort(rows.begin(), rows.end());
    // The loop below steps past one removed row at a time. With 1, 4, 4 it would wait at the
    // second 4 for good and keep every later row, even one listed for removal.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    beginResetModel();
    std::vector<FoundFile> kept;
    kept.reserve(entries_.size() - rows.size());
    auto removed = rows.begin();
    // Moving entries out leaves the size of entries_ unchanged, so rowCount() still gives the old
    // number of rows.
    for (int row = 0; row < rowCount(); ++row) {
        if (removed != rows.end() && *removed == row)
            ++removed;
        else
            kept.push_back(std::move(entries_[static_cast<std::size_t>(row)]));
    }
    entries_ = std::move(kept);
    // Needs the new entries_, and runs before the reset ends because views may then ask for the
    // longest entry.
    findLongestEntry();
    endResetModel();
}

void ResultsModel::findLongestEntry() {
    longest_ = 0;
    for (std::size_t i = 1; i < entries_.size(); ++i)
        if (entries_[i].path.size() > entries_[longest_].path.size())
            longest_ = i;
}

const FoundFile* ResultsModel::longestEntry() const {
    return entries_.empty() ? nullptr : &entries_[longest_];
}

QString ResultsModel::displayText(const QByteArray& path) {
    // Stateless makes a sequence cut off at the end count as an error, where a stateful decoder
    // would wait for more bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(path);
    // One invalid sequence is enough to have the whole path read in the locale's encoding, so the
    // two readings are not mixed.
    return utf8.hasError() ? QString::fromLocal8Bit(path) : text;
}

} // namespace sifterly
