// Refreshing a drive's index from what changed: the directories a watch
// saw change are read again by the walk's rules and the rest of the drive
// is copied from the index as it stands, in walk order, so that the new
// file holds what a whole walk would find now at a fraction of its cost.
//
// The walk order of a directory's subdirectories is its own listing order,
// which the index does not keep (it leaves out directories without files).
// So every directory on the way down to a changed one is listed again, for
// that order only; its own files, unchanged, are copied.
#include "engine/index/build.h"
#include "engine/index/store.h"

#include "platform/dirlist.h"
#include "platform/fileinfo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace sifterly {
namespace {

// The length of the path of the directory above the one whose path is
// the first `length` bytes of `path` ("a/b/" -> "a/" -> "").
std::size_t parentLength(std::string_view path, std::size_t length) {
    const auto slash = length >= 2 ? path.rfind('/', length - 2) : std::string_view::npos;
    return slash == std::string_view::npos ? 0 : slash + 1;
}

using FilesByName = std::unordered_map<std::string_view, std::uint64_t>;
using NamedEntries = std::map<std::string, EntryEvent, std::less<>>;

// Where the index as it stands keeps each directory's files and each
// subtree's directories. Directories of a subtree sit together in walk
// order, the subtree's root first.
class OldRows {
public:
    explicit OldRows(const index::ImageView& view) : view_(view) {
        std::uint64_t nameAt = 0;
        const std::string_view lengths = view.section(index::kNameLengths);
        nameOffsets_.reserve(view.dirs());
        for (std::uint64_t i = 0; i < view.dirs(); ++i) {
            nameOffsets_.push_back(nameAt);
            const auto dir = view.dir(i);
            for (std::uint32_t file = 0; file < dir.fileCount; ++file)
                nameAt += static_cast<unsigned char>(lengths[dir.firstFile + file]);
            noteFirstBelow(dir.path, i);
        }
    }

    // Copies the files of the directory at `path`, if it had any.
    void copyFiles(std::string_view path, index::ImageWriter& writer) const {
        const auto first = firstBelow_.find(path);
        if (first != firstBelow_.end() && view_.dir(first->second).path == path)
            copyDir(first->second, writer);
    }

    // Copies the files of every directory from `path` down.
    void copySubtree(std::string_view path, index::ImageWriter& writer) const {
        const auto first = firstBelow_.find(path);
        if (first == firstBelow_.end())
            return;
        std::uint64_t end = first->second;
        while (end < view_.dirs() && view_.dir(end).path.starts_with(path))
            ++end;
        writer.copyDirs(view_, first->second, end, nameOffsets_[first->second]);
    }

    // Calls `visit(name, place)` for each of the directory's files, in walk order.
    template <class Visit> void eachFile(std::uint64_t dir, Visit&& visit) const {
        const auto record = view_.dir(dir);
        index::ImageView::Names names = namesOf(dir);
        for (std::uint32_t file = 0; file < record.fileCount; ++file)
            visit(names.next(), record.firstFile + file);
    }

    // Which of these names the directory's files have.
    std::set<std::string_view> heldOf(std::uint64_t dir, const NamedEntries& names) const {
        std::set<std::string_view> held;
        eachFile(dir, [&](std::string_view name, std::uint64_t) {
            if (names.contains(name))
                held.insert(name);
        });
        return held;
    }

    // The directory's files by name, as places in the index.
    FilesByName filesOf(std::string_view path) const {
        FilesByName files;
        const auto first = firstBelow_.find(path);
        if (first == firstBelow_.end() || view_.dir(first->second).path != path)
            return files;
        eachFile(first->second, [&](std::string_view name, std::uint64_t place) { files.emplace(name, place); });
        return files;
    }

    index::FileValues valuesOf(std::uint64_t file) const { return view_.values(file); }

    std::uint64_t dirs() const { return view_.dirs(); }
    std::string_view pathOf(std::uint64_t dir) const { return view_.dir(dir).path; }
    // The directory at `path`, when it had files.
    std::optional<std::uint64_t> dirAt(std::string_view path) const {
        const auto first = firstBelow_.find(path);
        if (first == firstBelow_.end() || view_.dir(first->second).path != path)
            return std::nullopt;
        return first->second;
    }
    // Copies the files of the directories from `first` up to `end`.
    void copyRun(std::uint64_t first, std::uint64_t end, index::ImageWriter& writer) const {
        if (first < end)
            writer.copyDirs(view_, first, end, nameOffsets_[first]);
    }
    // The names of the directory's subdirectories that hold files below
    // them, in walk order.
    std::vector<std::string_view> subdirsOf(std::uint64_t dir) const {
        const std::string_view path = view_.dir(dir).path;
        std::vector<std::string_view> names;
        for (std::uint64_t below = dir + 1; below < view_.dirs() && view_.dir(below).path.starts_with(path); ++below) {
            const std::string_view rest = view_.dir(below).path.substr(path.size());
            const std::string_view name = rest.substr(0, rest.find('/'));
            if (names.empty() || names.back() != name)
                names.push_back(name);
        }
        return names;
    }

    // Whether the directory at `path` held a file of that name with other
    // values than these (the last access aside, which reading changes).
    bool changedFile(std::string_view path, std::string_view name, const index::FileValues& now) const {
        const auto first = firstBelow_.find(path);
        if (first == firstBelow_.end() || view_.dir(first->second).path != path)
            return false;
        const auto record = view_.dir(first->second);
        index::ImageView::Names names = namesOf(first->second);
        for (std::uint32_t file = 0; file < record.fileCount; ++file) {
            if (names.next() != name)
                continue;
            const index::FileValues was = view_.values(record.firstFile + file);
            return was.size != now.size || was.writeTime != now.writeTime || was.birthTime != now.birthTime ||
                   was.readOnly != now.readOnly;
        }
        return false;
    }

private:
    // Each directory path and every path above it point at the first
    // directory in walk order below them. A path seen before has all of
    // its ancestors noted already.
    void noteFirstBelow(std::string_view path, std::uint64_t dir) {
        for (std::size_t length = path.size(); firstBelow_.try_emplace(path.substr(0, length), dir).second && length > 0;)
            length = parentLength(path, length);
    }

    // The names of the directory's files, from its first.
    index::ImageView::Names namesOf(std::uint64_t dir) const {
        return {view_.section(index::kNameLengths).substr(view_.dir(dir).firstFile),
                view_.section(index::kNames).substr(nameOffsets_[dir])};
    }

    void copyDir(std::uint64_t dir, index::ImageWriter& writer) const {
        writer.copyDirs(view_, dir, dir + 1, nameOffsets_[dir]);
    }

    const index::ImageView& view_;
    std::vector<std::uint64_t> nameOffsets_;
    std::unordered_map<std::string_view, std::uint64_t> firstBelow_;
};

class Splice {
public:
    Splice(const OldRows& old, const DriveChanges& changes, DirectoryWatcher& watcher, index::ImageWriter& writer,
           dev_t device, const std::atomic<bool>& stop)
        : old_(old), changes_(changes), watcher_(watcher), writer_(writer), device_(device), stop_(stop) {
        for (const auto* paths : {&changes.listed, &changes.whole})
            for (const std::string& path : *paths)
                noteWayTo(path);
    }

    // Adds the directory open on `fd` at `path` and all below it, in walk
    // order. False when the watcher ended it (`why` says why) or stop was
    // asked.
    bool visit(int fd, std::string& path, bool whole) {
        if (stop_.load(std::memory_order_relaxed) || !watcher_.entering(fd, path, why))
            return false;
        const bool relisted = whole || changes_.listed.contains(path);
        if (!relisted)
            old_.copyFiles(path, writer_);
        const std::vector<char> subdirs = list(fd, path, relisted, whole ? nullptr : namedIn(path));
        const std::size_t length = path.size();
        for (const char* name = subdirs.data(); name < subdirs.data() + subdirs.size(); name += std::strlen(name) + 1) {
            path.resize(length);
            path.append(name).push_back('/');
            if (!visitSubdir(fd, name, path, whole || changes_.whole.contains(path)))
                return false;
        }
        path.resize(length);
        return true;
    }

    // Changes to the files of directories that had files, with no
    // directory made, gone, moved or changed in mode: every directory keeps
    // its place in walk order, so only the changed ones are read, each
    // opened by its path, and the rest is copied in runs, without listing
    // the directories on the way down. Nullopt when the changes need the
    // whole splice (nothing is then kept of what was added); else as visit.
    std::optional<bool> filesOnly(int rootFd) {
        if (!changes_.whole.empty())
            return std::nullopt;
        std::vector<std::uint64_t> changed;
        for (const std::string& path : changes_.listed) {
            if (const std::optional<std::uint64_t> dir = old_.dirAt(path))
                changed.push_back(*dir);
            else if (!stillWithoutFiles(rootFd, path))
                return std::nullopt;
        }
        std::sort(changed.begin(), changed.end());
        std::uint64_t copied = 0;
        nothingChanged = true;
        for (const std::uint64_t dir : changed) {
            const std::optional<Read> read = readInPlace(rootFd, dir, copied);
            if (read != Read::Done && read != Read::AsItWas)
                return read ? std::optional(false) : std::nullopt;
            if (read == Read::Done) {
                copied = dir + 1;
                nothingChanged = false;
            }
        }
        if (!nothingChanged)
            old_.copyRun(copied, old_.dirs(), writer_);
        return true;
    }

    std::string why;
    bool otherNamesStale = false;
    bool nothingChanged = false; // every changed directory holds what it held: nothing was written

private:
    enum class Read { Done, AsItWas, Ended };

    // Reads the files of the directory again where it stands, after
    // copying the directories from `copied` on before it; nullopt when it
    // cannot be opened or its subdirectories now come in another order (a
    // directory that grew may be listed in another order). Unless an entry
    // must be placed, its entries kept their order: only the named ones are
    // examined, and it is not listed; AsItWas, nothing copied, when it held
    // none of them.
    std::optional<Read> readInPlace(int rootFd, std::uint64_t dir, std::uint64_t copied) {
        const std::string path(old_.pathOf(dir));
        const int fd = platform::openBelow(rootFd, path, device_);
        if (fd < 0)
            return std::nullopt;
        const NamedEntries* names = namedIn(path);
        const std::set<std::string_view> held = names != nullptr ? old_.heldOf(dir, *names) : std::set<std::string_view>();
        std::optional<Read> read;
        if (stop_.load(std::memory_order_relaxed)) {
            read = Read::Ended;
        } else if (names != nullptr && !entryToPlace(fd, held, *names)) {
            read = held.empty() ? Read::AsItWas : examineNamed(fd, dir, path, *names, copied);
        } else {
            old_.copyRun(copied, dir, writer_);
            if (!watcher_.entering(fd, path, why))
                read = Read::Ended;
            else if (sameOrder(list(fd, path, true, names), old_.subdirsOf(dir)))
                read = Read::Done;
        }
        platform::closeDir(fd);
        return read;
    }

    // Whether a directory the index holds no files of has none to add now
    // (a file made there and gone again, say).
    bool stillWithoutFiles(int rootFd, const std::string& path) const {
        const NamedEntries* names = namedIn(path);
        if (names == nullptr)
            return false;
        const int fd = platform::openBelow(rootFd, path, device_);
        const bool without = fd >= 0 && !entryToPlace(fd, {}, *names);
        platform::closeDir(fd);
        return without;
    }

    const NamedEntries* namedIn(const std::string& path) const {
        const auto named = changes_.names.find(path);
        return named == changes_.names.end() ? nullptr : &named->second;
    }

    // Whether a named entry is there now that was made since or that the
    // directory did not hold (`held`): its place among the directory's
    // entries comes from a listing alone. One that cannot be examined
    // counts as there.
    static bool entryToPlace(int fd, const std::set<std::string_view>& held, const NamedEntries& names) {
        return std::ranges::any_of(names, [&](const auto& entry) {
            platform::FileInfo info;
            if (entry.second != EntryEvent::Made && held.contains(entry.first))
                return false;
            if (platform::inspectAt(fd, entry.first.c_str(), info))
                return info.regular || info.directory;
            return errno != ENOENT;
        });
    }

    // The directory's files as the index holds them, in its order, the
    // named ones examined again: those gone or no longer regular files are
    // left out.
    Read examineNamed(int fd, std::uint64_t dir, const std::string& path, const NamedEntries& names,
                      std::uint64_t copied) {
        old_.copyRun(copied, dir, writer_);
        old_.eachFile(dir, [&](std::string_view name, std::uint64_t place) {
            const auto entry = names.find(name);
            platform::FileInfo info;
            if (entry == names.end())
                writer_.add(path, name, old_.valuesOf(place));
            else if (platform::inspectAt(fd, entry->first.c_str(), info) && info.regular)
                addFile(path, name, info);
        });
        return Read::Done;
    }

    // Whether the subdirectories that held files keep their order among
    // those listed now.
    static bool sameOrder(const std::vector<char>& listed, const std::vector<std::string_view>& before) {
        std::size_t matched = 0;
        for (const char* name = listed.data(); name < listed.data() + listed.size(); name += std::strlen(name) + 1) {
            const std::string_view subdir(name);
            if (matched < before.size() && before[matched] == subdir)
                ++matched;
            else if (std::find(before.begin(), before.end(), subdir) != before.end())
                return false;
        }
        return matched == before.size();
    }

    void noteWayTo(std::string_view path) {
        for (std::size_t length = path.size(); length > 0;) {
            length = parentLength(path, length);
            if (!wayDown_.emplace(path.substr(0, length)).second)
                return;
        }
    }

    bool visitSubdir(int parentFd, const char* name, std::string& path, bool whole) {
        if (!whole && !changes_.listed.contains(path) && !wayDown_.contains(path)) {
            old_.copySubtree(path, writer_);
            return true;
        }
        const int fd = platform::openSubdirectory(parentFd, name, device_);
        if (fd < 0)
            return true; // the walk passes over what it cannot open
        const bool done = visit(fd, path, whole);
        platform::closeDir(fd);
        return done;
    }

    // Lists the directory: its files go to the writer when `files`, its
    // subdirectories' names come back. Hidden names are passed over; an
    // entry of unknown type may be either. With `changed`, a regular file
    // not named there that the index holds keeps its values: a watch would
    // have named it had it changed.
    std::vector<char> list(int fd, const std::string& path, bool files,
                           const NamedEntries* changed) {
        std::vector<char> subdirs;
        const FilesByName kept = changed != nullptr ? old_.filesOf(path) : FilesByName();
        reader_.start(fd);
        for (platform::DirEntry entry; reader_.next(entry);) {
            if (entry.name[0] == '.')
                continue;
            const bool unknown = entry.type == platform::EntryType::Unknown;
            if (entry.type == platform::EntryType::Directory || unknown)
                subdirs.insert(subdirs.end(), entry.name.data(), entry.name.data() + entry.name.size() + 1);
            if (!files || (entry.type != platform::EntryType::Regular && !unknown))
                continue;
            const auto old =
                changed == nullptr || unknown || changed->contains(entry.name) ? kept.end() : kept.find(entry.name);
            platform::FileInfo info;
            if (old != kept.end())
                writer_.add(path, entry.name, old_.valuesOf(old->second));
            else if (platform::inspectAt(fd, entry.name.data(), info) && info.regular)
                addFile(path, entry.name, info);
        }
        return subdirs;
    }

    // A file with other names that changed changed under those names too,
    // in directories that saw no event.
    void addFile(const std::string& path, std::string_view name, const platform::FileInfo& info) {
        const index::FileValues values{info.size, info.writeTime, info.accessTime, info.birthTime, info.readOnly};
        if (info.moreNames && !otherNamesStale)
            otherNamesStale = old_.changedFile(path, name, values);
        writer_.add(path, name, values);
    }

    const OldRows& old_;
    const DriveChanges& changes_;
    DirectoryWatcher& watcher_;
    index::ImageWriter& writer_;
    dev_t device_;
    const std::atomic<bool>& stop_;
    std::unordered_set<std::string_view> wayDown_; // directories above a changed one
    platform::DirReader reader_;
};

} // namespace

void DriveChanges::noteEntry(const std::string& path, std::string_view name, EntryEvent event) {
    // Past these a directory costs about as much read whole.
    constexpr std::size_t kMostPerDirectory = 64, kMostInAll = 16384;
    const bool first = listed.insert(path).second;
    auto at = names.find(path);
    if (!first && at == names.end())
        return; // read whole already
    if (at == names.end())
        at = names.try_emplace(path).first;
    if (const auto entry = at->second.find(name); entry != at->second.end()) {
        if (event == EntryEvent::Made)
            entry->second = event;
        return;
    }
    if (namesHeld >= kMostInAll || at->second.size() >= kMostPerDirectory) {
        namesHeld -= at->second.size();
        names.erase(at);
        return;
    }
    at->second.emplace(name, event);
    ++namesHeld;
}

namespace {

// The index a refresh starts from, checked, and where its rows lie. It is
// kept for the next refresh while the file in its place is the same one:
// the one the last refresh found sound, or wrote.
struct Base {
    explicit Base(std::unique_ptr<index::OpenIndex> index) : open(std::move(index)), rows(open->view) {}
    std::unique_ptr<index::OpenIndex> open;
    OldRows rows;
};
using BaseRef = std::shared_ptr<const Base>;

// An index whose checksums are worked out when it is opened, or, just
// written and sealed by this refresh, taken as sound.
BaseRef openBase(const std::string& root, IndexUpdate& update, bool sealedHere) {
    std::unique_ptr<index::OpenIndex> open =
        index::openIndex(root, update.error, sealedHere ? index::NameChecksums::Later : index::NameChecksums::AtOpen);
    if (open == nullptr)
        return nullptr;
    if (sealedHere)
        open->view.trustChecksums();
    else if (const std::string why = open->view.checkValues(); !why.empty())
        update.error = "the index " + update.path + " " + why;
    return update.error.empty() ? std::make_shared<const Base>(std::move(open)) : nullptr;
}

// The drive directory's base: the one kept, or opened anew; the one just
// written and sealed when `sealedHere`.
BaseRef baseOf(const std::string& root, IndexUpdate& update, bool sealedHere = false) {
    static std::mutex mutex;
    static std::map<std::string, BaseRef> kept;
    const std::lock_guard lock(mutex);
    BaseRef& base = kept[root];
    if (sealedHere || base == nullptr || !index::stillInPlace(*base->open))
        base = openBase(root, update, sealedHere);
    return base;
}

struct Spliced {
    bool done = false;
    bool nothingChanged = false; // the index holds what the drive holds: the writer holds nothing
};

// Splices the changes into the index as it stands, through the writer:
// only the changed directories' files where no directory moved, else the
// whole way down to each.
Spliced spliceChanges(const OldRows& rows, const DriveChanges& changes, DirectoryWatcher& watcher,
                      index::ImageWriter& writer, IndexUpdate& update, const std::atomic<bool>& stop) {
    const int rootFd = platform::openRoot(update.root.c_str());
    const std::optional<dev_t> device = rootFd >= 0 ? platform::deviceOf(rootFd) : std::nullopt;
    Spliced spliced;
    const auto told = [&](const Splice& splice) {
        update.error = splice.why;
        update.otherNamesStale = splice.otherNamesStale;
    };
    if (!device) {
        update.error = "cannot open " + update.root + ": " + std::strerror(errno);
    } else {
        Splice quick(rows, changes, watcher, writer, *device, stop);
        if (const std::optional<bool> quickly = quick.filesOnly(rootFd)) {
            spliced = {*quickly, quick.nothingChanged};
            told(quick);
        } else {
            writer = index::ImageWriter(update.root);
            Splice whole(rows, changes, watcher, writer, *device, stop);
            std::string path;
            spliced.done = whole.visit(rootFd, path, changes.whole.contains(""));
            told(whole);
        }
    }
    platform::closeDir(rootFd);
    return spliced;
}

} // namespace

IndexUpdate refreshIndex(char letter, const DriveChanges& changes, DirectoryWatcher& watcher,
                         const std::atomic<bool>& stop) {
    IndexUpdate update;
    std::string directory;
    if (!index::locateIndex(letter, update, directory))
        return update;
    const BaseRef base = baseOf(update.root, update);
    if (base == nullptr)
        return update;
    const index::ImageView& old = base->open->view;
    index::ImageWriter writer(update.root);
    const Spliced spliced = spliceChanges(base->rows, changes, watcher, writer, update, stop);
    update.files = spliced.nothingChanged ? old.files() : writer.files();
    if (stop.load()) {
        update.outcome = IndexUpdate::Stopped;
        return update;
    }
    if (!spliced.done)
        return update;
    if (spliced.nothingChanged || writer.sameFilesAs(old)) {
        update.outcome = IndexUpdate::Unchanged;
        return update;
    }
    if (index::writeIndex(writer, directory, update)) { // from the old index's pages, still mapped
        IndexUpdate reopened = update;
        baseOf(update.root, reopened, true);
    }
    return update;
}

} // namespace sifterly
