// Narrowing never passes over a row the query would match, in any time
// zone, at the edges of every bound; and it does pass over rows, or it
// would be worth nothing.
#include "engine/engine.h"
#include "engine/index/format.h"
#include "engine/index/narrowing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using sifterly::index::kWide;
using sifterly::index::Narrowing;

// The walk's record of a file, from the C library's local time.
sifterly::LocalStamp localOf(std::int64_t moment) {
    // The C library counts years from 1900 and months from 0, so both are shifted. The result
    // depends on the zone in force at the call.
    const std::time_t t = static_cast<std::time_t>(moment);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// evaluateQuery takes no row: it reads the one SetVars stored last, so SetVars must come first.
// All three stamps get the same moment.
bool evaluates(const sifterly::PreparedQuery& query, std::int64_t size, std::int64_t writeTime) {
    sifterly::FILEFINDBUF3 entry;
    entry.cbFile = size;
    entry.lastWrite = entry.lastAccess = entry.creation = localOf(writeTime);
    sifterly::SetVars(entry);
    return sifterly::evaluateQuery(query);
}

class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        // Copied before setenv, which may invalidate the text getenv points to.
        if (had_)
            old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        // An unset TZ is not the same as an empty one, so had_ decides between putting the old
        // value back and removing the variable.
        had_ ? ::setenv("TZ", old_.c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(Narrowing, NeverPassesOverAMatchInAnyTimeZone) {
    const std::vector<std::string> queries = {
        "SIZE > 10000 AND WDATE >= 06.01.24", "WDATE = 06.01.24",   "WDATE < 01.02.1970",
        "WDATE <= 12.31.2105 AND SIZE <= 5",  "WDATE > 02.28.2100", "SIZE >= 4294967294",
        "WTIME > 12:00 AND WDATE >= 06.01.24", "SIZE = 0 AND SIZE < 1"};
    std::vector<std::int64_t> moments = {0, 1, std::int64_t{kWide} - 1};
    for (const std::int64_t edge : {1717200000LL, 86400LL * 2, 4107542400LL, 4133980800LL, 4102444800LL})
        for (std::int64_t hour = -60; hour <= 60; ++hour)
            if (edge + hour * 3600 >= 0 && edge + hour * 3600 < kWide)
                moments.push_back(edge + hour * 3600);
    // Sizes lie on both sides of the queries' bounds, such as 5 and 6 or 10000 and 10001, and all
    // fit the 32 bits admits takes.
    const std::vector<std::int64_t> sizes = {0, 1, 5, 6, 10000, 10001, 4294967293, 4294967294};
    for (const char* zone : {"UTC0", "XST-14", "YST12", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        const TimeZone inZone(zone);
        for (const std::string& text : queries) {
            const sifterly::PreparedQuery query = sifterly::prepareQuery(text.c_str());
            const Narrowing narrowing(&query);
            for (const std::int64_t moment : moments)
                for (const std::int64_t size : sizes)
                    if (evaluates(query, size, moment)) {
                        EXPECT_TRUE(narrowing.admits(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(moment)))
                            << zone << ": '" << text << "' matches size " << size << " at " << moment;
                    }
            EXPECT_TRUE(narrowing.admits(kWide, kWide)) << "wide values are always evaluated";
        }
    }
}

TEST(Narrowing, BoundsOnlyPlainConjunctionsOfComparisons) {
    // (query, whether a small old file is passed over)
    const std::vector<std::pair<std::string, bool>> cases = {
        {"SIZE > 10000 AND WDATE >= 06.01.24", true},
        {"SIZE > 10000", true},
        {"WTIME > 12:00 AND SIZE > 10000", true},
        {"SIZE > 10000 OR 1", false},
        {"(SIZE > 10000)", false},
        {"NOT SIZE > 10000", false},
        {"SIZE > 10000 + 0", false},
        {"SIZE > 10000 ) OR 1", false},
        {"SIZE > 10000 > 3", false},
        {"SIZE > 10000 AND 123456789012345678901234567890", false},
        {"SIZE >", false},
        {"", false},
    };
    for (const auto& [text, narrows] : cases) {
        const sifterly::PreparedQuery query = sifterly::prepareQuery(text.c_str());
        // Size 5 fails SIZE > 10000, so the row is refused only if that bound was taken from the
        // query. In "SIZE > 10000 OR 1" the row matches through the 1, so no bound may be drawn.
        EXPECT_EQ(!Narrowing(&query).admits(5, 1000), narrows) << "'" << text << "'";
    }
    // Without a query there is nothing to bound by, so even the smallest values are admitted.
    EXPECT_TRUE(Narrowing(nullptr).admits(0, 0));
}

} // namespace
