/*
 * Holds the result entries as small fixed-size places and reads back what each one shows on
 * request. A row's source number picks the branch in the readers: an owned row's place.file is a
 * position in owned_, while any other row's source is a position in sources_ counted from 1.
 * Adding and removing entries renumber the rows to fit those two vectors and bring the byte total
 * and largest size along. Places sit in chunks that copies of the object may share, so use counts
 * are tested before a chunk is written or reused. Row positions are not checked, so callers must
 * pass ones below size().
 */
#include "desktop/results/rows.h"

#include "desktop/results/pathtext.h"

#include "platform/clock.h"

#include <algorithm>
#include <utility>

namespace sifterly {
namespace {

// Copies the bytes, so what the readers return does not depend on the index staying mapped.
QByteArray bytesOf(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

// The batch numbers its own sources and owned files: both are renumbered
// onto these rows', an index seen before keeping its number.
void ResultRows::append(FoundBatch batch) {
    // Batch sources count from 1, hence the extra slot. With A and B already held, a batch whose
    // only source is B finds it at position 1, so its rows change from source 1 to 2.
    std::vector<std::uint32_t> sourceNumber(batch.sources.size() + 1, ResultRow::kOwned);
    for (std::size_t i = 0; i < batch.sources.size(); ++i) {
        auto known = std::find(sources_.begin(), sources_.end(), batch.sources[i]);
        if (known == sources_.end())
            known = sources_.insert(sources_.end(), std::move(batch.sources[i]));
        sourceNumber[i + 1] = static_cast<std::uint32_t>(known - sources_.begin()) + 1;
    }
    // Taken before the batch's files join owned_: with 3 files held, the batch's owned file 0
    // becomes file 3.
    const auto firstOwned = static_cast<std::uint32_t>(owned_.size());
    for (ResultRow& row : batch.rows) {
        if (row.source == ResultRow::kOwned)
            row.place.file += firstOwned;
        else
            row.source = sourceNumber[row.source];
    }
    appendRows(batch.rows);
    owned_.insert(owned_.end(), std::make_move_iterator(batch.owned.begin()),
                  std::make_move_iterator(batch.owned.end()));
    totalBytes_ += batch.bytes;
    largestSize_ = std::max(largestSize_, batch.largest);
}

void ResultRows::appendRows(const std::vector<ResultRow>& rows) {
    for (auto from = rows.begin(); from != rows.end();) {
        // True for the first row and whenever the last chunk is full, as at 65,536 rows. The spare
        // is used only if no copy of these rows holds it too.
        if (size_ % kChunkRows == 0) {
            chunks_.push_back(spare_ != nullptr && spare_.use_count() == 1 ? std::move(spare_) : std::make_shared<Chunk>());
            spare_ = nullptr;
            chunks_.back()->reserve(kChunkRows);
        } else if (chunks_.back().use_count() > 1) {
            // A snapshot may still be reading this chunk, so the new rows go into a private copy
            // and the snapshot keeps the old one.
            auto copy = std::make_shared<Chunk>();
            copy->reserve(kChunkRows);
            copy->assign(chunks_.back()->begin(), chunks_.back()->end());
            chunks_.back() = std::move(copy);
        }
        Chunk& last = *chunks_.back();
        const auto count = std::min<std::size_t>(kChunkRows - last.size(), static_cast<std::size_t>(rows.end() - from));
        last.insert(last.end(), from, from + static_cast<std::ptrdiff_t>(count));
        from += static_cast<std::ptrdiff_t>(count);
        size_ += count;
    }
}

void ResultRows::clear() {
    std::shared_ptr<Chunk> spare = std::move(spare_);
    // A first chunk still shared with a snapshot cannot be emptied here; the earlier spare, if
    // there is one, is kept instead.
    if (!chunks_.empty() && chunks_.front().use_count() == 1)
        spare = std::move(chunks_.front());
    *this = {};
    // Clearing a vector keeps its capacity, which is what makes the spare worth holding.
    if (spare != nullptr)
        spare->clear();
    spare_ = std::move(spare);
}

// Rebuilds the rows in fresh chunks, leaving those shared with snapshots untouched. `removed`
// needs a flag for each row.
void ResultRows::removeFlagged(const std::vector<bool>& removed) {
    ResultRows kept;
    // All sources are carried over, even ones whose rows all go, so the kept rows' source numbers
    // stay valid.
    kept.sources_ = sources_;
    std::vector<ResultRow> keptRows;
    keptRows.reserve(size());
    for (std::size_t at = 0; at < size(); ++at) {
        if (removed[at])
            continue;
        ResultRow row = this->row(at);
        if (row.source == ResultRow::kOwned) {
            kept.owned_.push_back(std::move(owned_[row.place.file]));
            row.place.file = static_cast<std::uint32_t>(kept.owned_.size() - 1);
        }
        // For an owned row this reads the record just moved from, relying on the move leaving its
        // size and examined flag as they were.
        kept.totalBytes_ += size(at);
        if (examined(at))
            kept.largestSize_ = std::max(kept.largestSize_, size(at));
        keptRows.push_back(row);
    }
    kept.appendRows(keptRows);
    *this = std::move(kept);
}

IndexedValues ResultRows::indexedValuesOf(const ResultRow& row) const {
    return indexedValues(*sourceOf(row), row.place);
}

// The result ends in '/': path() appends the name directly and folder() cuts one byte off.
QByteArray ResultRows::indexedDir(const ResultRow& row) const {
    const IndexedFiles& files = *sourceOf(row);
    return bytesOf(indexedRoot(files)) + bytesOf(indexedDirPath(files, row.place.dir));
}

QByteArray ResultRows::path(std::size_t at) const {
    const ResultRow& row = this->row(at);
    if (row.source == ResultRow::kOwned)
        return ownedFile(row).path;
    return indexedDir(row) + bytesOf(indexedName(*sourceOf(row), row.place));
}

QByteArray ResultRows::name(std::size_t at) const {
    const ResultRow& row = this->row(at);
    if (row.source == ResultRow::kOwned)
        return nameOf(ownedFile(row).path);
    return bytesOf(indexedName(*sourceOf(row), row.place));
}

// As folderOf() has it: the directory without its last '/', "/" for the root.
QByteArray ResultRows::folder(std::size_t at) const {
    const ResultRow& row = this->row(at);
    if (row.source == ResultRow::kOwned)
        return folderOf(ownedFile(row).path);
    const QByteArray dir = indexedDir(row);
    return dir.left(std::max<qsizetype>(dir.size() - 1, 1));
}

std::int64_t ResultRows::size(std::size_t at) const {
    const ResultRow& row = this->row(at);
    return row.source == ResultRow::kOwned ? ownedFile(row).size : indexedValuesOf(row).size;
}

PackedStamp ResultRows::modified(std::size_t at) const {
    const ResultRow& row = this->row(at);
    return row.source == ResultRow::kOwned ? ownedFile(row).modified
                                           : platform::packedLocalStamp(indexedValuesOf(row).writeTime);
}

PackedStamp ResultRows::created(std::size_t at) const {
    const ResultRow& row = this->row(at);
    return row.source == ResultRow::kOwned ? ownedFile(row).created
                                           : platform::packedLocalStamp(indexedValuesOf(row).birthTime);
}

bool ResultRows::examined(std::size_t at) const {
    const ResultRow& row = this->row(at);
    return row.source != ResultRow::kOwned || ownedFile(row).examined;
}

QByteArray ResultRows::matchingLine(std::size_t at) const {
    const ResultRow& row = this->row(at);
    return row.source == ResultRow::kOwned ? ownedFile(row).matchingLine : QByteArray();
}

FoundFile ResultRows::entry(std::size_t at) const {
    const ResultRow& row = this->row(at);
    if (row.source == ResultRow::kOwned)
        return ownedFile(row);
    const IndexedValues values = indexedValuesOf(row);
    return {path(at), values.size, platform::packedLocalStamp(values.writeTime),
            platform::packedLocalStamp(values.birthTime)};
}

void ResultRows::setExamined(std::size_t at, std::int64_t size, PackedStamp modified, PackedStamp created) {
    FoundFile& file = owned_[row(at).place.file]; // only the entries of a list file are examined
    // The old size must come off before it is overwritten: going from 200 to 500 adds 300 to the
    // total.
    totalBytes_ += size - file.size;
    largestSize_ = std::max(largestSize_, size);
    file.size = size;
    file.modified = modified;
    file.created = created;
    file.examined = true;
}

} // namespace sifterly
