// Date literals and TODAY against files whose last-write dates the test sets.
#include "console/console_test.h"

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

// Dates are local: a zone far from UTC (inherited by the program) moves
// every noon stamp to another UTC day, so UTC dates would not match.
class Dates : public ConsoleTest {
protected:
    // POSIX reverses the sign, so SFT-14 is fourteen hours ahead of UTC: noon on 01.01.1980 is
    // 22:00 UTC on 12.31.1979.
    void SetUp() override {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* zone = std::getenv("TZ"))
            savedZone_ = zone;
        ::setenv("TZ", "SFT-14", 1);
        ::tzset();
    }
    void TearDown() override {
        if (savedZone_)
            ::setenv("TZ", savedZone_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was unset, so that TearDown removes the variable rather than setting it to an
    // empty string.
    std::optional<std::string> savedZone_;
};

// The two-digit cases sit at the edges of the window: 80 means 1980 and 79 means 2079.
TEST_F(Dates, LiteralYearsMapToTheirCentury) {
    const struct {
        const char* name;
        int year, month, day;
    } files[] = {
        {"y1980.txt", 1980, 1, 1},
        {"y1995.txt", 1995, 12, 31},
        {"y2000.txt", 2000, 1, 1},
        {"y2024.txt", 2024, 6, 1},
        {"y2079.txt", 2079, 12, 31},
    };
    for (const auto& f : files) {
        tree.file(f.name, 1);
        tree.touch(f.name, f.year, f.month, f.day);
    }

    const struct {
        const char* query;
        const char* matches;
    } cases[] = {
        {"WDATE = 01.01.80", "y1980.txt"},  {"WDATE = 12.31.95", "y1995.txt"},
        {"WDATE = 12.31.1995", "y1995.txt"}, {"WDATE = 01.01.00", "y2000.txt"},
        {"WDATE = 01.01.2000", "y2000.txt"}, {"WDATE = 06.01.24", "y2024.txt"},
        {"WDATE = 06.01.2024", "y2024.txt"}, {"WDATE = 12.31.79", "y2079.txt"},
        {"WDATE = 12.31.2079", "y2079.txt"},
    };
    // All five files are present for each query, and the exact comparison fails on a wrong
    // century: 12.31.79 taken as 1979 would match none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        RunResult result = run({"T", "*.txt"}, c.query);
        expectCleanSearch(result);
        EXPECT_EQ(result.out, tree.path(c.matches) + "\n");
    }
}

std::tm localDateDaysAgo(int days) {
    std::time_t now = std::time(nullptr);
    std::tm date{};
    localtime_r(&now, &date);
    // May reach zero or below: on March 3, minus 7 gives -4, which mktime turns into late
    // February.
    date.tm_mday -= days;
    date.tm_hour = 12;
    // Lets mktime work out daylight saving for the earlier date instead of keeping today's flag;
    // noon keeps an hour's shift within the day.
    date.tm_isdst = -1;
    std::mktime(&date); // normalises the day into the right month
    return date;
}

TEST_F(Dates, TodayMinusSevenCountsDays) {
    // Seven days ago is the inclusive bound, eight the first day outside it.
    for (int days : {0, 7, 8}) {
        std::string name = "ago" + std::to_string(days) + ".log";
        std::tm date = localDateDaysAgo(days);
        tree.file(name, 1);
        tree.touch(name, date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
    }

    RunResult result = run({"T", "*.log"}, "WDATE >= TODAY - 7\n");

    expectCleanSearch(result);
    PathGroups expected = {{"ago0.log", "ago7.log"}};
    EXPECT_EQ(printedRecords(result.out, expected), expectedRecords(expected));
}

} // namespace
