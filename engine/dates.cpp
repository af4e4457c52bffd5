// The current-file record and the date and time codes it is kept in.
#include "engine/engine.h"

#include <algorithm>
#include <array>

namespace sifterly {
namespace {

constexpr int kCommonYear[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kLeapYear[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const int* monthTable(int yearsSince1900) {
    return yearsSince1900 % 4 == 0 ? kLeapYear : kCommonYear;
}

// Days in the months up to and including each month (index 0: none),
// looked up for every file three times.
constexpr std::array<int, 13> runningTotals(const int (&days)[13]) {
    std::array<int, 13> totals{};
    for (int m = 0, sum = 0; m < 13; ++m)
        totals[m] = sum += days[m];
    return totals;
}
constexpr std::array<int, 13> kCommonYearTotals = runningTotals(kCommonYear);
constexpr std::array<int, 13> kLeapYearTotals = runningTotals(kLeapYear);

Value dateCodeOf(const LocalStamp& stamp) { return codeDate(stamp.year - 1900, stamp.month, stamp.day); }
Value timeCodeOf(const LocalStamp& stamp) { return codeTime(stamp.hours, stamp.minutes, stamp.seconds); }

} // namespace

Value currSize = 0, currCDate = 0, currWDate = 0, currADate = 0, currCTime = 0, currWTime = 0, currATime = 0;
bool FAT = false;

Value codeDate(int yearsSince1900, int month, int day) {
    const Value y = yearsSince1900;
    const int lastMonthBefore = std::clamp(month, 1, 13) - 1;
    const Value daysBefore =
        (yearsSince1900 % 4 == 0 ? kLeapYearTotals : kCommonYearTotals)[static_cast<std::size_t>(lastMonthBefore)];
    // 365 days a year and a leap day for every year divisible by four since
    // 1900 (1900 included) before this one; rounding the leap days up, not
    // towards zero, keeps the days before 1900 consecutive too.
    const Value leapDaysBefore = y >= 0 ? (y + 3) / 4 : -(-y / 4);
    return 365 * y + leapDaysBefore + daysBefore + day;
}

Value codeTime(int hours, int minutes, int seconds) {
    return (static_cast<Value>(hours) * 64 + minutes) * 64 + seconds;
}

int monthLength(int yearsSince1900, int month) {
    return month >= 1 && month <= 12 ? monthTable(yearsSince1900)[month] : 0;
}

void SetVars(const FILEFINDBUF3& entry) {
    currSize = entry.cbFile;
    currCDate = dateCodeOf(entry.creation);
    currWDate = dateCodeOf(entry.lastWrite);
    currADate = dateCodeOf(entry.lastAccess);
    currCTime = timeCodeOf(entry.creation);
    currWTime = timeCodeOf(entry.lastWrite);
    currATime = timeCodeOf(entry.lastAccess);
}

Value getSize() { return currSize; }
Value getCDate() { return currCDate; }
Value getWDate() { return currWDate; }
Value getADate() { return currADate; }
Value getCTime() { return currCTime; }
Value getWTime() { return currWTime; }
Value getATime() { return currATime; }

Value getToday() { return dateCodeOf(platform::localNow()); }
Value getTime() { return timeCodeOf(platform::localNow()); }

} // namespace sifterly
