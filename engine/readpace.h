// Whether a walk's directory reads wait on the disk.
//
// While reads come from memory, one reader per walker keeps the cores
// busy and more would only take turns on them. When most recent reads
// take long for the entries they hold, as they do from a cold cache, the
// readers spend their time waiting, and helpers join them so that more
// reads are in flight than there are walkers; they step back once reads
// are quick again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

namespace sifterly {

// While set, every read counts as slow: for tests of the helpers.
inline std::atomic<bool> everyReadSlow{false};

class ReadPace {
public:
    // Notes one directory read of `entries` entries. True when this read
    // made the pace slow.
    bool note(std::chrono::steady_clock::duration took, std::size_t entries);
    // Helpers that joined go on reading while this holds: until quick
    // reads have made up for the slow ones.
    bool stillSlow() const;
    // Helper: waits while reads are quick. False once the walk has ended.
    bool awaitSlow();
    void end();

private:
    // Up with each slow read, down with each quick one, within 0 and a
    // small cap; below 0 once the walk has ended.
    std::atomic<int> score_{0};
};

} // namespace sifterly
