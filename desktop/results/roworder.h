// Sorting the results' entries by one column, on any thread: sizes as
// numbers, dates in time order, names and folders in the locale's
// collation (numbers in them by value), ties in walk order. Names and
// folders of an index are ranked once per index (CollationRanks), so that
// sorting a million of its entries sorts numbers only, by radix.
#pragma once

#include "desktop/results/rows.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sifterly {

// The collation order of an index's names (by file) and folders (by
// directory), worked out once per index content and kept for the two
// indexes used last, whichever mapping of them a search has: searching
// again, or after a new search of the same index, finds them made. An
// index can be ranked ahead, on a thread of its own, while nothing waits.
class CollationRanks {
public:
    using Ranks = std::shared_ptr<const std::vector<std::uint32_t>>;
    CollationRanks();
    ~CollationRanks();
    // Ranks `files` ahead (names, then folders) unless that is done or under way.
    void prepare(const IndexedFilesRef& files);
    // The ranks of `files` for the name column (byName) or the folder
    // column: made now, or awaited when they are being made ahead.
    Ranks of(const IndexedFilesRef& files, bool byName);

private:
    struct Kept {
        Ranks ranks[2];        // folders, names
        bool busy[2] = {};     // being made
        std::uint64_t used = 0;
    };
    Kept& keptFor(std::uint64_t identity);
    void prepareAhead();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Kept> kept_; // by indexedIdentity
    std::uint64_t uses_ = 0;
    std::vector<IndexedFilesRef> ahead_; // to be ranked ahead
    std::atomic<bool> quitting_{false};
    std::thread thread_;
};

// The room a sort works in: keys by row, and as much again to sort them.
// One who sorts often keeps it between sorts, as memory this size costs
// more to touch afresh than the sort itself takes.
struct SortRoom {
    struct Keyed {
        std::uint64_t key;
        std::uint32_t row;
    };
    std::vector<Keyed> keyed;
    std::vector<Keyed> spare;
    std::vector<std::uint64_t> texts; // a Name or Folder sort's collation ranks
    // Orders no longer shown, filled again rather than made afresh.
    std::vector<std::vector<std::uint32_t>> orders;
    std::vector<std::uint32_t> takeOrder();
};

// The entries' rows in the order of `column` (a ResultsModel column),
// ascending or descending, ties in walk order either way. Without ranks
// the names or folders of these entries alone are ranked, which suits a
// few of them. Gives up, with an empty order, once `superseded` is set.
std::vector<std::uint32_t> sortedRows(const ResultRows& rows, int column, bool descending, CollationRanks* ranks,
                                      const std::atomic<bool>& superseded, SortRoom& room);

} // namespace sifterly
