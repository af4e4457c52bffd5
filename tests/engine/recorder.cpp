/*
 * Defines the engine's callbacks addString, Error and Stop so that they feed one shared recorder,
 * and gives tests helpers to run a search and read back what arrived. A search calls addString for
 * a file, which copies the entry and the engine's current globals into a Report; Error and Stop
 * add messages and ends. Tests reset the recorder, set query or onReport, then search, because
 * both settings are read without the lock.
 */
#include "recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <utility>

namespace engine_test {

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// Call it from the test's own thread and between searches: the calling thread becomes the one
// onTestThread is compared with.
void Recorder::reset() {
    std::lock_guard lock(mutex_);
    query.clear();
    onReport = nullptr;
    testThread_ = std::this_thread::get_id();
    reports_.clear();
    errors_.clear();
    errorsOfCurrentFile_.clear();
    stops_ = 0;
    tiWasZeroAtStop_ = false;
}

std::vector<Report> Recorder::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<std::string> Recorder::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

int Recorder::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

bool Recorder::tiWasZeroAtStop() const {
    std::lock_guard lock(mutex_);
    return tiWasZeroAtStop_;
}

bool Recorder::waitForReports(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // Stops wake this wait too, but only the report count ends it: a search that finishes with 3
    // reports while 5 are awaited runs into the time-out.
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return reports_.size() >= count; });
}

void Recorder::record(std::string_view path, const sifterly::FILEFINDBUF3& entry) {
    Report report;
    report.path = std::string(path);
    report.name = std::string(entry.name);
    report.matchingLine = std::string(entry.matchingLine);
    // Reads one byte past the view, so the caller must pass a path with a readable byte there.
    report.pathNulTerminated = path.data()[path.size()] == '\0';
    report.size = entry.cbFile;
    report.attr = entry.attrFile;
    report.cdate = sifterly::currCDate;
    report.wdate = sifterly::currWDate;
    report.adate = sifterly::currADate;
    report.ctime = sifterly::currCTime;
    report.wtime = sifterly::currWTime;
    report.atime = sifterly::currATime;
    report.fat = sifterly::FAT;
    report.disk = sifterly::currDisk;
    report.searchRunning = sifterly::ti != 0;
    {
        std::lock_guard lock(mutex_);
        report.onTestThread = std::this_thread::get_id() == testThread_;
        errorsOfCurrentFile_.clear();
    }
    // Evaluated without the lock: Error() takes it.
    if (!query.empty())
        report.matched = sifterly::evaluateQuery(query.c_str());
    {
        std::lock_guard lock(mutex_);
        report.errors = std::move(errorsOfCurrentFile_);
        errorsOfCurrentFile_.clear();
        // Stored as a copy, since onReport still needs the report once the lock is gone.
        reports_.push_back(report);
    }
    changed_.notify_all();
    // Called unlocked, so the hook may use the recorder itself; a thread in waitForReports may
    // wake before it has finished.
    if (onReport)
        onReport(report);
}

void Recorder::recordError(const char* message) {
    std::lock_guard lock(mutex_);
    errors_.emplace_back(message);
    errorsOfCurrentFile_.emplace_back(message);
}

void Recorder::recordStop() {
    {
        std::lock_guard lock(mutex_);
        ++stops_;
        tiWasZeroAtStop_ = sifterly::ti == 0;
    }
    changed_.notify_all();
}

void setDriveMap(const std::string& map) {
    ASSERT_EQ(::setenv("SIFTERLY_DRIVES", map.c_str(), 1), 0);
}

// Does not reset the recorder: a second search without a reset would count 2 stops and fail the
// check.
std::vector<Report> runSearch(std::string_view templates, std::string_view drives) {
    EXPECT_TRUE(sifterly::scanAll(templates, drives));
    sifterly::waitScan();
    EXPECT_EQ(recorder().stops(), 1) << "search " << templates << " on " << drives;
    EXPECT_TRUE(recorder().tiWasZeroAtStop());
    EXPECT_EQ(sifterly::ti.load(), 0u);
    return recorder().reports();
}

std::vector<std::string> pathsOf(const std::vector<Report>& reports) {
    std::vector<std::string> paths;
    for (const Report& report : reports)
        paths.push_back(report.path);
    return paths;
}

} // namespace engine_test

namespace sifterly {

void addString(std::string_view path, const FILEFINDBUF3& entry) {
    engine_test::recorder().record(path, entry);
}

void Stop() { engine_test::recorder().recordStop(); }

void Error(const char* message) { engine_test::recorder().recordError(message); }

} // namespace sifterly
