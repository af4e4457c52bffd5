// The refresh budget: a change now and then is taken in at once, a trickle
// of them costs about 1/kShare of a core, and no refresh waits long.
#include "indexd/refreshpace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sifterly::indexd::RefreshPace;
using std::chrono::milliseconds;
using Clock = RefreshPace::Clock;

const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);

TEST(RefreshPace, WhenARefreshMayStart) {
    constexpr auto kFull = std::chrono::duration_cast<milliseconds>(RefreshPace::kMost);
    constexpr int kShare = RefreshPace::kShare;
    constexpr auto kLongest = std::chrono::duration_cast<milliseconds>(RefreshPace::kLongestDelay);
    const struct {
        std::string what;
        std::vector<milliseconds> spent; // refreshes ending at kStart
        milliseconds lastCost;
        milliseconds wantedAfter; // from kStart
        milliseconds waits;       // beyond the wanted time
    } cases[] = {
        {"nothing spent yet", {}, milliseconds(50), milliseconds(0), milliseconds(0)},
        {"within the budget", {kFull - milliseconds(50)}, milliseconds(50), milliseconds(0), milliseconds(0)},
        {"budget spent: waits to earn the last cost", {kFull - milliseconds(20), milliseconds(20)}, milliseconds(50),
         milliseconds(0), milliseconds(50) * kShare},
        {"part earned while it waited to be wanted", {kFull}, milliseconds(50), milliseconds(10) * kShare,
         milliseconds(40) * kShare},
        {"no refresh waits longer than the longest wait", {kFull + milliseconds(30)}, kFull + milliseconds(30),
         milliseconds(0), kLongest},
        {"a full budget lets a refresh dearer than it start", {kFull + milliseconds(30)}, kFull + milliseconds(30),
         (kFull + milliseconds(30)) * kShare, milliseconds(0)},
    };
    for (const auto& c : cases) {
        RefreshPace pace;
        for (const milliseconds cpu : c.spent)
            pace.spent(kStart, cpu);
        const Clock::time_point wanted = kStart + c.wantedAfter;
        EXPECT_EQ(pace.allowed(wanted, c.lastCost) - wanted, c.waits) << c.what;
    }
}

// A refresh wanted as soon as the last one ends, again and again: over a
// long run, the refreshes take about 1/kShare of the time.
TEST(RefreshPace, TrickleCostsItsShare) {
    RefreshPace pace;
    Clock::time_point now = kStart;
    const milliseconds cost(54);
    Clock::duration spent{};
    for (int i = 0; i < 1000; ++i) {
        now = pace.allowed(now, cost);
        pace.spent(now += cost, cost);
        spent += cost;
    }
    const double share = static_cast<double>(spent.count()) / static_cast<double>((now - kStart).count());
    EXPECT_LT(share, 1.02 / RefreshPace::kShare);
    EXPECT_GT(share, 0.98 / RefreshPace::kShare);
}

} // namespace
