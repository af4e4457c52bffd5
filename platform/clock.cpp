#include "platform/clock.h"

#include <array>
#include <atomic>
#include <ctime>

namespace sifterly::platform {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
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

// Days are counted from 1 March of the year 0 here, so that every day of
// the calendar is a small positive number and the leap day comes last in
// its year.
constexpr std::int64_t kDaysBefore1970 = 719468;

// The proleptic Gregorian date of such a day, by 400-year eras of 146,097
// days.
LocalStamp dateOfDay(std::int64_t sinceYear0) {
    const std::int64_t era = sinceYear0 / 146097;
    const std::int64_t dayOfEra = sinceYear0 - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1), 0, 0, 0};
}

bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

void advanceOneDay(LocalStamp& stamp) {
    static constexpr int kMonthLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int length = kMonthLengths[stamp.month - 1] + (stamp.month == 2 && isLeapYear(stamp.year) ? 1 : 0);
    if (stamp.day < length) {
        ++stamp.day;
    } else if (stamp.month < 12) {
        stamp.day = 1;
        ++stamp.month;
    } else {
        stamp = {stamp.year + 1, 1, 1, 0, 0, 0};
    }
}

// UTC days whose local time is the UTC time moved by one fixed offset, so
// that converting a moment in them is arithmetic. Shared by every thread:
// a walk converts three timestamps for every file it inspects, on several
// threads, and the C library's conversion takes a process-wide lock.
//
// A slot is one word, so no lock is needed: it either names the day asked
// for or does not. The word holds, from the top: a bit set in every filled
// slot, the day's high bits (its slot number gives the low ones), the
// local time of day at the day's first second, and the local date then.
constexpr int kSlotBits = 13; // more than twenty years of distinct days
constexpr int kTagBits = 9;   // with the slot bits, days up to beyond the year 11000
constexpr std::int64_t kCachedDayEnd = std::int64_t{1} << (kSlotBits + kTagBits);
constexpr int kTagShift = 64 - 1 - kTagBits;
constexpr int kStartShift = 23; // below it: year (14 bits), month (4), day (5)

std::array<std::atomic<std::uint64_t>, std::size_t{1} << kSlotBits> cachedDays;

bool cacheable(std::int64_t sinceYear0) { return sinceYear0 >= 0 && sinceYear0 < kCachedDayEnd; }

std::uint64_t tagOf(std::int64_t sinceYear0) {
    return std::uint64_t{1} << kTagBits | static_cast<std::uint64_t>(sinceYear0 >> kSlotBits);
}

std::atomic<std::uint64_t>& slotOf(std::int64_t sinceYear0) {
    return cachedDays[static_cast<std::size_t>(sinceYear0) & (cachedDays.size() - 1)];
}

// The word for a UTC day at a UTC offset, whose first second, local time,
// lies within the calendar.
std::uint64_t dayWord(std::int64_t sinceYear0, std::int64_t offset) {
    const std::int64_t localStart = sinceYear0 * kSecondsPerDay + offset; // its first second, local time
    const std::int64_t localDay = floorDiv(localStart, kSecondsPerDay);
    const LocalStamp date = dateOfDay(localDay);
    return tagOf(sinceYear0) << kTagShift | static_cast<std::uint64_t>(localStart - localDay * kSecondsPerDay) << kStartShift |
           static_cast<std::uint64_t>(date.year) << 9 | static_cast<std::uint64_t>(date.month) << 5 |
           static_cast<std::uint64_t>(date.day);
}

// The local date of a slot's word: that of the day's first second.
LocalStamp dateOfWord(std::uint64_t word) {
    return {static_cast<int>(word >> 9 & 0x3FFF), static_cast<int>(word >> 5 & 15), static_cast<int>(word & 31), 0, 0, 0};
}

// Seconds since the local midnight of the word's date at `intoDay` seconds
// into its UTC day: less than two days.
std::uint32_t localSecondsOfWord(std::uint64_t word, std::int64_t intoDay) {
    return static_cast<std::uint32_t>(intoDay + static_cast<std::int64_t>(word >> kStartShift & 0x1FFFF));
}

// A stamp holding only the time of day, from seconds since midnight.
LocalStamp timeOfDay(std::uint32_t seconds) {
    return {0, 0, 0, static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60)};
}

// The local reading of `intoDay` seconds into the day of a slot's word.
LocalStamp readWord(std::uint64_t word, std::int64_t intoDay) {
    LocalStamp date = dateOfWord(word);
    std::uint32_t local = localSecondsOfWord(word, intoDay);
    if (local >= kSecondsPerDay) {
        local -= kSecondsPerDay;
        advanceOneDay(date);
    }
    LocalStamp stamp = timeOfDay(local);
    stamp.year = date.year;
    stamp.month = date.month;
    stamp.day = date.day;
    return stamp;
}

// The C library's reading of a moment, when it lies within the calendar.
bool readWithinCalendar(std::int64_t moment, std::tm& tm) { return toLocalTm(moment, tm) && limitBeyond(tm) == nullptr; }

// The word of a day whose first and last second read at one UTC offset,
// as the word reads them, cached; or 0 when the day has a daylight-saving
// switch or leap second within it, or lies beyond the calendar. Two
// readings by the C library, for all the moments of the day.
std::uint64_t rememberDay(std::int64_t sinceYear0) {
    const std::int64_t start = (sinceYear0 - kDaysBefore1970) * kSecondsPerDay;
    std::tm first{}, last{};
    if (!readWithinCalendar(start, first) || !readWithinCalendar(start + kSecondsPerDay - 1, last) ||
        first.tm_gmtoff != last.tm_gmtoff)
        return 0;
    const std::uint64_t word = dayWord(sinceYear0, first.tm_gmtoff);
    if (stampOf(first) != readWord(word, 0) || stampOf(last) != readWord(word, kSecondsPerDay - 1))
        return 0;
    slotOf(sinceYear0).store(word, std::memory_order_relaxed);
    return word;
}

// The UTC day of a moment, counted from 1 March of the year 0, and the
// seconds into it, with no product that could overflow.
std::int64_t dayOf(std::int64_t moment, std::int64_t& intoDay) {
    const std::int64_t rest = moment % kSecondsPerDay;
    intoDay = rest < 0 ? rest + kSecondsPerDay : rest;
    return floorDiv(moment, kSecondsPerDay) + kDaysBefore1970;
}

// The word of a day in the cache, or 0.
std::uint64_t cachedWord(std::int64_t sinceYear0) {
    const std::uint64_t word = slotOf(sinceYear0).load(std::memory_order_relaxed);
    return word >> kTagShift == tagOf(sinceYear0) ? word : 0;
}

} // namespace

LocalStamp localStamp(std::int64_t moment) {
    std::int64_t intoDay = 0;
    if (const std::int64_t sinceYear0 = dayOf(moment, intoDay); cacheable(sinceYear0)) {
        std::uint64_t word = cachedWord(sinceYear0);
        if (word == 0)
            word = rememberDay(sinceYear0);
        if (word != 0)
            return readWord(word, intoDay);
    }
    std::tm tm{};
    if (!toLocalTm(moment, tm)) // only a year that overflows the C library's int
        return moment < 0 ? kEarliestStamp : kLatestStamp;
    if (const LocalStamp* limit = limitBeyond(tm))
        return *limit;
    return stampOf(tm);
}

PackedStamp packedLocalStamp(std::int64_t moment) {
    std::int64_t intoDay = 0;
    if (const std::int64_t sinceYear0 = dayOf(moment, intoDay); cacheable(sinceYear0))
        if (const std::uint64_t word = cachedWord(sinceYear0)) {
            const std::uint32_t local = localSecondsOfWord(word, intoDay);
            if (local < kSecondsPerDay) // else the next local day, which the full reading works out
                return packStamp(dateOfWord(word)) | packStamp(timeOfDay(local));
        }
    return packStamp(localStamp(moment));
}

LocalStamp localNow() { return localStamp(static_cast<std::int64_t>(std::time(nullptr))); }

} // namespace sifterly::platform
