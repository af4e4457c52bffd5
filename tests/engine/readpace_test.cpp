// When helpers join a walk: only when most recent reads are slow for
// their size, and not for a read now and then held up.
#include "engine/readpace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sifterly::ReadPace;

struct Read {
    std::chrono::microseconds took;
    std::size_t entries;
};
constexpr Read kQuick{100us, 60}; // from memory: under two microseconds an entry
constexpr Read kSlow{900us, 60};  // from the disk: fifteen an entry
constexpr Read kSmallQuick{12us, 1}; // a directory of one entry, opened and read from memory

TEST(ReadPace, SlowOnlyWhenSlowReadsOutnumberQuickOnes) {
    struct Case {
        const char* name;
        std::vector<Read> reads;
        int turnedSlowAt; // the read whose note() says so, or -1
    };
    const Case cases[] = {
        {"quick reads", {kQuick, kQuick, kSmallQuick, kQuick}, -1},
        {"one read held up now and then", {kQuick, kSlow, kQuick, kSlow, kQuick, kSlow, kSlow}, -1},
        {"three slow reads in a row", {kSlow, kSlow, kSlow}, 2},
        {"slow ones outnumbering quick ones by three", {kSlow, kQuick, kSlow, kSlow, kQuick, kSlow, kSlow}, 6},
        {"slow again after quick again", {kSlow, kSlow, kSlow, kQuick, kQuick, kQuick, kSlow, kSlow, kSlow}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadPace pace;
        int turnedSlowAt = -1;
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            if (pace.note(c.reads[i].took, c.reads[i].entries) && turnedSlowAt == -1)
                turnedSlowAt = static_cast<int>(i);
        EXPECT_EQ(turnedSlowAt, c.turnedSlowAt);
    }
}

// Helpers step back after as many quick reads as the slow ones before,
// yet never more than a few, however long the slow stretch was.
TEST(ReadPace, StillSlowUntilQuickReadsMakeUpForSlowOnes) {
    for (const int slowReads : {3, 5, 1000}) {
        SCOPED_TRACE(std::to_string(slowReads) + " slow reads");
        ReadPace pace;
        for (int i = 0; i < slowReads; ++i)
            pace.note(kSlow.took, kSlow.entries);
        int quickReads = 0;
        for (; pace.stillSlow(); ++quickReads)
            pace.note(kQuick.took, kQuick.entries);
        EXPECT_EQ(quickReads, std::min(slowReads, 8));
    }
}

TEST(ReadPace, HelpersWaitForSlownessOrTheEnd) {
    ReadPace pace;
    auto helper = std::async(std::launch::async, [&pace] { return pace.awaitSlow(); });
    EXPECT_EQ(helper.wait_for(20ms), std::future_status::timeout);
    for (int i = 0; i < 3; ++i)
        pace.note(kSlow.took, kSlow.entries);
    EXPECT_TRUE(helper.get());

    ReadPace ending;
    auto waiting = std::async(std::launch::async, [&ending] { return ending.awaitSlow(); });
    EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
    ending.end();
    EXPECT_FALSE(waiting.get());
}

} // namespace
