// The drive scanner: one thread that walks every drive of the drive string
// once per template and reports the files whose names match.
//
// Each walk is shared by walker threads that take whole directories: open
// one relative to its parent's handle, read its entries once, inspect the
// files whose names match and note its subdirectories as further work.
// The scanning thread takes the directories' results in walk order (a
// directory's files, then its subdirectories one after another, depth
// first), loads the record and calls back. Walkers take the unread
// directory nearest to what the scanning thread needs next, and wait when
// the results read ahead reach a budget; the scanning thread reads a
// directory itself when no walker has taken it yet, so it never waits for
// one that nobody reads. While reads wait on the disk, helpers read like
// walkers, so that more reads are in flight than there are walkers.
#include "engine/engine.h"

#include "engine/dirhandles.h"
#include "engine/outofmemory.h"
#include "engine/readpace.h"
#include "engine/walkqueue.h"

#include "platform/dirlist.h"
#include "platform/drives.h"
#include "platform/fileinfo.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace sifterly {
namespace {

// Directory handles kept open as anchors; deeper ones are reopened through
// their nearest open ancestor when needed again.
constexpr int kOpenHandleBudget = 64;
// Results read ahead of the scanning thread, in bytes.
constexpr std::size_t kResultBudget = 2 * 1024 * 1024;
// Helpers that join each walker while reads wait on the disk.
constexpr unsigned kHelpersPerWalker = 2;

// Never destroyed: a front end may end the process while a search runs.
struct Search {
    std::thread thread;
    platform::DriveMap drives;
    std::atomic<bool> stopRequested{false};
    std::atomic<ScanFailure> failure{ScanFailure::None};
    unsigned long serial = 0;
};
Search& search() {
    static Search* instance = new Search;
    return *instance;
}

bool stopping() {
    return search().stopRequested.load(std::memory_order_relaxed) ||
           search().failure.load(std::memory_order_relaxed) != ScanFailure::None;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void upperCaseInto(std::string& out, std::string_view text) {
    out.assign(text);
    for (char& c : out)
        c = upper(c);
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

// What every thread of one walk shares.
struct Walk {
    explicit Walk(dev_t device) : handles(queue, kOpenHandleBudget, device) {}

    std::string_view tmpl;
    std::string_view tail; // what every matching name ends with: the template after its last '*'
    bool tailDecides = false; // the template is stars and then the tail
    WalkQueue queue{kResultBudget};
    DirHandles handles;
    ReadPace pace;
    unsigned helperCount = 0;
    std::once_flag helpersStarted;
    std::vector<std::thread> helpers; // started at the first slow pace

    bool halted() const { return stopping() || queue.ended(); }
};

// What one thread reuses from directory to directory.
struct Walker {
    platform::DirReader reader;
    std::string upperName;
    std::vector<DirNode*> cache; // blank nodes at hand
    // Found in the directory read before: room made at once, since most
    // directories of a tree are alike.
    std::size_t lastFiles = 0;
    std::size_t lastNameBytes = 0;
};

// Most names fail at their ending, which is checked before any copy.
bool matches(const Walk& walk, Walker& walker, std::string_view name) {
    if (!endsLike(name, walk.tail))
        return false;
    if (walk.tailDecides)
        return true;
    upperCaseInto(walker.upperName, name);
    return cmptmpl(walker.upperName, walk.tmpl, 1);
}

// Inspects a matching name and keeps it when it is (still) a regular file.
void inspect(DirNode& node, int fd, std::string_view name) {
    platform::FileInfo info;
    if (!platform::inspectAt(fd, name.data(), info) || !info.regular)
        return;
    node.files.push_back({info.size, platform::packedLocalStamp(info.birthTime),
                          platform::packedLocalStamp(info.accessTime), platform::packedLocalStamp(info.writeTime),
                          static_cast<std::uint32_t>(node.fileNames.size()), static_cast<std::uint16_t>(name.size()),
                          info.readOnly});
    node.fileNames.insert(node.fileNames.end(), name.data(), name.data() + name.size() + 1);
}

void noteSubdirectories(Walk& walk, Walker& walker, DirNode& node) {
    const char* names = node.subdirNames.data();
    for (const char* name = names; name < names + node.subdirNames.size(); name += std::strlen(name) + 1) {
        DirNode* child = walk.queue.make(walker.cache);
        child->parent = &node;
        child->name = name;
        child->depth = node.depth + 1;
        child->pastDone.store(&node, std::memory_order_relaxed);
        node.subdirs.push_back(child);
    }
}

void startHelpers(Walk& walk);

// The entries of an open directory: its matching files, inspected, and
// its subdirectories, in directory order. How many entries there were.
std::size_t readEntries(Walk& walk, Walker& walker, DirNode& node, int fd) {
    if (everyReadOutOfMemory.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    walker.reader.start(fd);
    node.files.reserve(walker.lastFiles);
    node.fileNames.reserve(walker.lastNameBytes);
    platform::DirEntry entry;
    std::size_t entries = 0;
    for (; !walk.halted() && walker.reader.next(entry); ++entries) {
        if (entry.name[0] == '.')
            continue; // hidden, and "." and ".."
        const bool unknown = entry.type == platform::EntryType::Unknown;
        if (entry.type == platform::EntryType::Directory || unknown)
            node.subdirNames.insert(node.subdirNames.end(), entry.name.data(), entry.name.data() + entry.name.size() + 1);
        if ((entry.type == platform::EntryType::Regular || unknown) && matches(walk, walker, entry.name))
            inspect(node, fd, entry.name);
    }
    walker.lastFiles = node.files.size();
    walker.lastNameBytes = node.fileNames.size();
    if (!walk.halted())
        noteSubdirectories(walk, walker, node);
    return entries;
}

// Reads one directory once. One that cannot be opened has no entries; one
// read when memory runs out is handed on as far as it was read, and the
// search ends.
void readDirectory(Walk& walk, Walker& walker, DirNode& node) {
    const auto start = std::chrono::steady_clock::now();
    const bool root = node.parent == nullptr;
    const int fd = root ? node.fd.load(std::memory_order_relaxed) : walk.handles.open(node);
    if (fd < 0) {
        if (errno == ENOMEM)
            runOutOfMemory();
        return;
    }
    std::size_t entries = 0;
    try {
        entries = readEntries(walk, walker, node, fd);
    } catch (const std::bad_alloc&) {
        runOutOfMemory();
    }
    node.heldBytes = node.files.capacity() * sizeof(FoundEntry) + node.fileNames.capacity();
    if (!root)
        walk.handles.keepOrClose(node, fd);
    if (walk.pace.note(std::chrono::steady_clock::now() - start, entries))
        startHelpers(walk);
}

// A walker's own memory runs out only where it holds no directory: every
// directory it took is handed on, read or not.
void runWalker(Walk& walk) {
    try {
        Walker walker;
        for (DirNode* node = walk.queue.finishAndTake(nullptr, walker.cache); node != nullptr;
             node = walk.queue.finishAndTake(node, walker.cache))
            readDirectory(walk, walker, *node);
    } catch (const std::bad_alloc&) {
        runOutOfMemory();
    }
}

// Reads from `node` on while the pace stays slow. The directory read last,
// once the pace is quick, or nullptr when the walk is over.
DirNode* readWhileSlow(Walk& walk, Walker& walker, DirNode* node) {
    while (node != nullptr) {
        readDirectory(walk, walker, *node);
        if (!walk.pace.stillSlow())
            return node;
        node = walk.queue.finishAndTake(node, walker.cache);
    }
    return nullptr;
}

// Reads like a walker while the pace is slow, and waits while it is quick.
void runHelper(Walk& walk) {
    try {
        Walker walker;
        while (walk.pace.awaitSlow()) {
            DirNode* last = readWhileSlow(walk, walker, walk.queue.finishAndTake(nullptr, walker.cache));
            if (last == nullptr)
                return; // the walk is over
            walk.queue.finish(*last);
        }
    } catch (const std::bad_alloc&) {
        runOutOfMemory();
    }
}

// Helpers that cannot be started leave the reading to the walkers.
void startHelpers(Walk& walk) {
    std::call_once(walk.helpersStarted, [&walk] {
        for (unsigned i = 0; i < walk.helperCount; ++i) {
            try {
                walk.helpers.emplace_back(runHelper, std::ref(walk));
            } catch (const std::system_error&) {
                break;
            } catch (const std::bad_alloc&) {
                break;
            }
        }
    });
}

// The scanning thread's side: the walk in order.
class Delivery {
public:
    Delivery(Walk& walk, std::string_view rootPath) : walk_(walk), path_(rootPath) {}

    void run(DirNode& root) {
        struct Level {
            DirNode* node;
            std::size_t nextSubdir;
            std::size_t pathLength;
        };
        std::vector<Level> branch;
        obtainAndReport(root);
        branch.push_back({&root, 0, path_.size()});
        while (!branch.empty() && !stopping()) {
            Level& level = branch.back();
            if (level.nextSubdir == level.node->subdirs.size()) {
                if (level.node != &root)
                    walk_.queue.recycle(level.node);
                branch.pop_back();
                continue;
            }
            DirNode* child = level.node->subdirs[level.nextSubdir++];
            path_.resize(level.pathLength);
            path_.append(child->name).push_back('/');
            obtainAndReport(*child);
            branch.push_back({child, 0, path_.size()});
        }
    }

private:
    // Reads the directory here when no walker has taken it. While a walker
    // reads it, this thread reads the next unread directories rather than
    // wait, and waits only when there are none.
    void obtain(DirNode& node) {
        if (WalkQueue::claim(node)) {
            readDirectory(walk_, self_, node);
            walk_.queue.finish(node);
            return;
        }
        DirNode* other = nullptr;
        while (!WalkQueue::isRead(node) && (other = walk_.queue.finishAndTryTake(other)) != nullptr)
            readDirectory(walk_, self_, *other);
        if (other != nullptr)
            walk_.queue.finish(*other);
        WalkQueue::waitRead(node);
    }

    void obtainAndReport(DirNode& node) {
        obtain(node);
        const std::size_t dirLength = path_.size();
        for (const FoundEntry& found : node.files) {
            if (stopping())
                break;
            unpack(found, node);
            SetVars(entry_);
            path_.resize(dirLength);
            path_.append(entry_.name);
            addString(path_, entry_);
        }
        path_.resize(dirLength);
        walk_.queue.delivered(node);
    }

    void unpack(const FoundEntry& found, const DirNode& node) {
        entry_.cbFile = found.size;
        entry_.creation = unpackStamp(found.creation);
        entry_.lastAccess = unpackStamp(found.lastAccess);
        entry_.lastWrite = unpackStamp(found.lastWrite);
        entry_.attrFile = found.readOnly ? unsigned{FILE_READONLY} : 0u;
        entry_.name = {node.fileNames.data() + found.nameOffset, found.nameLength};
    }

    Walk& walk_;
    Walker self_;
    std::string path_;
    FILEFINDBUF3 entry_;
};

unsigned walkerCount() {
    const unsigned wanted = scanThreads.load(std::memory_order_relaxed);
    if (wanted > 0)
        return wanted;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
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
std::atomic<unsigned> scanThreads{0};

// Walkers that cannot be started leave their share to the others, and in
// the end to the scanning thread, which reads whatever nobody has taken.
void scanDir(std::string_view rootPath, std::string_view tmpl) {
    const std::string path(rootPath);
    const int rootFd = platform::openRoot(path.c_str());
    const std::optional<dev_t> device = rootFd >= 0 ? platform::deviceOf(rootFd) : std::nullopt;
    if (!device) {
        platform::closeDir(rootFd);
        return;
    }
    Walk walk(*device);
    walk.tmpl = tmpl;
    walk.tail = tmpl.substr(tmpl.rfind('*') + 1);
    walk.tailDecides = tmpl.starts_with('*') && tmpl.find_first_not_of('*') >= tmpl.size() - walk.tail.size();
    std::vector<DirNode*> none;
    DirNode* root = walk.queue.make(none);
    root->fd.store(rootFd, std::memory_order_relaxed);
    walk.queue.start(root);

    const unsigned walkerTotal = walkerCount();
    walk.helperCount = kHelpersPerWalker * walkerTotal;
    std::vector<std::thread> walkers;
    for (unsigned i = walkerTotal; i > 0; --i) {
        try {
            walkers.emplace_back(runWalker, std::ref(walk));
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    try {
        Delivery(walk, path).run(*root);
    } catch (const std::bad_alloc&) {
        runOutOfMemory(); // the scanning thread's own memory, or the front end's in a callback
    }
    walk.queue.end();
    walk.pace.end();
    for (std::thread& walker : walkers)
        walker.join();
    for (std::thread& helper : walk.helpers)
        helper.join();
    walk.handles.closeAll(walk.queue.nodes()); // the root's handle too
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
    try {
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
    } catch (const std::bad_alloc&) {
        runOutOfMemory(); // before a walk's threads start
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
    try {
        s.drives = platform::DriveMap::fromEnvironment();
        scanDisk.assign(drives);
        upperCaseInto(exten, templates);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    currDisk = drives.empty() ? '\0' : drives.front(); // the first drive to be scanned
    s.stopRequested = false;
    s.failure = ScanFailure::None;
    ti = ++s.serial;
    try {
        s.thread = std::thread(_scanAll);
    } catch (const std::system_error& failure) {
        ti = 0;
        errno = failure.code().value();
        return false;
    } catch (const std::bad_alloc&) {
        ti = 0;
        errno = ENOMEM;
        return false;
    }
    return true;
}

ScanFailure scanFailure() { return search().failure.load(std::memory_order_relaxed); }

void runOutOfMemory() { search().failure.store(ScanFailure::OutOfMemory, std::memory_order_relaxed); }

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
