// How soon a drive's index may be refreshed again. Refreshes draw on a
// budget of CPU time that grows by 1/kShare of the time that passes, up to
// kMost: a change now and then is taken in as soon as it is wanted, while
// changes that keep coming, each a while after the last refresh (a log
// written line by line), cost about 1/kShare of a core. No refresh waits
// longer than kLongestDelay for the budget: after a flood of changes, whose
// refreshes cost more, the index catches up within seconds. The index is
// not current meanwhile, so searches walk the drive: they stay right.
#pragma once

#include <chrono>

namespace sifterly::indexd {

class RefreshPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kShare = 100;
    static constexpr Clock::duration kMost = std::chrono::milliseconds(100);
    static constexpr Clock::duration kLongestDelay = std::chrono::seconds(8);

    // When a refresh wanted at `wanted` may start, if it costs what the
    // last one did: once the budget holds that much, or is full, or after
    // kLongestDelay.
    Clock::time_point allowed(Clock::time_point wanted, Clock::duration lastCost) const;
    // A refresh that ended at `end` took `cpu` of the budget.
    void spent(Clock::time_point end, Clock::duration cpu);

private:
    Clock::duration budgetAt(Clock::time_point when) const;

    Clock::duration budget_ = kMost; // below zero after a refresh that took more than there was
    Clock::time_point at_{};         // when budget_ was worked out
};

} // namespace sifterly::indexd
