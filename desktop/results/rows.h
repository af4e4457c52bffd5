// The entries of the results list, held compactly: 16 bytes per entry
// answered from an index (its place in the mapped index, which these rows
// keep alive), a FoundFile for any other. What an entry shows is read
// back when it is painted, sorted or summed. The places are kept in
// chunks of a fixed size, so that appending never copies the entries held
// (a copy would touch as much memory afresh, a page fault every 256
// entries), and copies are cheap enough to hand a snapshot to a sorting
// thread: full chunks are shared, the last one until either side changes
// it, the indexes and the owned paths shared.
#pragma once

#include "desktop/results/searchfeed.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

namespace sifterly {

class ResultRows {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void append(FoundBatch batch);
    void clear();
    // Keeps the entries whose flag is false, in their order.
    void removeFlagged(const std::vector<bool>& removed);

    // Whether an entry is read from an index, and which of them.
    const ResultRow& row(std::size_t at) const { return (*chunks_[at >> kChunkBits])[at & (kChunkRows - 1)]; }
    const IndexedFiles* sourceOf(const ResultRow& row) const { return sources_[row.source - 1].get(); }
    const IndexedFilesRef& sourceRef(const ResultRow& row) const { return sources_[row.source - 1]; }

    QByteArray path(std::size_t at) const;
    QByteArray name(std::size_t at) const;
    QByteArray folder(std::size_t at) const;
    std::int64_t size(std::size_t at) const;
    PackedStamp modified(std::size_t at) const;
    PackedStamp created(std::size_t at) const;
    bool examined(std::size_t at) const;
    QByteArray matchingLine(std::size_t at) const;
    // The entry as a whole, made when asked.
    FoundFile entry(std::size_t at) const;

    std::int64_t totalBytes() const { return totalBytes_; }
    // The largest size of an examined entry, 0 without one.
    std::int64_t largestSize() const { return largestSize_; }
    // Fills in an owned entry once examined.
    void setExamined(std::size_t at, std::int64_t size, PackedStamp modified, PackedStamp created);

private:
    const FoundFile& ownedFile(const ResultRow& row) const { return owned_[row.place.file]; }
    IndexedValues indexedValuesOf(const ResultRow& row) const;
    // The directory part of an indexed entry's path: root and directory.
    QByteArray indexedDir(const ResultRow& row) const;

    using Chunk = std::vector<ResultRow>;
    static constexpr unsigned kChunkBits = 16; // 1 MiB of places
    static constexpr std::size_t kChunkRows = std::size_t{1} << kChunkBits;
    // Appends places after the last, a new chunk at a time; the last
    // chunk is copied first while a snapshot shares it.
    void appendRows(const std::vector<ResultRow>& rows);

    std::vector<std::shared_ptr<Chunk>> chunks_; // all full but the last
    // The first chunk of the entries last cleared, its memory touched
    // already: a search typed again fills it without a fault per page.
    std::shared_ptr<Chunk> spare_;
    std::size_t size_ = 0;
    std::vector<FoundFile> owned_;
    std::vector<IndexedFilesRef> sources_;
    std::int64_t totalBytes_ = 0;
    std::int64_t largestSize_ = 0;
};

} // namespace sifterly
