// The local clock and local calendar time of file timestamps.
#pragma once

#include <cstdint>

namespace sifterly {

// A local calendar date and time of day.
struct LocalStamp {
    int year = 0;  // full year, e.g. 2024; 1..9999 from the functions below
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    bool operator==(const LocalStamp&) const = default;
};

namespace platform {

// The first and the last moment a stamp holds: the calendar of four-digit
// years, which every date a query can write lies in.
inline constexpr LocalStamp kEarliestStamp{1, 1, 1, 0, 0, 0};
inline constexpr LocalStamp kLatestStamp{9999, 12, 31, 23, 59, 59};

// Local calendar time of a moment in seconds since the epoch, in the
// process's time zone. A moment before kEarliestStamp or after
// kLatestStamp (a bogus file time of year 2,147,483,647, say, which the C
// library may not even convert) gives that limit, so it still sorts before
// or after every other date. Days seen before are answered from a
// per-thread cache, since a walk converts three timestamps for every file
// it inspects.
LocalStamp localStamp(std::int64_t secondsSinceEpoch);

// The local date and time now.
LocalStamp localNow();

} // namespace platform
} // namespace sifterly
