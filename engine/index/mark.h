// The mark sifterly-indexd keeps beside each index it keeps fresh, and what
// a search makes of it: whether the index may answer.
#pragma once

#include "engine/engine.h"

#include <optional>
#include <string>

namespace sifterly::index {

// The mark file of a drive directory, beside its index file.
std::string markFileName(std::string_view root);

// A mark's bytes: its format, the state, a one-line detail, the directory.
std::string markText(const std::string& root, IndexMark mark, const std::string& detail);

struct ReadMark {
    IndexMark mark = IndexMark::Current;
    std::string detail;
};
// The drive directory's mark; nullopt when it has none. A mark that cannot
// be read or makes no sense reads as Rescanning, so that it is walked.
std::optional<ReadMark> readMark(const std::string& directory, const std::string& root);

// Whether sifterly-indexd runs for this user now.
bool serviceRunning();

// What a search does with a drive's index.
struct Verdict {
    bool walk = false;
    WalkReason reason = WalkReason::NoUsableIndex;
    std::string why;
    bool unkept = false; // answered, but no service keeps it any more
    bool kept = false;   // answered, and the running service keeps it fresh
};
Verdict judgeIndex(const std::string& root);

} // namespace sifterly::index
