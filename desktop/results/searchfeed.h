// Carries one search's results from the scanning thread to the window
// thread. The scanning thread never waits for the window thread: matches
// collect in a batch that the window thread takes, in order, whenever it
// likes; so ending a search can never deadlock against a hand-over.
#pragma once

#include "engine/engine.h"
#include "platform/clock.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sifterly {

struct FoundFile {
    QByteArray path; // the exact bytes of the path
    std::int64_t size = 0;
    PackedStamp modified = 0;
    PackedStamp created = 0;
    bool examined = true; // false for an entry of a list file not yet looked at
    // The line of the file's first match, as the file's bytes (at most 1024
    // of them, around the match); empty without a contents filter.
    QByteArray matchingLine{};
};

// One entry of the results in 16 bytes: a file answered from an index is
// its place there, read back from the mapped index when shown or sorted;
// any other entry is the number of a FoundFile that keeps its own bytes.
struct ResultRow {
    static constexpr std::uint32_t kOwned = 0;
    std::uint32_t source = kOwned; // the number of its index + 1, or kOwned
    IndexPlace place{};            // place.file numbers the FoundFile of an owned entry
};

// Entries in the order found, as the scanning thread hands them over.
struct FoundBatch {
    std::vector<ResultRow> rows;
    std::vector<FoundFile> owned;
    std::vector<IndexedFilesRef> sources; // what rows' sources number from 1
    std::int64_t bytes = 0;               // the entries' sizes summed
    std::int64_t largest = 0;             // the largest size of an examined entry

    bool empty() const { return rows.empty(); }
    std::size_t size() const { return rows.size(); }
    void add(FoundFile file);
    void addIndexed(std::uint32_t source, IndexPlace place, std::int64_t size);
    // Takes the rows of a later batch after its own.
    void append(FoundBatch&& later);
};

// What the files of a search must hold: the Containing field and its two
// boxes. An empty text is no filter.
struct ContentsSearch {
    std::string text;
    bool matchCase = false;
    bool regex = false;
};

// A drive a search walked because its index could not answer it.
struct WalkedDrive {
    char drive = '\0';
    WalkReason reason = WalkReason::NoUsableIndex;
    std::string why;
};

// What a drive of the next search would be answered from.
struct DriveSource {
    char drive = '\0';
    IndexState index;
};
// Each drive's index as it stands, judged cheaply enough for every keystroke.
std::vector<DriveSource> driveSources(std::string_view drives);

class SearchFeed {
public:
    SearchFeed();
    ~SearchFeed();
    SearchFeed(const SearchFeed&) = delete;
    SearchFeed& operator=(const SearchFeed&) = delete;

    // A search's end or query error, announced on the scanning thread with
    // the search's number; it must only post work to the window thread,
    // which asks isCurrent() before acting on it.
    using Notice = std::function<void(std::uint64_t search)>;

    // Window thread: starts a search with this query text, announcing its
    // end and its query errors through the two notices. Each drive with a
    // usable index is answered from it, the others are walked.
    // False when the scanning thread could not be started.
    bool start(const std::string& templates, const std::string& drives, std::string query, Notice finished,
               Notice failed);
    // Window thread, between searches: what the files of the searches
    // started from now on must hold. The pattern library's message for a
    // bad pattern (no filter is set then), else nothing.
    std::optional<std::string> filterContents(const ContentsSearch& contents);
    // Window thread: maps and checks the indexes of these drives on a
    // thread of its own, so that the first search typed finds them ready;
    // nothing while the last such thread still runs.
    void readyIndexes(const std::string& drives);
    // Window thread: waits for that thread to end; before the window goes,
    // as what it reads ends with the program.
    void waitReadied();
    // Window thread: ends the running search; no match is added afterwards.
    void end();
    bool running() const;
    // The drive letter being walked, as given; for the progress line.
    char currentDrive() const;
    // Window thread: whether a notice of search `search` concerns the
    // latest search started. A notice queued just before its search was
    // stopped would otherwise end or fail the next one.
    bool isCurrent(std::uint64_t search) const { return search == current_; }
    // Window thread: the matches found since the last call, in order, as
    // the hand-overs that brought them: whole ones, at least one, together
    // no more than `most` rows; the rest stay for the next call.
    std::vector<FoundBatch> takeBatches(std::size_t most = std::numeric_limits<std::size_t>::max());
    // Whether matches wait to be taken.
    bool holdsRows() const;
    // The first query error of the search, empty while there is none.
    std::string error() const;
    // The drives the search walked instead of answering from their indexes.
    std::vector<WalkedDrive> walkedDrives() const;

    // Scanning thread, from the engine's callbacks. With a contents filter
    // the engine asks queryHolds() before it reads a file and offers only
    // files that passed both; without one, add() evaluates the query.
    bool queryHolds();
    void add(std::string_view path, std::int64_t size, const LocalStamp& modified, const LocalStamp& created,
             std::string_view matchingLine, const IndexHit* hit = nullptr);
    void fail(const char* message);
    void walkingInstead(char drive, const std::string& why, WalkReason reason);
    // The end of the search, or its failure when it ran out of memory.
    void finish();

    static SearchFeed& instance();

    // What starts the engine's scanning thread; tests put one that fails.
    using Starter = bool (*)(std::string_view templates, std::string_view drives);
    void setStarter(Starter starter) { starter_ = starter; }

private:
    void failForMemory() noexcept;
    // Moves the rows gathered on the scanning thread to where takeBatches
    // finds them.
    void handOver();
    // The same at the end of a search, when a failure to find memory for
    // the move may only cost the rows.
    void handOverLast() noexcept;

    Starter starter_;
    mutable std::mutex mutex_;
    // Hand-overs in order, each kept whole so that its totals stay exact
    // when the window takes some of them: moving one in never copies the
    // rows before it.
    std::deque<FoundBatch> ready_;
    // The scanning thread's rows not yet handed over: rows from an index
    // come far faster than a lock per row is worth.
    FoundBatch pending_;
    std::string error_;
    std::vector<WalkedDrive> walked_;
    PreparedQuery query_;
    std::atomic<bool> failed_{false};
    bool filtering_ = false; // set between searches, read by the scanning thread it starts
    std::uint64_t current_ = 0; // the latest search's number: searches are counted from 1
    std::function<void()> finished_;
    std::function<void()> failedNotice_;
    std::thread readying_;
    std::atomic<bool> readied_{true}; // readying_ has done its work
};

} // namespace sifterly
