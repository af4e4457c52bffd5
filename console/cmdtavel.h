// The console front end: drives and templates from the command line, the
// query from the first line of standard input, matching paths on standard
// output.
#pragma once

namespace sifterly::console {

// Exit statuses.
inline constexpr int kExitSearched = 0;
inline constexpr int kExitQueryError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCannotWork = 3; // output not written, no thread, no memory

int runCmdtavel(int argc, char** argv);
// Says that memory ran out; the exit status for it.
int outOfMemory();

} // namespace sifterly::console
