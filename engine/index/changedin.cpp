/*
 * Reads the listed directories of a drive afresh and collects their files in an overlay keyed by
 * each directory's number in the index. All paths are matched to their numbers first, so an
 * unknown one ends the call before any directory is opened. The first failure after that stops the
 * reading with its reason in `why`, and the overlay may then hold a partial result.
 */
#include "engine/index/changedin.h"

#include "platform/dirlist.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace sifterly::index {
namespace {

// The places of the directories in the index; false when it lacks one.
bool placesOf(const ImageView& view, const std::vector<std::string>& paths,
              std::unordered_map<std::string_view, std::uint64_t>& places) {
    // view.dirs(), one past the last number, marks a path as not found yet. The keys are views
    // into `paths`, which must outlive the map; a path listed twice makes one entry.
    for (const std::string& path : paths)
        places.emplace(path, view.dirs());
    std::size_t found = 0;
    for (std::uint64_t dir = 0; dir < view.dirs() && found < places.size(); ++dir)
        if (const auto place = places.find(view.dir(dir).path); place != places.end() && place->second == view.dirs()) {
            place->second = dir;
            ++found;
        }
    return found == places.size();
}

// The directory's regular files, hidden ones passed over, as the walk
// finds them. False when one of them has other names: those, in
// directories that saw no change, may be stale in the index.
bool readFiles(int fd, platform::DirReader& reader, std::vector<Row>& files) {
    reader.start(fd);
    for (platform::DirEntry entry; reader.next(entry);) {
        if (entry.name[0] == '.' ||
            (entry.type != platform::EntryType::Regular && entry.type != platform::EntryType::Unknown))
            continue;
        platform::FileInfo info;
        // Settles entries listed without a type. One that cannot be inspected is left out and does
        // not fail the directory.
        if (!platform::inspectAt(fd, entry.name.data(), info) || !info.regular)
            continue;
        if (info.moreNames)
            return false;
        files.push_back({std::string(entry.name), valuesOf(info)});
    }
    return true;
}

} // namespace

bool readChangedIn(const ImageView& view, const std::string& root, const std::vector<std::string>& paths,
                   Overlay& changed, std::string& why) {
    if (paths.empty())
        return true;
    std::unordered_map<std::string_view, std::uint64_t> places;
    if (!placesOf(view, paths, places)) {
        why = "files changed in a directory its index holds no files of";
        return false;
    }
    const int rootFd = platform::openRoot(root.c_str());
    const std::optional<dev_t> device = rootFd >= 0 ? platform::deviceOf(rootFd) : std::nullopt;
    platform::DirReader reader;
    for (auto place = places.begin(); device && place != places.end(); ++place) {
        const int fd = platform::openBelow(rootFd, place->first, *device);
        if (fd < 0) {
            why = "cannot read " + root + std::string(place->first) + ": " + std::strerror(errno);
            break;
        }
        // Indexing creates the entry even when no file is found, so an emptied directory is
        // recorded as holding none.
        if (!readFiles(fd, reader, changed[place->second]))
            why = "a file changed in " + root + std::string(place->first) + " has other names";
        platform::closeDir(fd);
        if (!why.empty())
            break;
    }
    if (!device)
        why = "cannot open " + root + ": " + std::strerror(errno);
    platform::closeDir(rootFd);
    return why.empty();
}

} // namespace sifterly::index
