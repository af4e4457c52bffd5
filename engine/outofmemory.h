// A search that runs out of memory ends cleanly: whichever of its threads
// finds no memory notes it, every thread stops at its next step, and the
// front end learns of it through scanFailure() at Stop(). Nothing of it
// escapes the engine as an exception.
#pragma once

#include <atomic>

namespace sifterly {

// While set, every directory read finds no memory: for tests of that end.
inline std::atomic<bool> everyReadOutOfMemory{false};

// Ends the running search for want of memory. Any thread of the search.
void runOutOfMemory();
// Clears what runOutOfMemory() noted, for a walk that is no search (the
// building of an index), which then reads scanFailure() itself.
void forgetOutOfMemory();

} // namespace sifterly
