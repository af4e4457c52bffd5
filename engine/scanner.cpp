// The drive scanner: one thread that walks every drive of the drive string
// once per template and reports the files whose names match.
//
// Each walk runs on two cores: a reading thread walks the tree and hands
// over, directory by directory, the names that match the template; the
// scanning thread inspects those files, loads the record and calls back,
// in walk order. A file is inspected just before it is reported, so one
// that vanished meanwhile is passed over.
//
// The reading thread holds one open handle per directory level (up to a
// budget) and works relative to it, so no path is ever resolved from the
// root and depth is not limited by PATH_MAX. Each directory is read once:
// its matching names first, then its subdirectories, kept in order and
// walked afterwards.
#include "engine/engine.h"

#include "engine/handoff.h"

#include "platform/dirlist.h"
#include "platform/drives.h"
#include "platform/fileinfo.h"

#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace sifterly {

// One directory of the walk's current branch.
struct DirLevel {
    int fd = -1;                   // -1 while closed to stay within the budget
    platform::FileIdentity identity; // taken when the handle is closed for the budget
    const char* name = nullptr;    // in the parent's subdirs; nullptr for the root
    std::size_t pathLength = 0;    // of the directory's path, trailing '/' included
    std::vector<char> subdirs;     // NUL-terminated names, in directory order
    std::size_t nextSubdir = 0;
};

// The reading thread's side of one walk.
struct Walk {
    explicit Walk(Handoff& handoff) : handoff(handoff) {}

    Handoff& handoff;
    std::string path;              // the current directory's path
    std::vector<DirLevel> levels;  // [0] is the root; grows to the deepest level seen
    platform::DirReader reader;
    std::string upperName;
    std::string_view tail;         // what every matching name ends with: the template after its last '*'
    DirBatch* batch = nullptr;     // the current directory's matches, once there is one
    int openHandles = 0;
};

namespace {

// Directory handles kept open at once; deeper ancestors are reopened by
// name when the walk climbs back to them.
constexpr int kOpenHandleBudget = 64;
// Directories read ahead of the scanning thread, each holding a handle.
constexpr std::size_t kBatchesInFlight = 16;

// Never destroyed: a front end may end the process while a search runs.
struct Search {
    std::thread thread;
    platform::DriveMap drives;
    std::atomic<bool> stopRequested{false};
    unsigned long serial = 0;
};
Search& search() {
    static Search* instance = new Search;
    return *instance;
}

bool stopping() { return search().stopRequested.load(std::memory_order_relaxed); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void upperCaseInto(std::string& out, std::string_view text) {
    out.assign(text);
    for (char& c : out)
        c = upper(c);
}

void closeLevel(Walk& walk, DirLevel& level) {
    if (level.fd < 0)
        return;
    platform::closeDir(level.fd);
    level.fd = -1;
    --walk.openHandles;
}

// Counts a newly opened level and, over the budget, closes the shallowest
// open ancestor below it (never the root, which anchors every reopening).
void noteOpened(Walk& walk, std::size_t depth) {
    if (++walk.openHandles <= kOpenHandleBudget)
        return;
    for (std::size_t i = 1; i < depth; ++i) {
        DirLevel& level = walk.levels[i];
        if (level.fd >= 0) {
            if (!platform::identify(level.fd, level.identity))
                level.nextSubdir = level.subdirs.size(); // could not come back to it
            closeLevel(walk, level);
            return;
        }
    }
}

// Reopens a level closed for the budget, from its nearest open ancestor,
// provided each directory on the way is still the one walked before.
bool ensureOpen(Walk& walk, std::size_t depth) {
    std::size_t open = depth;
    while (walk.levels[open].fd < 0)
        --open; // the root stays open, so this stops
    for (std::size_t i = open + 1; i <= depth; ++i) {
        DirLevel& level = walk.levels[i];
        const int fd = platform::openSubdirectory(walk.levels[i - 1].fd, level.name);
        platform::FileIdentity identity;
        if (fd < 0 || !platform::identify(fd, identity) || !(identity == level.identity)) {
            platform::closeDir(fd);
            return false;
        }
        level.fd = fd;
        noteOpened(walk, i);
    }
    return true;
}

DirLevel& levelAt(Walk& walk, std::size_t depth) {
    if (walk.levels.size() <= depth)
        walk.levels.resize(depth + 1);
    return walk.levels[depth];
}

// The next subdirectory name of a level, or nullptr when all are walked.
const char* nextSubdirectory(DirLevel& level) {
    if (level.nextSubdir >= level.subdirs.size())
        return nullptr;
    const char* name = level.subdirs.data() + level.nextSubdir;
    level.nextSubdir += std::strlen(name) + 1;
    return name;
}

// Makes the subdirectory `name` of the level at `depth` the next level
// down; false when it cannot be entered.
bool descend(Walk& walk, std::size_t depth, const char* name) {
    if (!ensureOpen(walk, depth)) {
        DirLevel& lost = walk.levels[depth];
        lost.nextSubdir = lost.subdirs.size(); // gone or replaced: skip the rest
        return false;
    }
    const int fd = platform::openSubdirectory(walk.levels[depth].fd, name);
    if (fd < 0)
        return false;
    walk.path.resize(walk.levels[depth].pathLength);
    walk.path.append(name).push_back('/');
    DirLevel& child = levelAt(walk, depth + 1);
    child.fd = fd;
    child.name = name;
    child.pathLength = walk.path.size();
    child.subdirs.clear();
    child.nextSubdir = 0;
    noteOpened(walk, depth + 1);
    return true;
}

void keepSubdirectory(DirLevel& level, std::string_view name) {
    level.subdirs.insert(level.subdirs.end(), name.begin(), name.end());
    level.subdirs.push_back('\0');
}

// Whether the name ends with the (upper-case) tail, letters in either case.
bool endsLike(std::string_view name, std::string_view tail) {
    if (name.size() < tail.size())
        return false;
    const char* end = name.data() + (name.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (upper(end[i]) != tail[i])
            return false;
    return true;
}

// Most names fail at their ending, which is checked before any copy.
bool matches(Walk& walk, std::string_view name, std::string_view tmpl) {
    if (!endsLike(name, walk.tail))
        return false;
    upperCaseInto(walk.upperName, name);
    return cmptmpl(walk.upperName, tmpl, 1);
}

bool halted(const Walk& walk) { return stopping() || walk.handoff.cancelled(); }

// The scanning thread's side: what one report reuses.
struct Delivery {
    std::string path;
    FILEFINDBUF3 entry;
};

// Inspects one handed-over name and reports it if it is still a regular
// file; a name gone since the listing is passed over.
void report(Delivery& delivery, const DirBatch& batch, const char* name) {
    platform::FileInfo info;
    if (!platform::inspectAt(batch.fd, name, info) || !info.regular)
        return;
    FILEFINDBUF3& entry = delivery.entry;
    entry.cbFile = info.size;
    entry.creation = platform::localStamp(info.birthTime);
    entry.lastAccess = platform::localStamp(info.accessTime);
    entry.lastWrite = platform::localStamp(info.writeTime);
    entry.attrFile = info.readOnly ? unsigned{FILE_READONLY} : 0u;
    entry.name = name;
    SetVars(entry);
    delivery.path.assign(batch.path).append(name);
    addString(delivery.path, entry);
}

void deliver(Delivery& delivery, DirBatch& batch) {
    for (const char* name = batch.names.data(); name < batch.names.data() + batch.names.size() && !stopping();
         name += std::strlen(name) + 1)
        report(delivery, batch, name);
    platform::closeDir(batch.fd);
    batch.fd = -1;
}

void closeAll(Walk& walk) {
    for (DirLevel& level : walk.levels)
        closeLevel(walk, level);
}

// Calls `each` for every template of a list separated by blanks and tabs.
template <typename Each>
void forEachTemplate(std::string_view list, Each each) {
    constexpr std::string_view kSeparators = " \t";
    for (auto start = list.find_first_not_of(kSeparators); start != std::string_view::npos;) {
        const auto end = list.find_first_of(kSeparators, start);
        each(list.substr(start, end - start));
        start = list.find_first_not_of(kSeparators, end);
    }
}

} // namespace

std::string scanDisk;
std::string exten;
std::atomic<unsigned long> ti{0};
std::atomic<char> currDisk{0};

// Adds a matching name to the directory's batch, taking a batch on the
// first; false when the scanning thread wants no more.
bool keepMatch(Walk& walk, std::string_view name) {
    if (walk.batch == nullptr) {
        walk.batch = walk.handoff.blank();
        if (walk.batch == nullptr)
            return false;
        walk.batch->names.clear();
    }
    walk.batch->names.insert(walk.batch->names.end(), name.data(), name.data() + name.size() + 1);
    return true;
}

// Hands the directory's batch over with a handle of the directory, which
// the scanning thread inspects the files through.
void handOver(Walk& walk, const DirLevel& level) {
    DirBatch& batch = *walk.batch;
    batch.fd = platform::duplicate(level.fd);
    if (batch.fd < 0)
        return; // cannot be inspected: passed over like vanished files; the batch is reused
    batch.path.assign(walk.path, 0, level.pathLength);
    walk.handoff.send();
    walk.batch = nullptr;
}

void scanFiles(Walk& walk, DirLevel& level, std::string_view tmpl) {
    walk.reader.start(level.fd);
    platform::DirEntry entry;
    while (!halted(walk) && walk.reader.next(entry)) {
        if (entry.name[0] == '.')
            continue; // hidden, and "." and ".."
        const bool unknown = entry.type == platform::EntryType::Unknown;
        if (entry.type == platform::EntryType::Directory || unknown)
            keepSubdirectory(level, entry.name);
        if ((entry.type == platform::EntryType::Regular || unknown) && matches(walk, entry.name, tmpl) &&
            !keepMatch(walk, entry.name))
            return;
    }
    if (walk.batch != nullptr && !walk.batch->names.empty() && !halted(walk))
        handOver(walk, level);
    if (level.subdirs.empty() && level.name != nullptr)
        closeLevel(walk, level); // a leaf needs its handle no longer
}

// The reading thread: walks the tree below the root and hands over the
// matching names of each directory, in walk order.
void readTree(Handoff& handoff, std::string_view rootPath, std::string_view tmpl) {
    Walk walk(handoff);
    walk.tail = tmpl.substr(tmpl.rfind('*') + 1);
    walk.path.assign(rootPath);
    const int fd = platform::openRoot(walk.path.c_str());
    if (fd < 0)
        return;
    DirLevel& root = levelAt(walk, 0);
    root.fd = fd;
    root.pathLength = walk.path.size();
    walk.openHandles = 1;
    scanFiles(walk, root, tmpl);

    std::size_t depth = 0;
    while (!halted(walk)) {
        const char* name = nextSubdirectory(walk.levels[depth]);
        if (name == nullptr) {
            closeLevel(walk, walk.levels[depth]);
            if (depth == 0)
                break;
            --depth;
        } else if (descend(walk, depth, name)) {
            ++depth;
            scanFiles(walk, walk.levels[depth], tmpl);
        }
    }
    closeAll(walk);
}

// The walk reads on a second thread while this one reports; without a
// second thread it reads and reports on this one.
void scanDir(std::string_view rootPath, std::string_view tmpl) {
    Handoff handoff(kBatchesInFlight);
    Delivery delivery;
    std::thread reader;
    try {
        reader = std::thread([&] {
            readTree(handoff, rootPath, tmpl);
            handoff.close();
        });
    } catch (const std::system_error&) {
        handoff.deliverInline([&](DirBatch& batch) { deliver(delivery, batch); });
        readTree(handoff, rootPath, tmpl);
        return;
    }
    while (DirBatch* batch = handoff.receive()) {
        deliver(delivery, *batch);
        handoff.release();
        if (stopping())
            handoff.cancel();
    }
    reader.join();
}

bool SetFSType(char drive) {
    const platform::Drive* mapped = search().drives.find(drive);
    if (mapped == nullptr)
        return false;
    if (const auto fat = platform::isFatDrive(*mapped))
        FAT = *fat;
    return true;
}

void _scanAll() {
    for (const char letter : scanDisk) {
        if (stopping())
            break;
        currDisk = letter;
        if (!SetFSType(letter))
            continue; // names no drive: yields nothing
        const std::string root = search().drives.find(letter)->root;
        forEachTemplate(exten, [&](std::string_view tmpl) {
            if (!stopping())
                scanDir(root, tmpl);
        });
    }
    ti = 0;
    // Whoever sets the flag first decides: a search ended from outside
    // before this point never reaches Stop().
    if (!search().stopRequested.exchange(true))
        Stop();
}

bool scanAll(std::string_view templates, std::string_view drives) {
    Search& s = search();
    if (ti != 0)
        return false;
    waitScan(); // a finished search's thread may still be returning from Stop()
    s.drives = platform::DriveMap::fromEnvironment();
    scanDisk.assign(drives);
    currDisk = drives.empty() ? '\0' : drives.front(); // the first drive to be scanned
    upperCaseInto(exten, templates);
    s.stopRequested = false;
    ti = ++s.serial;
    try {
        s.thread = std::thread(_scanAll);
    } catch (const std::system_error&) {
        ti = 0;
        return false;
    }
    return true;
}

void waitScan() {
    std::thread& thread = search().thread;
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

void endScan() {
    search().stopRequested = true;
    waitScan();
    ti = 0;
}

} // namespace sifterly
