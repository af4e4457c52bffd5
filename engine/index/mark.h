// The mark sifterly-indexd keeps beside each index it keeps fresh, and what
// a search makes of it: whether the index may answer.
#pragma once

#include "engine/engine.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sifterly::index {

// The mark file of a drive directory, beside its index file.
std::string markFileName(std::string_view root);

// A mark's bytes: its format, the state, a one-line detail, the
// directories changed in, the drive directory.
std::string markText(const std::string& root, IndexMark mark, const std::string& detail,
                     const std::set<std::string>& changedIn = {});

struct ReadMark {
    IndexMark mark = IndexMark::Current;
    std::string detail;
    std::vector<std::string> changedIn;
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
    // Answered, but these directories' files changed since: they are read
    // as they are now.
    std::vector<std::string> changedIn;
};
Verdict judgeIndex(const std::string& root);

} // namespace sifterly::index
