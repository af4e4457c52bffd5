#include "platform/clock.h"

#include <array>
#include <ctime>
#include <memory>

namespace sifterly::platform {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// One local day whose UTC offset does not change: any moment in
// [start, end) has the date below and lies (moment - start) seconds after
// local midnight.
struct LocalDay {
    std::int64_t start = 0;
    std::int64_t end = 0; // empty until filled
    LocalStamp date;
};

constexpr std::size_t kCachedDays = 8192; // more than twenty years of distinct days
using DayCache = std::array<LocalDay, kCachedDays>;

DayCache& dayCache() {
    thread_local std::unique_ptr<DayCache> cache = std::make_unique<DayCache>();
    return *cache;
}

bool toLocalTm(std::int64_t moment, std::tm& tm) {
    const std::time_t t = static_cast<std::time_t>(moment);
    return localtime_r(&t, &tm) != nullptr;
}

LocalStamp stampOf(const std::tm& tm) {
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The stamp of a converted moment, or the limit it lies beyond. The year
// is checked before stampOf adds 1900, which could overflow an int.
const LocalStamp* limitBeyond(const std::tm& tm) {
    const std::int64_t year = std::int64_t{tm.tm_year} + 1900;
    if (year < kEarliestStamp.year)
        return &kEarliestStamp;
    if (year > kLatestStamp.year)
        return &kLatestStamp;
    return nullptr;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Keeps the day of `tm` only when it runs from 00:00:00 to 23:59:59 at one
// UTC offset, so that the cached arithmetic is exact (no daylight-saving
// switch or leap second within it).
void remember(LocalDay& slot, std::int64_t moment, const std::tm& tm) {
    const std::int64_t start = moment - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    const std::int64_t end = start + kSecondsPerDay;
    std::tm first{}, last{};
    if (!toLocalTm(start, first) || !toLocalTm(end - 1, last))
        return;
    const bool steady = first.tm_gmtoff == tm.tm_gmtoff && last.tm_gmtoff == tm.tm_gmtoff &&
                        first.tm_hour == 0 && first.tm_min == 0 && first.tm_sec == 0 &&
                        last.tm_hour == 23 && last.tm_min == 59 && last.tm_sec == 59 &&
                        last.tm_mday == tm.tm_mday;
    if (steady)
        slot = {start, end, stampOf(tm)};
}

} // namespace

LocalStamp localStamp(std::int64_t moment) {
    LocalDay& slot = dayCache()[static_cast<std::uint64_t>(floorDiv(moment, kSecondsPerDay)) % kCachedDays];
    if (moment >= slot.start && moment < slot.end) {
        const auto intoDay = static_cast<int>(moment - slot.start);
        LocalStamp stamp = slot.date;
        stamp.hours = intoDay / 3600;
        stamp.minutes = intoDay / 60 % 60;
        stamp.seconds = intoDay % 60;
        return stamp;
    }
    std::tm tm{};
    if (!toLocalTm(moment, tm)) // only a year that overflows the C library's int
        return moment < 0 ? kEarliestStamp : kLatestStamp;
    if (const LocalStamp* limit = limitBeyond(tm))
        return *limit; // never cached, so a cache hit is always in range
    remember(slot, moment, tm);
    return stampOf(tm);
}

LocalStamp localNow() { return localStamp(static_cast<std::int64_t>(std::time(nullptr))); }

} // namespace sifterly::platform
