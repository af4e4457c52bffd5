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
#include "engine/index/changedin.h"
#include "engine/index/journal.h"
#include "engine/index/store.h"

#include "platform/dirlist.h"
#include "platform/fileinfo.h"
#include "platform/safefile.h"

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

using FilesByName = std::unordered_map<std::string_view, index::FileValues>;
using NamedEntries = std::map<std::string, EntryEvent, std::less<>>;

// Where the index as it stands keeps each directory's files and each
// subtree's directories, and what its journal holds in place of some of
// them. Directories of a subtree sit together in walk order, the
// subtree's root first.
class OldRows {
public:
    OldRows(const index::ImageView& view, const index::Overlay& overlay) : view_(view), overlay_(overlay) {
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
        if (const std::optional<std::uint64_t> dir = dirAt(path))
            copyRun(*dir, *dir + 1, writer);
    }

    // Copies the files of every directory from `path` down.
    void copySubtree(std::string_view path, index::ImageWriter& writer) const {
        const auto first = firstBelow_.find(path);
        if (first == firstBelow_.end())
            return;
        std::uint64_t end = first->second;
        while (end < view_.dirs() && view_.dir(end).path.starts_with(path))
            ++end;
        copyRun(first->second, end, writer);
    }

    // Copies the files of the directories from `first` up to `end`, those
    // the journal holds from it.
    void copyRun(std::uint64_t first, std::uint64_t end, index::ImageWriter& writer) const {
        for (auto held = overlay_.lower_bound(first); held != overlay_.end() && held->first < end; ++held) {
            writer.copyDirs(view_, first, held->first, nameOffsets_[first]);
            for (const index::Row& row : held->second)
                writer.add(view_.dir(held->first).path, row.name, row.values);
            first = held->first + 1;
        }
        if (first < end)
            writer.copyDirs(view_, first, end, nameOffsets_[first]);
    }

    // Calls `visit(name, values)` for each of the directory's files, in walk order.
    template <class Visit> void eachFile(std::uint64_t dir, Visit&& visit) const {
        if (const auto held = overlay_.find(dir); held != overlay_.end()) {
            for (const index::Row& row : held->second)
                visit(std::string_view(row.name), row.values);
            return;
        }
        const auto record = view_.dir(dir);
        index::ImageView::Names names = namesOf(dir);
        for (std::uint32_t file = 0; file < record.fileCount; ++file)
            visit(names.next(), view_.values(record.firstFile + file));
    }

    // The directory's files as they stand.
    std::vector<index::Row> rowsOf(std::uint64_t dir) const {
        std::vector<index::Row> rows;
        eachFile(dir, [&](std::string_view name, const index::FileValues& values) {
            rows.push_back({std::string(name), values});
        });
        return rows;
    }

    // Which of these names the directory's files have.
    std::set<std::string_view> heldOf(std::uint64_t dir, const NamedEntries& names) const {
        std::set<std::string_view> held;
        eachFile(dir, [&](std::string_view name, const index::FileValues&) {
            if (names.contains(name))
                held.insert(name);
        });
        return held;
    }

    // The directory's files by name, with their values.
    FilesByName filesOf(std::string_view path) const {
        FilesByName files;
        if (const std::optional<std::uint64_t> dir = dirAt(path))
            eachFile(*dir,
                     [&](std::string_view name, const index::FileValues& values) { files.emplace(name, values); });
        return files;
    }

    std::uint64_t dirs() const { return view_.dirs(); }
    std::string_view pathOf(std::uint64_t dir) const { return view_.dir(dir).path; }
    // The directory at `path`, when it had files.
    std::optional<std::uint64_t> dirAt(std::string_view path) const {
        const auto first = firstBelow_.find(path);
        if (first == firstBelow_.end() || view_.dir(first->second).path != path)
            return std::nullopt;
        return first->second;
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
        const FilesByName files = filesOf(path);
        const auto was = files.find(name);
        return was != files.end() && (was->second.size != now.size || was->second.writeTime != now.writeTime ||
                                      was->second.birthTime != now.birthTime || was->second.readOnly != now.readOnly);
    }

private:
    // Each directory path and every path above it point at the first
    // directory in walk order below them. A path seen before has all of
    // its ancestors noted already.
    void noteFirstBelow(std::string_view path, std::uint64_t dir) {
        for (std::size_t length = path.size(); firstBelow_.try_emplace(path.substr(0, length), dir).second && length > 0;)
            length = parentLength(path, length);
    }

    // The names of the directory's files in the index, from its first.
    index::ImageView::Names namesOf(std::uint64_t dir) const {
        return {view_.section(index::kNameLengths).substr(view_.dir(dir).firstFile),
                view_.section(index::kNames).substr(nameOffsets_[dir])};
    }

    const index::ImageView& view_;
    const index::Overlay& overlay_;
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
        std::vector<index::Row> files;
        const std::vector<char> subdirs = list(fd, path, relisted ? &files : nullptr, whole ? nullptr : namedIn(path));
        for (const index::Row& file : files)
            writer_.add(path, file.name, file.values);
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
    // opened by its path, without listing the directories on the way down;
    // `changed` gets the files of those that changed. Nullopt when the
    // changes need the whole splice; else as visit.
    std::optional<bool> filesOnly(int rootFd, index::Overlay& changed) {
        if (!changes_.whole.empty())
            return std::nullopt;
        std::vector<std::uint64_t> dirs;
        for (const std::string& path : changes_.listed) {
            if (const std::optional<std::uint64_t> dir = old_.dirAt(path))
                dirs.push_back(*dir);
            else if (!stillWithoutFiles(rootFd, path))
                return std::nullopt;
        }
        for (const std::uint64_t dir : dirs) {
            std::vector<index::Row> files;
            const std::optional<Read> read = readInPlace(rootFd, dir, files);
            if (read != Read::Done && read != Read::AsItWas)
                return read ? std::optional(false) : std::nullopt;
            if (read == Read::Done && files != old_.rowsOf(dir))
                changed[dir] = std::move(files);
        }
        return true;
    }

    std::string why;
    bool otherNamesStale = false;

private:
    enum class Read { Done, AsItWas, Ended };

    // Reads the files of the directory again where it stands, into
    // `files`; nullopt when it cannot be opened or its subdirectories now
    // come in another order (a directory that grew may be listed in
    // another order). Unless an entry must be placed, its entries kept
    // their order: only the named ones are examined, and it is not listed;
    // AsItWas, nothing read, when it held none of them.
    std::optional<Read> readInPlace(int rootFd, std::uint64_t dir, std::vector<index::Row>& files) {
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
            read = held.empty() ? Read::AsItWas : examineNamed(fd, dir, path, *names, files);
        } else {
            if (!watcher_.entering(fd, path, why))
                read = Read::Ended;
            else if (sameOrder(list(fd, path, &files, names), old_.subdirsOf(dir)))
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
                      std::vector<index::Row>& files) {
        old_.eachFile(dir, [&](std::string_view name, const index::FileValues& values) {
            const auto entry = names.find(name);
            platform::FileInfo info;
            if (entry == names.end())
                files.push_back({std::string(name), values});
            else if (platform::inspectAt(fd, entry->first.c_str(), info) && info.regular)
                addFile(path, name, info, files);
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

    // Lists the directory: its files go to `files` unless that is null,
    // its subdirectories' names come back. Hidden names are passed over; an
    // entry of unknown type may be either. With `changed`, a regular file
    // not named there that the index holds keeps its values: a watch would
    // have named it had it changed.
    std::vector<char> list(int fd, const std::string& path, std::vector<index::Row>* files,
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
            if (files == nullptr || (entry.type != platform::EntryType::Regular && !unknown))
                continue;
            const auto old =
                changed == nullptr || unknown || changed->contains(entry.name) ? kept.end() : kept.find(entry.name);
            platform::FileInfo info;
            if (old != kept.end())
                files->push_back({std::string(entry.name), old->second});
            else if (platform::inspectAt(fd, entry.name.data(), info) && info.regular)
                addFile(path, entry.name, info, *files);
        }
        return subdirs;
    }

    // A file with other names that changed changed under those names too,
    // in directories that saw no event.
    void addFile(const std::string& path, std::string_view name, const platform::FileInfo& info,
                 std::vector<index::Row>& files) {
        const index::FileValues values = index::valuesOf(info);
        if (info.moreNames && !otherNamesStale)
            otherNamesStale = old_.changedFile(path, name, values);
        files.push_back({std::string(name), values});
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

// The index a refresh starts from, checked, with its journal, and where
// its rows lie. It is kept for the next refresh while the file in its
// place is the same one: the one the last refresh found sound, or wrote,
// with the journal as this service last wrote it.
struct Base {
    Base(std::unique_ptr<index::OpenIndex> index, index::Journal read)
        : open(std::move(index)), journal(std::move(read)), rows(open->view, journal.overlay) {}
    std::unique_ptr<index::OpenIndex> open;
    index::Journal journal;
    OldRows rows;
};
using BaseRef = std::shared_ptr<Base>;

// An index whose checksums are worked out when it is opened, or, just
// written and sealed by this refresh, taken as sound; with its journal.
BaseRef openBase(const std::string& directory, IndexUpdate& update, bool sealedHere) {
    std::unique_ptr<index::OpenIndex> open = index::openIndex(
        update.root, update.error, sealedHere ? index::NameChecksums::Later : index::NameChecksums::AtOpen);
    if (open == nullptr)
        return nullptr;
    if (sealedHere)
        open->view.trustChecksums();
    else if (const std::string why = open->view.checkValues(); !why.empty())
        update.error = "the index " + update.path + " " + why;
    index::Journal journal = index::readJournal(directory, open->view);
    if (update.error.empty())
        update.error = journal.problem;
    return update.error.empty() ? std::make_shared<Base>(std::move(open), std::move(journal)) : nullptr;
}

// The drive directory's base: the one kept, or opened anew; the one just
// written and sealed when `sealedHere`.
BaseRef baseOf(const std::string& directory, IndexUpdate& update, bool sealedHere = false) {
    static std::mutex mutex;
    static std::map<std::string, BaseRef> kept;
    const std::lock_guard lock(mutex);
    BaseRef& base = kept[update.root];
    if (sealedHere || base == nullptr || !index::stillInPlace(*base->open))
        base = openBase(directory, update, sealedHere);
    return base;
}

struct Spliced {
    bool done = false;
    bool inPlace = false; // only files changed: `changed` holds those directories' files, the writer nothing
    index::Overlay changed;
};

// Splices the changes into the index as it stands: only the changed
// directories' files where no directory moved, else through the writer,
// the whole way down to each.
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
        if (const std::optional<bool> quickly = quick.filesOnly(rootFd, spliced.changed)) {
            spliced.done = *quickly;
            spliced.inPlace = true;
            told(quick);
        } else {
            Splice whole(rows, changes, watcher, writer, *device, stop);
            std::string path;
            spliced.done = whole.visit(rootFd, path, changes.whole.contains(""));
            told(whole);
        }
    }
    platform::closeDir(rootFd);
    return spliced;
}

// Writes a new index, which leaves the journal behind, and keeps it as
// the next refresh's base; false when it cannot be written.
bool writeAnew(const index::ImageWriter& writer, const std::string& directory, IndexUpdate& update) {
    if (!index::writeIndex(writer, directory, update)) // from the old index's pages, still mapped
        return false;
    IndexUpdate reopened = update;
    baseOf(directory, reopened, true);
    return true;
}

// Files changed in directories the index holds go to its journal; past a
// share of the index's size the journal is written anew holding each
// directory once, or, when that is still too long, into a new index. The
// base's journal takes the changes at once; should writing them fail, it
// is read back as it stands.
void journalChanges(Base& base, index::Overlay changed, const std::string& directory, IndexUpdate& update) {
    const index::ImageView& view = base.open->view;
    index::Overlay& overlay = base.journal.overlay;
    if (changed.empty()) {
        update.files = index::filesWith(view, overlay);
        update.outcome = IndexUpdate::Unchanged;
        return;
    }
    const std::uint64_t most = std::max<std::uint64_t>(64 << 10, view.body().size() / 32);
    constexpr std::uint64_t kHeader = sizeof(index::JournalHeader);
    std::string record = index::journalRecord(changed);
    const bool fits = std::max(base.journal.soundEnd, kHeader) + record.size() <= most;
    for (auto& [dir, files] : changed)
        overlay[dir] = std::move(files);
    update.files = index::filesWith(view, overlay);
    if (!fits)
        record = index::journalRecord(overlay);
    if (!fits && kHeader + record.size() > most / 2) {
        index::ImageWriter writer(update.root);
        base.rows.copyRun(0, view.dirs(), writer);
        if (!writeAnew(writer, directory, update))
            base.journal = index::readJournal(directory, view);
        return;
    }
    static const index::Journal kNone;
    const std::uint64_t end = (fits ? std::max(base.journal.soundEnd, kHeader) : kHeader) + record.size();
    if (const int error = index::appendJournal(directory, view, fits ? base.journal : kNone, record); error != 0) {
        update.error = "cannot write " + directory + "/" + index::journalFileName(update.root) + ": " +
                       platform::storeErrorText(error);
        base.journal = index::readJournal(directory, view);
        return;
    }
    base.journal.soundEnd = end;
    update.outcome = IndexUpdate::Written;
}

} // namespace

IndexUpdate refreshIndex(char letter, const DriveChanges& changes, DirectoryWatcher& watcher,
                         const std::atomic<bool>& stop) {
    IndexUpdate update;
    std::string directory;
    if (!index::locateIndex(letter, update, directory))
        return update;
    const BaseRef base = baseOf(directory, update);
    if (base == nullptr)
        return update;
    index::ImageWriter writer(update.root);
    Spliced spliced = spliceChanges(base->rows, changes, watcher, writer, update, stop);
    if (stop.load()) {
        update.outcome = IndexUpdate::Stopped;
        return update;
    }
    if (!spliced.done)
        return update;
    if (spliced.inPlace) {
        journalChanges(*base, std::move(spliced.changed), directory, update);
        return update;
    }
    update.files = writer.files();
    // Rows the same as the index's alone still leave out its journal.
    if (base->journal.overlay.empty() && writer.sameFilesAs(base->open->view)) {
        update.outcome = IndexUpdate::Unchanged;
        return update;
    }
    writeAnew(writer, directory, update);
    return update;
}

} // namespace sifterly
