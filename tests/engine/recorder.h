// What the engine's three callbacks saw during a test: every reported file
// with the record as it was loaded for it, every error message and every
// end of a search. The callbacks run on the scanning thread, so everything
// here is guarded by one mutex.
#pragma once

#include "engine/engine.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace engine_test {

struct Report {
    std::string path;
    std::string name;
    std::string matchingLine;
    bool pathNulTerminated = false;
    std::int64_t size = 0;
    unsigned attr = 0;
    sifterly::Value cdate = 0, wdate = 0, adate = 0, ctime = 0, wtime = 0, atime = 0;
    bool fat = false;
    char disk = 0;
    bool searchRunning = false; // ti was non-zero during the callback
    bool onTestThread = false;
    bool matched = false;       // result of Recorder::query, when one is set
    std::vector<std::string> errors; // messages raised while evaluating it
};

class Recorder {
public:
    // Forgets everything seen so far and the settings below.
    void reset();

    // Evaluated for every reported file when not empty.
    std::string query;
    // Runs inside addString after the report is stored.
    std::function<void(const Report&)> onReport;

    std::vector<Report> reports() const;
    std::vector<std::string> errors() const;
    int stops() const;
    bool tiWasZeroAtStop() const;
    // Waits until at least `count` files were reported; false after a
    // generous time-out, so that a broken engine fails instead of hanging.
    bool waitForReports(std::size_t count) const;

    // Called by the callbacks.
    void record(std::string_view path, const sifterly::FILEFINDBUF3& entry);
    void recordError(const char* message);
    void recordStop();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::thread::id testThread_;
    std::vector<Report> reports_;
    std::vector<std::string> errors_;
    std::vector<std::string> errorsOfCurrentFile_;
    int stops_ = 0;
    bool tiWasZeroAtStop_ = false;
};

Recorder& recorder();

// Points drive letters at directories for the next search.
void setDriveMap(const std::string& map);
// Starts a search, waits for its end and returns what it reported.
std::vector<Report> runSearch(std::string_view templates, std::string_view drives);
// Paths of the reports, in report order.
std::vector<std::string> pathsOf(const std::vector<Report>& reports);

} // namespace engine_test
