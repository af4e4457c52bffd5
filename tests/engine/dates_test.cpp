// Date and time codes and the loading of the current-file record.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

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
    for (int month : {0, -1, -100000, 13, 99, 100000})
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
