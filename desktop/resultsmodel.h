// The results list's entries: each keeps its path's exact bytes and the
// file's size, shown as readable text. Serves any number of entries to a
// list view with uniform item sizes.
#pragma once

#include "desktop/search.h"

#include <QAbstractListModel>

#include <vector>

namespace sifterly {

class ResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void append(std::vector<FoundFile> files);
    void clear();
    // Removes the entries at these rows (any order), in one update.
    void removeRowsAt(std::vector<int> rows);
    const FoundFile& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
    const std::vector<FoundFile>& entries() const { return entries_; }
    // The entry with the longest path (by bytes), which sets how wide the
    // list scrolls; nullptr while there is none.
    const FoundFile* longestEntry() const;

    // The bytes of a path shown as text: UTF-8 where valid, otherwise the
    // locale's reading; the entry itself keeps its bytes.
    static QString displayText(const QByteArray& path);

private:
    void findLongestEntry();

    std::vector<FoundFile> entries_;
    std::size_t longest_ = 0; // index into entries_, valid while it is not empty
};

} // namespace sifterly
