#include "engine/readpace.h"

#include <algorithm>

namespace sifterly {
namespace {

// From memory a directory takes a few microseconds to open and read, and
// an entry one or two to read and inspect; from a cold disk most
// directories take several times as long.
constexpr auto kSlowPerDirectory = std::chrono::microseconds(30);
constexpr auto kSlowPerEntry = std::chrono::microseconds(4);
// Slow reads outnumbering quick ones by this many make the pace slow, so
// that a reader now and then held up by the scheduler does not.
constexpr int kSlowScore = 3;
constexpr int kMost = 8;
// Once the walk has ended, for good.
constexpr int kEnded = -1;

} // namespace

bool ReadPace::note(std::chrono::steady_clock::duration took, std::size_t entries) {
    const bool slowRead =
        took > kSlowPerDirectory + kSlowPerEntry * entries || everyReadSlow.load(std::memory_order_relaxed);
    const int step = slowRead ? 1 : -1;
    int score = score_.load(std::memory_order_relaxed);
    int next = 0;
    do {
        if (score == kEnded)
            return false;
        next = std::clamp(score + step, 0, kMost);
    } while (next != score && !score_.compare_exchange_weak(score, next, std::memory_order_relaxed));
    if (next != kSlowScore || score != kSlowScore - 1)
        return false;
    score_.notify_all();
    return true;
}

bool ReadPace::stillSlow() const { return score_.load(std::memory_order_relaxed) > 0; }

bool ReadPace::awaitSlow() {
    for (int score = score_.load(std::memory_order_relaxed); score != kEnded;
         score = score_.load(std::memory_order_relaxed)) {
        if (score >= kSlowScore)
            return true;
        score_.wait(score, std::memory_order_relaxed);
    }
    return false;
}

void ReadPace::end() {
    score_.store(kEnded, std::memory_order_relaxed);
    score_.notify_all();
}

} // namespace sifterly
