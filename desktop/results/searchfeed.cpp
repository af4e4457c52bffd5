#include "desktop/results/searchfeed.h"

#include "engine/engine.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace sifterly {
namespace {
// Error texts are kept to this many bytes, as the error box shows them.
constexpr std::size_t kErrorTextLimit = 63;
constexpr const char* kOutOfMemory = "Out of memory: the search ended early";
// Rows from an index handed over at once: a few hundred microseconds of a
// search, a fraction of the window's tick.
constexpr std::size_t kHandOverRows = 4096;

bool feedQueryHolds() { return SearchFeed::instance().queryHolds(); }
void feedWalkingInstead(char drive, const std::string& why, WalkReason reason) {
    SearchFeed::instance().walkingInstead(drive, why, reason);
}

QByteArray bytesOf(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }
} // namespace

std::vector<DriveSource> driveSources(std::string_view drives) {
    std::vector<DriveSource> sources;
    for (const char drive : drives)
        sources.push_back({drive, indexState(drive)});
    return sources;
}

SearchFeed& SearchFeed::instance() {
    static SearchFeed feed;
    return feed;
}

// The error text has its room from the start: out of memory, keeping it
// must not need more.
SearchFeed::SearchFeed() : starter_(&scanAll) { error_.reserve(kErrorTextLimit); }

SearchFeed::~SearchFeed() { waitReadied(); }

void SearchFeed::waitReadied() {
    if (readying_.joinable())
        readying_.join();
}

void SearchFeed::readyIndexes(const std::string& drives) {
    if (drives.empty() || !readied_)
        return;
    waitReadied();
    readied_ = false;
    try {
        readying_ = std::thread([this, drives] {
            for (const char drive : drives)
                readyIndex(drive);
            readied_ = true;
        });
    } catch (const std::system_error&) {
        readied_ = true; // the first search readies them itself
    }
}

bool SearchFeed::start(const std::string& templates, const std::string& drives, std::string query,
                       Notice finished, Notice failed) {
    {
        std::lock_guard lock(mutex_);
        ready_.clear();
        error_.clear();
        walked_.clear();
    }
    pending_ = {}; // no search runs: the scanning thread that filled it has ended
    failed_ = false;
    query_ = prepareQuery(query.c_str());
    searchIndex = {.use = true, .query = filtering_ ? nullptr : &query_, .walkingInstead = &feedWalkingInstead};
    ++current_;
    finished_ = [notice = std::move(finished), search = current_] { notice(search); };
    failedNotice_ = [notice = std::move(failed), search = current_] { notice(search); };
    return starter_(templates, drives);
}

std::optional<std::string> SearchFeed::filterContents(const ContentsSearch& contents) {
    filtering_ = false;
    if (contents.text.empty()) {
        clearContentsFilter();
        return std::nullopt;
    }
    if (std::optional<std::string> bad =
            setContentsFilter(contents.text, {contents.regex, !contents.matchCase}, &feedQueryHolds)) {
        clearContentsFilter(); // the engine kept the previous filter
        return bad;
    }
    filtering_ = true;
    return std::nullopt;
}

void SearchFeed::end() { endScan(); }

bool SearchFeed::running() const { return ti != 0; }

char SearchFeed::currentDrive() const { return currDisk.load(); }

void FoundBatch::add(FoundFile file) {
    bytes += file.size;
    if (file.examined)
        largest = std::max(largest, file.size);
    rows.push_back({ResultRow::kOwned, {0, static_cast<std::uint32_t>(owned.size()), 0}});
    owned.push_back(std::move(file));
}

void FoundBatch::addIndexed(std::uint32_t source, IndexPlace place, std::int64_t size) {
    rows.push_back({source, place});
    bytes += size;
    largest = std::max(largest, size);
}

void FoundBatch::append(FoundBatch&& later) {
    const auto sourceBase = static_cast<std::uint32_t>(sources.size());
    const auto ownedBase = static_cast<std::uint32_t>(owned.size());
    for (ResultRow& row : later.rows) {
        if (row.source == ResultRow::kOwned)
            row.place.file += ownedBase;
        else
            row.source += sourceBase;
    }
    rows.insert(rows.end(), later.rows.begin(), later.rows.end());
    std::move(later.owned.begin(), later.owned.end(), std::back_inserter(owned));
    std::move(later.sources.begin(), later.sources.end(), std::back_inserter(sources));
    bytes += later.bytes;
    largest = std::max(largest, later.largest);
    later = {};
}

// A walk hands its rows over one by one: they join the last hand-over
// until it is as large as one from an index.
void SearchFeed::handOver() {
    if (pending_.empty())
        return;
    std::lock_guard lock(mutex_);
    if (!ready_.empty() && ready_.back().size() + pending_.size() <= kHandOverRows)
        ready_.back().append(std::move(pending_));
    else
        ready_.push_back(std::exchange(pending_, {}));
}

void SearchFeed::handOverLast() noexcept {
    try {
        handOver();
    } catch (const std::bad_alloc&) {
        pending_ = {};
    }
}

std::vector<FoundBatch> SearchFeed::takeBatches(std::size_t most) {
    std::vector<FoundBatch> taken;
    std::size_t rows = 0;
    std::lock_guard lock(mutex_);
    while (!ready_.empty() && (taken.empty() || rows + ready_.front().size() <= most)) {
        rows += ready_.front().size();
        taken.push_back(std::move(ready_.front()));
        ready_.pop_front();
    }
    return taken;
}

bool SearchFeed::holdsRows() const {
    std::lock_guard lock(mutex_);
    return !ready_.empty();
}

std::string SearchFeed::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::vector<WalkedDrive> SearchFeed::walkedDrives() const {
    std::lock_guard lock(mutex_);
    return walked_;
}

// Without memory for the note the line in the window says less; the
// search goes on.
void SearchFeed::walkingInstead(char drive, const std::string& why, WalkReason reason) {
    try {
        std::lock_guard lock(mutex_);
        walked_.push_back({drive, reason, why});
    } catch (const std::bad_alloc&) {
    }
}

// After a query error no further file is evaluated or listed.
bool SearchFeed::queryHolds() { return !failed_ && evaluateQuery(query_); }

// A file that finds no memory to be kept in fails the search like a query
// error.
// A file answered from an index is kept as its place there.
void SearchFeed::add(std::string_view path, std::int64_t size, const LocalStamp& modified, const LocalStamp& created,
                     std::string_view matchingLine, const IndexHit* hit) {
    if (filtering_ ? failed_.load() : !queryHolds())
        return;
    try {
        if (hit != nullptr) {
            if (pending_.sources.empty() || pending_.sources.back() != hit->files)
                pending_.sources.push_back(hit->files);
            pending_.addIndexed(static_cast<std::uint32_t>(pending_.sources.size()), hit->place, size);
            if (pending_.size() >= kHandOverRows)
                handOver();
            return;
        }
        FoundFile found{bytesOf(path), size, packStamp(modified), packStamp(created)};
        found.matchingLine = bytesOf(matchingLine);
        pending_.add(std::move(found));
        handOver(); // a walk finds rows slowly: each is shown at once
    } catch (const std::bad_alloc&) {
        failForMemory();
    }
}

// Should the notice itself find no memory, the window learns nothing more
// of this search; Stop! still ends it.
void SearchFeed::failForMemory() noexcept {
    try {
        fail(kOutOfMemory);
    } catch (const std::bad_alloc&) {
    }
}

void SearchFeed::fail(const char* message) {
    handOverLast();
    {
        std::lock_guard lock(mutex_);
        std::size_t length = std::min(std::strlen(message), kErrorTextLimit);
        while (length > 0 && (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80)
            --length; // never inside a UTF-8 character
        error_.assign(message, length);
    }
    failed_ = true;
    failedNotice_();
}

void SearchFeed::finish() {
    if (scanFailure() == ScanFailure::OutOfMemory && !failed_) {
        failForMemory();
        return;
    }
    handOverLast();
    try {
        finished_();
    } catch (const std::bad_alloc&) {
    }
}

// The engine's callbacks, on the scanning thread.
void addString(std::string_view path, const FILEFINDBUF3& entry) {
    SearchFeed::instance().add(path, currSize, entry.lastWrite, entry.creation, entry.matchingLine, entry.indexHit);
}
void Stop() { SearchFeed::instance().finish(); }
void Error(const char* message) { SearchFeed::instance().fail(message); }

} // namespace sifterly
