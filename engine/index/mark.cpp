/*
 * Keeps a small text beside each drive's index saying how far the index can be relied on, and
 * decides from it whether a search may use the index or must walk the drive. markIndex writes the
 * text through markText; readMark takes it apart again with parseMark. judgeIndex combines the
 * mark read with whether the service holds its lock, and indexState adds the index's own header to
 * that verdict. Doubt leads to a walk: a mark that cannot be parsed is treated as a rescan in
 * progress.
 */
#include "engine/index/mark.h"

#include "engine/index/store.h"

#include "platform/cachefile.h"
#include "platform/drives.h"
#include "platform/ownerlock.h"
#include "platform/safefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

namespace sifterly::index {
namespace {

// The mark's text: a first line naming the format, the state, the detail
// (one line), a line "in LENGTH:PATH" for each directory changed in (a
// path may hold any byte but NUL), then the drive directory to the end of
// the file.
constexpr std::string_view kFirstLine = "sifterly index mark 1\n";
constexpr std::string_view kChangedIn = "in ";
// Indexed by the number of the IndexMark, in markText and back in markNamed, so the order must
// follow the enum's, and the 4 in markNamed the count.
constexpr const char* kMarkNames[] = {"current", "changed", "rescanning", "unwatched"};

} // namespace

std::string markText(const std::string& root, IndexMark mark, const std::string& detail,
                     const std::set<std::string>& changedIn) {
    // The detail ends at the first newline when read back, so one inside it would push its
    // remainder into the lines that follow.
    std::string oneLine = detail;
    for (char& c : oneLine)
        if (c == '\n')
            c = ' ';
    std::string text = std::string(kFirstLine) + kMarkNames[static_cast<int>(mark)] + "\n" + oneLine + "\n";
    // The length goes first because a path may itself hold a newline: "src/" becomes "in 4:src/".
    for (const std::string& dir : changedIn)
        text.append(kChangedIn).append(std::to_string(dir.size())).append(":").append(dir).append("\n");
    return text + root;
}

namespace {

std::optional<IndexMark> markNamed(std::string_view name) {
    for (int i = 0; i < 4; ++i)
        if (name == kMarkNames[i])
            return static_cast<IndexMark>(i);
    return std::nullopt;
}

// Parses a mark's text; nullopt when it is not one of this root.
std::optional<ReadMark> parseMark(std::string_view text, std::string_view root) {
    if (!text.starts_with(kFirstLine))
        return std::nullopt;
    text.remove_prefix(kFirstLine.size());
    const auto stateEnd = text.find('\n');
    // Searched for only when the state line has an end: npos + 1 would wrap to 0 and find the
    // wrong newline.
    const auto detailEnd = stateEnd == text.npos ? text.npos : text.find('\n', stateEnd + 1);
    const auto mark = detailEnd == text.npos ? std::nullopt : markNamed(text.substr(0, stateEnd));
    if (!mark)
        return std::nullopt;
    ReadMark read{*mark, std::string(text.substr(stateEnd + 1, detailEnd - stateEnd - 1)), {}};
    std::string_view rest = text.substr(detailEnd + 1);
    // For "4:src/", a newline and the root, digits is 1, the path starts at 2, its newline is at
    // 6, and 7 bytes are dropped. The size is tested for at least 2 bytes past the digits before 2
    // is subtracted, and length is compared with the remainder rather than added to, so that a
    // huge one cannot wrap.
    while (rest.starts_with(kChangedIn)) {
        rest.remove_prefix(kChangedIn.size());
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), length);
        const auto digits = static_cast<std::size_t>(end - rest.data());
        if (error != std::errc() || digits >= rest.size() || rest[digits] != ':' ||
            rest.size() - digits < 2 || length > rest.size() - digits - 2 || rest[digits + 1 + length] != '\n')
            return std::nullopt;
        read.changedIn.emplace_back(rest.substr(digits + 1, length));
        rest.remove_prefix(digits + 2 + length);
    }
    // The root has no length or newline of its own: all that is left must equal it, so a text cut
    // short or written for another root is refused.
    if (rest != root)
        return std::nullopt;
    return read;
}

} // namespace

std::string markFileName(std::string_view root) {
    std::string name = indexFileName(root);
    return name.substr(0, name.rfind('.')) + ".mark";
}

std::optional<ReadMark> readMark(const std::string& directory, const std::string& root) {
    platform::StoreReader reader(AT_FDCWD, directory + "/" + markFileName(root));
    std::string text;
    // Only an empty text read without an error counts as no mark; a failed read goes on to the
    // parse and ends as Rescanning below.
    if (reader.error() == 0 && reader.readAll(text) == 0 && text.empty())
        return std::nullopt; // missing
    if (const auto mark = parseMark(text, root))
        return mark;
    ReadMark unreadable;
    unreadable.mark = IndexMark::Rescanning;
    unreadable.detail = "its mark cannot be read";
    return unreadable;
}

bool serviceRunning() {
    // Any answer but Owner counts as not running, so judgeIndex then leans towards a walk or an
    // unkept index.
    return platform::probeLock(indexServiceLockPath()) == platform::LockHolder::Owner;
}

namespace {

Verdict walked(WalkReason reason, const std::string& why) {
    Verdict verdict;
    verdict.walk = true;
    verdict.reason = reason;
    verdict.why = why;
    return verdict;
}

// Exactly one of kept and unkept is set: the index may answer either way, but only a running
// service keeps it up to date.
Verdict answered(bool running, const std::vector<std::string>& changedIn = {}) {
    Verdict verdict;
    verdict.unkept = !running;
    verdict.kept = running;
    verdict.changedIn = changedIn;
    return verdict;
}

} // namespace

Verdict judgeIndex(const std::string& root) {
    const std::string directory = storeDirectory();
    if (directory.empty())
        return {};
    // Without a mark the verdict stays a default one, unlike an unreadable mark, which leads to a
    // walk.
    const auto mark = readMark(directory, root);
    if (!mark)
        return {};
    const bool running = serviceRunning();
    switch (mark->mark) {
    case IndexMark::Current:
        return answered(running);
    case IndexMark::Unwatched:
        return walked(running ? WalkReason::Unwatched : WalkReason::ServiceStopped, mark->detail);
    case IndexMark::Changed:
        // The index can still answer when the changed directories are known and the service runs;
        // the caller gets them in changedIn. A stopped service may have missed further changes,
        // and an empty list does not say where to look, so both walk.
        if (running && !mark->changedIn.empty())
            return answered(running, mark->changedIn);
        break;
    case IndexMark::Rescanning:
        break;
    }
    // Reached by Rescanning and by a Changed that could not be answered; a stopped service is
    // named as the reason before a lagging one.
    return walked(running ? WalkReason::ServiceBehind : WalkReason::ServiceStopped, mark->detail);
}

} // namespace sifterly::index

namespace sifterly {

IndexState indexState(char drive) {
    const platform::DriveMap drives = platform::DriveMap::fromEnvironment();
    const platform::Drive* mapped = drives.find(drive);
    if (mapped == nullptr)
        return {false, WalkReason::NoUsableIndex, "names no drive"};
    const index::Verdict verdict = index::judgeIndex(mapped->root);
    if (verdict.walk)
        return {false, verdict.reason, verdict.why};
    IndexState state;
    // A good verdict does not prove there is an index: its header must be readable too, and
    // state.why is handed over to take the reason if not.
    const auto header = index::peekIndex(mapped->root, state.why);
    if (!header)
        return state;
    state.usable = true;
    state.builtAt = header->builtAt;
    state.kept = verdict.kept;
    state.unkept = verdict.unkept;
    return state;
}

// Empty when there is no store directory, rather than a path at the filesystem's root.
std::string indexServiceLockPath() {
    const std::string directory = index::storeDirectory();
    return directory.empty() ? directory : directory + "/indexd.lock";
}

// An empty result means success. `directory` is set in either case, and is empty when no cache
// directory could be worked out.
std::string prepareIndexDirectory(std::string& directory) {
    directory = index::storeDirectory();
    if (directory.empty())
        return "no cache directory (neither XDG_CACHE_HOME nor HOME is set)";
    if (const int error = index::prepareStoreDirectory(directory); error != 0)
        return "cannot make " + directory + ": " + platform::storeErrorText(error);
    return {};
}

// Returns 0 or an errno; ENOENT stands for having no store directory at all.
int markIndex(const std::string& root, IndexMark mark, const std::string& detail,
              const std::set<std::string>& changedIn) {
    const std::string directory = index::storeDirectory();
    if (directory.empty())
        return ENOENT;
    return platform::replacePrivateFile(directory, index::markFileName(root),
                                        index::markText(root, mark, detail, changedIn), platform::Sync::Unsynced);
}

// The result of unlink is ignored: a mark already gone is what was wanted.
void unmarkIndex(const std::string& root) {
    const std::string directory = index::storeDirectory();
    if (!directory.empty())
        ::unlink((directory + "/" + index::markFileName(root)).c_str());
}

} // namespace sifterly
