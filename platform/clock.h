// The local clock and local calendar time of file timestamps.
#pragma once

#include <cstdint>

namespace sifterly {

// A local calendar date and time of day.
struct LocalStamp {
    int year = 0;  // full year, e.g. 2024
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};

namespace platform {

// Local calendar time of a moment in seconds since the epoch, in the
// process's time zone. A moment the C library cannot convert gives an
// all-zero stamp. Days seen before are answered from a per-thread cache,
// since a walk converts three timestamps for every file it inspects.
LocalStamp localStamp(std::int64_t secondsSinceEpoch);

// The local date and time now.
LocalStamp localNow();

} // namespace platform
} // namespace sifterly
