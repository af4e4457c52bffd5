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

// A stamp packed into one number whose order is time order; 0 stands for
// none (no stamp has year 0). Results are kept and handed between threads
// so: small, compared directly, unpacked only when needed.
using PackedStamp = std::int64_t;

inline PackedStamp packStamp(const LocalStamp& stamp) {
    return PackedStamp{stamp.year} << 26 | PackedStamp{stamp.month} << 22 | PackedStamp{stamp.day} << 17 |
           PackedStamp{stamp.hours} << 12 | PackedStamp{stamp.minutes} << 6 | PackedStamp{stamp.seconds};
}

inline LocalStamp unpackStamp(PackedStamp stamp) {
    return {static_cast<int>(stamp >> 26),      static_cast<int>(stamp >> 22 & 15), static_cast<int>(stamp >> 17 & 31),
            static_cast<int>(stamp >> 12 & 31), static_cast<int>(stamp >> 6 & 63),  static_cast<int>(stamp & 63)};
}

namespace platform {

// The first and the last moment a stamp holds: the calendar of four-digit
// years, which every date a query can write lies in.
inline constexpr LocalStamp kEarliestStamp{1, 1, 1, 0, 0, 0};
inline constexpr LocalStamp kLatestStamp{9999, 12, 31, 23, 59, 59};

// Local calendar time of a moment in seconds since the epoch, in the
// process's time zone. A moment before kEarliestStamp or after
// kLatestStamp (a bogus file time of year 2,147,483,647, say, which the C
// library may not even convert) gives that limit, so it still sorts before
// or after every other date. A day seen before at one steady UTC offset
// is converted by arithmetic from a cache all threads share, since a walk
// converts three timestamps for every file it inspects. The time zone is
// read as it stands at the first conversion of each day.
LocalStamp localStamp(std::int64_t secondsSinceEpoch);

// packStamp(localStamp(moment)), reading a cached day straight into its
// packed form.
PackedStamp packedLocalStamp(std::int64_t secondsSinceEpoch);

// The local date and time now.
LocalStamp localNow();

} // namespace platform
} // namespace sifterly
