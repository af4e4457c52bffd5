/*
 * Keeps the budget as of one moment and works out its growth only when asked, so no timer is
 * needed.
 */
#include "indexd/refreshpace.h"

#include <algorithm>

namespace sifterly::indexd {

RefreshPace::Clock::duration RefreshPace::budgetAt(Clock::time_point when) const {
    return std::min(kMost, budget_ + std::max(when - at_, Clock::duration::zero()) / kShare);
}

RefreshPace::Clock::time_point RefreshPace::allowed(Clock::time_point wanted, Clock::duration lastCost) const {
    const Clock::duration lacking = std::min(lastCost, kMost) - budgetAt(wanted);
    // Lacking 20 ms waits 2 s; from 80 ms the cap holds.
    return lacking <= Clock::duration::zero() ? wanted : wanted + std::min(lacking * kShare, kLongestDelay);
}

void RefreshPace::spent(Clock::time_point end, Clock::duration cpu) {
    // Growth counts from the old at_, so this precedes moving it.
    budget_ = budgetAt(end) - cpu;
    at_ = end;
}

} // namespace sifterly::indexd
