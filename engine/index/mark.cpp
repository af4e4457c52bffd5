#include "engine/index/mark.h"

#include "engine/index/store.h"

#include "platform/cachefile.h"
#include "platform/drives.h"
#include "platform/ownerlock.h"
#include "platform/safefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace sifterly::index {
namespace {

// The mark's text: a first line naming the format, the state, the detail
// (one line), then the drive directory to the end of the file.
constexpr std::string_view kFirstLine = "sifterly index mark 1\n";
constexpr const char* kMarkNames[] = {"current", "changed", "rescanning", "unwatched"};

} // namespace

std::string markText(const std::string& root, IndexMark mark, const std::string& detail) {
    std::string oneLine = detail;
    for (char& c : oneLine)
        if (c == '\n')
            c = ' ';
    return std::string(kFirstLine) + kMarkNames[static_cast<int>(mark)] + "\n" + oneLine + "\n" + root;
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
    const auto detailEnd = stateEnd == text.npos ? text.npos : text.find('\n', stateEnd + 1);
    if (detailEnd == text.npos || text.substr(detailEnd + 1) != root)
        return std::nullopt;
    const auto mark = markNamed(text.substr(0, stateEnd));
    if (!mark)
        return std::nullopt;
    return ReadMark{*mark, std::string(text.substr(stateEnd + 1, detailEnd - stateEnd - 1))};
}

} // namespace

std::string markFileName(std::string_view root) {
    std::string name = indexFileName(root);
    return name.substr(0, name.rfind('.')) + ".mark";
}

std::optional<ReadMark> readMark(const std::string& directory, const std::string& root) {
    platform::StoreReader reader(AT_FDCWD, directory + "/" + markFileName(root));
    std::string text;
    if (reader.error() == 0 && reader.readAll(text) == 0 && text.empty())
        return std::nullopt; // missing
    if (const auto mark = parseMark(text, root))
        return mark;
    return ReadMark{IndexMark::Rescanning, "its mark cannot be read"};
}

bool serviceRunning() {
    return platform::probeLock(indexServiceLockPath()) == platform::LockHolder::Owner;
}

Verdict judgeIndex(const std::string& root) {
    const std::string directory = storeDirectory();
    if (directory.empty())
        return {};
    const auto mark = readMark(directory, root);
    if (!mark)
        return {};
    const bool running = serviceRunning();
    switch (mark->mark) {
    case IndexMark::Current:
        return {false, WalkReason::NoUsableIndex, {}, !running, running};
    case IndexMark::Unwatched:
        return {true, running ? WalkReason::Unwatched : WalkReason::ServiceStopped, mark->detail, false};
    case IndexMark::Changed:
    case IndexMark::Rescanning:
        break;
    }
    return {true, running ? WalkReason::ServiceBehind : WalkReason::ServiceStopped, mark->detail, false};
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
    const auto header = index::peekIndex(mapped->root, state.why);
    if (!header)
        return state;
    state.usable = true;
    state.builtAt = header->builtAt;
    state.kept = verdict.kept;
    state.unkept = verdict.unkept;
    return state;
}

std::string indexServiceLockPath() {
    const std::string directory = index::storeDirectory();
    return directory.empty() ? directory : directory + "/indexd.lock";
}

std::string prepareIndexDirectory(std::string& directory) {
    directory = index::storeDirectory();
    if (directory.empty())
        return "no cache directory (neither XDG_CACHE_HOME nor HOME is set)";
    if (const int error = index::prepareStoreDirectory(directory); error != 0)
        return "cannot make " + directory + ": " + platform::storeErrorText(error);
    return {};
}

int markIndex(const std::string& root, IndexMark mark, const std::string& detail) {
    const std::string directory = index::storeDirectory();
    if (directory.empty())
        return ENOENT;
    return platform::replacePrivateFile(directory, index::markFileName(root), index::markText(root, mark, detail),
                                        platform::Sync::Unsynced);
}

void unmarkIndex(const std::string& root) {
    const std::string directory = index::storeDirectory();
    if (!directory.empty())
        ::unlink((directory + "/" + index::markFileName(root)).c_str());
}

} // namespace sifterly
