// Date and time codes and the loading of the current-file record.
#include "recorder.h"
#include "support/forked_child.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <vector>

namespace sifterly {
void PrintTo(const LocalStamp& s, std::ostream* out) {
    *out << s.year << "-" << s.month << "-" << s.day << " " << s.hours << ":" << s.minutes << ":" << s.seconds;
}
} // namespace sifterly

namespace {

using sifterly::LocalStamp;
using sifterly::codeDate;
using sifterly::codeTime;
using sifterly::monthLength;
using sifterly::Value;

TEST(DateCode, KnownDays) {
    struct Case {
        int year, month, day;
        Value code;
    };
    const Case cases[] = {
        {0, 1, 1, 1},        {80, 1, 1, 29221},   {80, 12, 31, 29586}, {81, 1, 1, 29587},
        {95, 1, 1, 34700},   {99, 12, 31, 36525}, {100, 1, 1, 36526},  {107, 6, 15, 39248},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codeDate(c.year, c.month, c.day), c.code)
            << c.year + 1900 << "-" << c.month << "-" << c.day;
}

TEST(DateCode, LeapDayLiesBetweenFebruaryAndMarchOnlyInLeapYears) {
    EXPECT_EQ(codeDate(84, 3, 1) - codeDate(84, 2, 28), 2);
    EXPECT_EQ(codeDate(85, 3, 1) - codeDate(85, 2, 28), 1);
}

// Consecutive calendar days have consecutive codes, and monthLength agrees
// with the tables codeDate uses, over four centuries: before 1900 too, which
// four-digit years and old file dates reach.
TEST(DateCode, ConsecutiveDaysHaveConsecutiveCodes) {
    Value expected = codeDate(-200, 1, 1);
    for (int year = -200; year < 200; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= monthLength(year, month); ++day) {
                ASSERT_EQ(codeDate(year, month, day), expected)
                    << year + 1900 << "-" << month << "-" << day;
                ++expected;
            }
}

TEST(DateCode, MonthLengths) {
    EXPECT_EQ(monthLength(84, 2), 29);
    EXPECT_EQ(monthLength(85, 2), 28);
    EXPECT_EQ(monthLength(0, 2), 29); // every fourth year counts, 1900 too
    EXPECT_EQ(monthLength(85, 4), 30);
    EXPECT_EQ(monthLength(85, 12), 31);
    EXPECT_EQ(monthLength(85, 0), 0);
    EXPECT_EQ(monthLength(85, 13), 0);
    EXPECT_EQ(monthLength(85, -1), 0);
}

// Query literals can carry any month; the code is only required to stay
// inside the month tables (a sanitizer build catches a stray read) and to
// be the same every time.
TEST(DateCode, MonthsOutsideTheCalendarAreDeterministic) {
    for (int month : {0, -1, -100000, INT_MIN, 13, 99, 100000, INT_MAX})
        EXPECT_EQ(codeDate(95, month, 1), codeDate(95, month, 1)) << month;
}

TEST(TimeCode, PacksHoursMinutesSecondsWithoutRangeChecks) {
    struct Case {
        int hours, minutes, seconds;
        Value code;
    };
    const Case cases[] = {
        {0, 0, 0, 0},      {12, 30, 15, 51087},          {23, 59, 59, 98043},
        {14, 7, 30, 57822}, {10, 20, 31, 42271},         {25, 99, 0, 25 * 4096 + 99 * 64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(codeTime(c.hours, c.minutes, c.seconds), c.code)
            << c.hours << ":" << c.minutes << ":" << c.seconds;
}

std::tm localNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

TEST(Clock, TodayAndNowFollowTheLocalClock) {
    std::tm before = localNow();
    Value today = sifterly::getToday();
    Value now = sifterly::getTime();
    std::tm after = localNow();
    if (before.tm_mday != after.tm_mday)
        GTEST_SKIP() << "midnight passed during the test";
    EXPECT_EQ(today, codeDate(before.tm_year, before.tm_mon + 1, before.tm_mday));
    EXPECT_GE(now, codeTime(before.tm_hour, before.tm_min, before.tm_sec));
    EXPECT_LE(now, codeTime(after.tm_hour, after.tm_min, after.tm_sec));
}

using sifterly::platform::kEarliestStamp;
using sifterly::platform::kLatestStamp;
using sifterly::platform::localStamp;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kYear1 = -62135596800;    // 1 January of the year 1, 00:00 UTC
constexpr std::int64_t kYear10000 = 253402300800; // 1 January 10000, 00:00 UTC
constexpr std::int64_t kYearIntMax = 67768036191676799; // 31 December 2147483647, 23:59:59 UTC

LocalStamp convertedByTheCLibrary(std::int64_t moment) {
    const std::time_t t = moment;
    std::tm tm{};
    EXPECT_NE(localtime_r(&t, &tm), nullptr);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// A moment the calendar of four-digit years cannot hold takes the limit it
// lies beyond, with no undefined behaviour on the way (the sanitizer build
// checks), in whatever time zone the tests run: two days of margin cover
// every UTC offset.
TEST(Clock, MomentsBeyondTheCalendarTakeItsLimits) {
    struct Case {
        std::int64_t moment;
        const LocalStamp* limit; // null: as the C library converts it
    };
    const Case cases[] = {
        {INT64_MIN, &kEarliestStamp},
        {-67768040609740801, &kEarliestStamp}, // the C library's year overflows
        {kYear1 - 2 * kDay, &kEarliestStamp},
        {kYear1 + 2 * kDay, nullptr},
        {-1, nullptr},
        {0, nullptr},
        {kYear10000 - 2 * kDay, nullptr},
        {kYear10000 + 2 * kDay, &kLatestStamp},
        {kYearIntMax, &kLatestStamp}, // adding 1900 to its year overflowed an int
        {kYearIntMax + 1, &kLatestStamp},
        {INT64_MAX, &kLatestStamp},
    };
    for (int pass = 1; pass <= 2; ++pass) // the second pass is answered from the cache
        for (const Case& c : cases) {
            SCOPED_TRACE("moment " + std::to_string(c.moment) + ", pass " + std::to_string(pass));
            EXPECT_EQ(localStamp(c.moment), c.limit ? *c.limit : convertedByTheCLibrary(c.moment));
        }
}

// Converted by arithmetic from the shared day cache or not, every moment
// reads as the C library reads it: across daylight-saving switches, at an
// offset of minutes or of more than a day, and where leap seconds count. Each zone runs in a
// child, which sets TZ before its first conversion; the exit status counts
// the moments read otherwise (at most 100).
TEST(Clock, LocalTimeAgreesWithTheCLibraryInEveryZone) {
    constexpr std::int64_t kSwitchToSummer = 1711846800; // 2024-03-31 01:00 UTC
    constexpr std::int64_t kSwitchToWinter = 1729990800; // 2024-10-27 01:00 UTC
    std::vector<std::int64_t> moments;
    for (const std::int64_t change : {kSwitchToSummer, kSwitchToWinter, std::int64_t{1483228800} /* leap second */})
        for (std::int64_t around = -2 * kDay; around <= 2 * kDay; around += 1800)
            for (const std::int64_t second : {-1, 0, 1})
                moments.push_back(change + around + second);
    std::uint64_t seed = 12345;
    for (int i = 0; i < 20000; ++i) { // random moments from 1901 to 2100
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        moments.push_back(-2177452800 + static_cast<std::int64_t>(seed >> 33) % (200 * 365 * kDay));
    }
    struct Zone {
        const char* tz;
        const char* needs; // a zone file it reads, or null
    };
    const Zone zones[] = {
        {"UTC0", nullptr},
        {"CET-1CEST,M3.5.0,M10.5.0/3", nullptr},
        {"<+0545>-5:45", nullptr},
        {"<+2459>-24:59:59", nullptr}, // more than a day ahead of UTC
        {"<-2459>24:59:59", nullptr},
        {"Europe/Berlin", "/usr/share/zoneinfo/Europe/Berlin"},
        {"right/UTC", "/usr/share/zoneinfo/right/UTC"},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        if (zone.needs != nullptr && ::access(zone.needs, R_OK) != 0)
            continue; // no time zone data here; the rule-string zones still run
        ForkedChild child(::geteuid(), [&] {
            ::setenv("TZ", zone.tz, 1);
            ::tzset();
            int wrong = 0;
            for (int pass = 1; pass <= 2; ++pass) // the second pass is answered from the cache
                for (const std::int64_t moment : moments) {
                    const std::time_t t = moment;
                    std::tm tm{};
                    localtime_r(&t, &tm);
                    const LocalStamp expected{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                              tm.tm_hour,        tm.tm_min,     tm.tm_sec};
                    const bool read = localStamp(moment) == expected &&
                                      sifterly::platform::packedLocalStamp(moment) == sifterly::packStamp(expected);
                    if (!read && wrong < 100)
                        ++wrong;
                }
            return wrong;
        });
        EXPECT_EQ(child.wait(), 0);
    }
}

// The limits give the first and the last date code, so such a file still
// compares as earlier or later than every date a query can write.
TEST(SetVars, CalendarLimitsGiveTheFirstAndLastCodes) {
    engine_test::recorder().reset();
    sifterly::FILEFINDBUF3 entry;
    entry.creation = entry.lastAccess = localStamp(INT64_MIN);
    entry.lastWrite = localStamp(kYearIntMax);
    sifterly::SetVars(entry);
    EXPECT_EQ(sifterly::getWDate(), codeDate(9999 - 1900, 12, 31));
    EXPECT_EQ(sifterly::getWTime(), codeTime(23, 59, 59));
    EXPECT_EQ(sifterly::getCDate(), codeDate(1 - 1900, 1, 1));
    EXPECT_EQ(sifterly::getCTime(), 0);
    EXPECT_TRUE(sifterly::evaluateQuery("WDATE = 12.31.9999 AND CDATE = 01.01.0001 AND ADATE < 01.02.0001"));
}

// A file on a file system that holds any time (tmpfs), touched far beyond
// the calendar, goes through the walk with the limits' codes.
TEST(SetVars, FileTimesBeyondTheCalendarFromTheWalk) {
    TempTree tree(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    tree.file("far.txt");
    const timespec times[2] = {{-67768040609740801, 0}, {kYearIntMax, 0}}; // access, write
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.path("far.txt").c_str(), times, 0), 0);
    struct stat held {};
    ASSERT_EQ(::stat(tree.path("far.txt").c_str(), &held), 0);
    if (held.st_atime != times[0].tv_sec || held.st_mtime != times[1].tv_sec)
        GTEST_SKIP() << "the file system of " << tree.root() << " cuts file times to its own range";

    engine_test::recorder().reset();
    engine_test::setDriveMap("T=" + tree.root());
    const std::vector<engine_test::Report> reports = engine_test::runSearch("*", "T");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].wdate, codeDate(9999 - 1900, 12, 31));
    EXPECT_EQ(reports[0].wtime, codeTime(23, 59, 59));
    EXPECT_EQ(reports[0].adate, codeDate(1 - 1900, 1, 1));
    EXPECT_EQ(reports[0].atime, 0);
}

TEST(SetVars, LoadsSizeDatesAndTimesFromTheEntry) {
    sifterly::FILEFINDBUF3 entry;
    entry.cbFile = 5000000000;
    entry.creation = {2001, 2, 3, 4, 5, 6};
    entry.lastAccess = {2002, 3, 4, 5, 6, 7};
    entry.lastWrite = {2007, 6, 15, 14, 7, 31};
    sifterly::SetVars(entry);

    EXPECT_EQ(sifterly::getSize(), 5000000000);
    EXPECT_EQ(sifterly::getCDate(), codeDate(101, 2, 3));
    EXPECT_EQ(sifterly::getADate(), codeDate(102, 3, 4));
    EXPECT_EQ(sifterly::getWDate(), 39248);
    EXPECT_EQ(sifterly::getCTime(), codeTime(4, 5, 6));
    EXPECT_EQ(sifterly::getATime(), codeTime(5, 6, 7));
    EXPECT_EQ(sifterly::getWTime(), codeTime(14, 7, 31)); // odd seconds stay odd
}

} // namespace
