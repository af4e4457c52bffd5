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
//
// With a contents filter the scanning thread's part splits in two, still
// in walk order: it asks the front end's verdict on each file as the
// directory comes (the one evaluator, on the one thread that evaluates)
// and offers the files it holds for to the walkers, which read them before
// any further directory; then it reports the earliest offered file once
// that one is read, and so on. A bounded ring of offered files keeps the
// walkers busy while the scanning thread waits for the earliest; when no
// walker has taken that one, the scanning thread reads it itself, and
// while a walker reads it, reads later ones. A query error arises, if at
// all, at the first file of a walk (it does not depend on a file's values),
// and every walk's files are reported before the next walk begins, so
// nothing offered is pending when an error comes: the output up to an
// error, as all the output, is the same for every number of threads.
#include "engine/engine.h"

#include "engine/contents.h"

#include "engine/dirhandles.h"
#include "engine/index/answer.h"
#include "engine/nametemplate.h"
#include "engine/outofmemory.h"
#include "engine/readpace.h"
#include "engine/treewalk.h"
#include "engine/walkqueue.h"

#include "platform/dirlist.h"
#include "platform/drives.h"
#include "platform/fileinfo.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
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
    std::unique_ptr<ContentsMatcher> contents; // nullptr: no contents filter
    QueryVerdict queryHolds = nullptr;
};
Search& search() {
    static Search* instance = new Search;
    return *instance;
}

bool outOfMemory() { return search().failure.load(std::memory_order_relaxed) != ScanFailure::None; }

bool stopping() { return search().stopRequested.load(std::memory_order_relaxed) || outOfMemory(); }

// Files offered for reading and not yet reported, in walk order.
constexpr std::size_t kPendingFiles = 256;

struct FileRead : QueuedFile {
    FoundEntry found{};
    std::string path;          // full path; reused from file to file
    std::size_t nameStart = 0; // where the name begins in the path
    bool holds = false;        // the contents matched
    std::string line;          // the first matching line
};

// A ring of reads, owned by the walk so that it outlives the walkers.
class FileReadRing {
public:
    FileReadRing() : reads_(new FileRead[kPendingFiles]) {}
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == kPendingFiles; }
    FileRead& first() { return reads_[first_]; }
    FileRead& push() { return reads_[(first_ + count_++) % kPendingFiles]; }
    void pop() {
        first_ = (first_ + 1) % kPendingFiles;
        --count_;
    }

private:
    std::unique_ptr<FileRead[]> reads_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

// What every thread of one walk shares.
struct Walk {
    Walk(std::string_view tmpl, FileSink& sink, StampForm stamps, const std::atomic<bool>& stop, dev_t device)
        : name(tmpl), sink(sink), stamps(stamps), stop(stop), handles(queue, kOpenHandleBudget, device) {}

    NameTemplate name;
    FileSink& sink;
    StampForm stamps;
    const std::atomic<bool>& stop;
    WalkQueue queue{kResultBudget};
    DirHandles handles;
    ReadPace pace;
    unsigned helperCount = 0;
    std::once_flag helpersStarted;
    std::vector<std::thread> helpers; // started at the first slow pace
    // The contents filter, if any, and what reading by path needs.
    const ContentsMatcher* contents = nullptr;
    QueryVerdict queryHolds = nullptr;
    int rootFd = -1;
    std::size_t rootLength = 0; // of the root's path, which the files' paths begin with
    FileReadRing pending;

    bool halted() const { return stop.load(std::memory_order_relaxed) || outOfMemory() || queue.ended(); }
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
    std::unique_ptr<ContentsReader> contents; // made at the first file read
};

bool matches(const Walk& walk, Walker& walker, std::string_view name) {
    return walk.name.matches(name, walker.upperName);
}

PackedStamp stampIn(StampForm form, std::int64_t moment) {
    return form == StampForm::Epoch ? moment : platform::packedLocalStamp(moment);
}

// Inspects a matching name and keeps it when it is (still) a regular file.
void inspect(DirNode& node, int fd, std::string_view name, StampForm stamps) {
    platform::FileInfo info;
    if (!platform::inspectAt(fd, name.data(), info) || !info.regular)
        return;
    node.files.push_back({info.size, stampIn(stamps, info.birthTime), stampIn(stamps, info.accessTime),
                          stampIn(stamps, info.writeTime), info.identity, static_cast<std::uint32_t>(node.fileNames.size()),
                          static_cast<std::uint16_t>(name.size()), info.readOnly, info.mayKeepAccessTime});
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
            inspect(node, fd, entry.name, walk.stamps);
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

// Opened below the root by its path, so that no directory handle has to
// stay open for it while it waits its turn.
// A read that runs out of memory holds nothing and is still marked read,
// since the scanning thread may be waiting for it.
void readContents(Walk& walk, Walker& walker, FileRead& read) {
    try {
        if (!walker.contents)
            walker.contents = std::make_unique<ContentsReader>();
        const std::string_view relative = std::string_view(read.path).substr(walk.rootLength);
        read.holds = walker.contents->fileHolds(*walk.contents, walk.rootFd, relative, read.found.identity,
                                                read.found.mayKeepAccessTime, [&walk] { return walk.halted(); },
                                                read.line);
    } catch (const std::bad_alloc&) {
        read.holds = false;
        runOutOfMemory();
    }
    WalkQueue::markRead(read);
}

// A walker's own memory runs out only where it holds no directory and no
// file: every one it took is handed on, read or not.
void runWalker(Walk& walk) {
    try {
        Walker walker;
        for (Work work = walk.queue.finishAndTakeWork(nullptr, walker.cache); work.directory || work.file;) {
            if (work.file != nullptr) {
                readContents(walk, walker, static_cast<FileRead&>(*work.file));
                work = walk.queue.finishAndTakeWork(nullptr, walker.cache);
            } else {
                readDirectory(walk, walker, *work.directory);
                work = walk.queue.finishAndTakeWork(work.directory, walker.cache);
            }
        }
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

void loadEntry(FILEFINDBUF3& entry, const FoundEntry& file, std::string_view name) {
    entry.cbFile = file.size;
    entry.creation = unpackStamp(file.creation);
    entry.lastAccess = unpackStamp(file.lastAccess);
    entry.lastWrite = unpackStamp(file.lastWrite);
    entry.attrFile = file.readOnly ? unsigned{FILE_READONLY} : 0u;
    entry.name = name;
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
        while (!branch.empty() && !walk_.halted()) {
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
        while (!walk_.pending.empty() && !walk_.halted())
            reportFirstOffered();
    }

private:
    // Reads the directory here when no walker has taken it. While a walker
    // reads it, this thread reads the next unread directories, or files
    // offered, rather than wait, and waits only when there are none.
    void obtain(DirNode& node) {
        if (WalkQueue::claim(node)) {
            readDirectory(walk_, self_, node);
            walk_.queue.finish(node);
            return;
        }
        DirNode* other = nullptr;
        while (!WalkQueue::isRead(node)) {
            if ((other = walk_.queue.finishAndTryTake(other)) != nullptr) {
                readDirectory(walk_, self_, *other);
                continue;
            }
            QueuedFile* file = walk_.contents != nullptr ? walk_.queue.tryTakeOffered() : nullptr;
            if (file == nullptr)
                break;
            readContents(walk_, self_, static_cast<FileRead&>(*file));
        }
        if (other != nullptr)
            walk_.queue.finish(*other);
        WalkQueue::waitRead(node);
    }

    void obtainAndReport(DirNode& node) {
        obtain(node);
        const std::size_t dirLength = path_.size();
        for (const FoundEntry& found : node.files) {
            if (walk_.halted())
                break;
            path_.resize(dirLength);
            path_.append(node.fileNames.data() + found.nameOffset, found.nameLength);
            if (walk_.contents == nullptr) {
                walk_.sink.found(path_, dirLength, found);
                continue;
            }
            loadEntry(entry_, found, std::string_view(path_).substr(dirLength));
            SetVars(entry_);
            if (walk_.queryHolds == nullptr || walk_.queryHolds())
                offer(found, dirLength);
        }
        if (walk_.contents != nullptr)
            walk_.queue.announceOffered();
        path_.resize(dirLength);
        walk_.queue.delivered(node);
    }

    // The file goes to the walkers; those before it that are read by now
    // are reported.
    void offer(const FoundEntry& found, std::size_t nameStart) {
        if (walk_.pending.full())
            reportFirstOffered();
        FileRead& read = walk_.pending.push();
        read.found = found;
        read.path = path_;
        read.nameStart = nameStart;
        read.holds = false;
        read.line.clear();
        walk_.queue.offer(read);
        while (!walk_.pending.empty() && WalkQueue::isRead(walk_.pending.first()) && !walk_.halted())
            report(walk_.pending.first());
    }

    // Waits for the earliest file offered, reading it here when no walker
    // has taken it and later ones while a walker reads it.
    void reportFirstOffered() {
        FileRead& read = walk_.pending.first();
        if (walk_.queue.takeOffered(read)) {
            readContents(walk_, self_, read);
        } else {
            walk_.queue.announceOffered();
            for (QueuedFile* other; !WalkQueue::isRead(read) && (other = walk_.queue.tryTakeOffered()) != nullptr;)
                readContents(walk_, self_, static_cast<FileRead&>(*other));
            WalkQueue::waitRead(read);
        }
        report(read);
    }

    // Takes the earliest file off the ring, reporting it when it holds.
    void report(FileRead& read) {
        if (read.holds && !walk_.halted()) {
            loadEntry(entry_, read.found, std::string_view(read.path).substr(read.nameStart));
            entry_.matchingLine = read.line;
            reportFile(read.path, entry_);
            entry_.matchingLine = {};
        }
        walk_.pending.pop();
    }

    Walk& walk_;
    Walker self_;
    std::string path_;
    FILEFINDBUF3 entry_;
};

// A search's sink: every file found goes to the front end.
class Report final : public FileSink {
public:
    void found(std::string_view path, std::size_t dirLength, const FoundEntry& file) override {
        loadEntry(entry_, file, path.substr(dirLength));
        reportFile(path, entry_);
    }

private:
    FILEFINDBUF3 entry_;
};

unsigned walkerCount() {
    const unsigned wanted = scanThreads.load(std::memory_order_relaxed);
    if (wanted > 0)
        return wanted;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

} // namespace

std::string scanDisk;
std::string exten;
std::atomic<unsigned long> ti{0};
std::atomic<char> currDisk{0};
std::atomic<unsigned> scanThreads{0};

void reportFile(std::string_view path, const FILEFINDBUF3& entry) {
    SetVars(entry);
    addString(path, entry);
}

void scanDir(std::string_view rootPath, std::string_view tmpl) {
    Report report;
    const ContentsSearch contents{search().contents.get(), search().queryHolds};
    walkTree(rootPath, tmpl, report, StampForm::Local, search().stopRequested,
             contents.matcher != nullptr ? &contents : nullptr);
}

// Walkers that cannot be started leave their share to the others, and in
// the end to the scanning thread, which reads whatever nobody has taken.
void walkTree(std::string_view rootPath, std::string_view tmpl, FileSink& sink, StampForm stamps,
              const std::atomic<bool>& stop, const ContentsSearch* contents) {
    const std::string path(rootPath);
    const int rootFd = platform::openRoot(path.c_str());
    const std::optional<dev_t> device = rootFd >= 0 ? platform::deviceOf(rootFd) : std::nullopt;
    if (!device) {
        platform::closeDir(rootFd);
        return;
    }
    Walk walk(tmpl, sink, stamps, stop, *device);
    std::vector<DirNode*> none;
    DirNode* root = walk.queue.make(none);
    root->fd.store(rootFd, std::memory_order_relaxed);
    walk.queue.start(root);
    if (contents != nullptr) {
        walk.contents = contents->matcher;
        walk.queryHolds = contents->queryHolds;
    }
    walk.rootFd = rootFd;
    walk.rootLength = path.size();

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

std::optional<std::string> setContentsFilter(std::string_view text, ContentsOptions options,
                                             QueryVerdict queryHolds) {
    std::unique_ptr<ContentsMatcher> matcher;
    if (auto bad = ContentsMatcher::compile(text, options, matcher))
        return bad;
    waitScan(); // a finished search's thread may still be returning from Stop()
    search().contents = std::move(matcher);
    search().queryHolds = queryHolds;
    return std::nullopt;
}

void clearContentsFilter() {
    waitScan();
    search().contents.reset();
    search().queryHolds = nullptr;
}

bool SetFSType(char drive) {
    const platform::Drive* mapped = search().drives.find(drive);
    if (mapped == nullptr)
        return false;
    if (const auto fat = platform::isFatDrive(*mapped))
        FAT = *fat;
    return true;
}

namespace {

// A search by contents reads the files on the walk's threads, so it walks.
bool answeredFromIndex(char letter, const std::string& root) {
    return searchIndex.use && search().contents == nullptr &&
           answerFromIndex(letter, root, exten, search().stopRequested);
}

} // namespace

void _scanAll() {
    try {
        for (const char letter : scanDisk) {
            if (stopping())
                break;
            currDisk = letter;
            if (!SetFSType(letter))
                continue; // names no drive: yields nothing
            const std::string root = search().drives.find(letter)->root;
            if (answeredFromIndex(letter, root))
                continue;
            forEachTemplate(exten, [&](std::string_view tmpl) {
                if (!stopping())
                    scanDir(root, tmpl);
            });
        }
    } catch (const std::bad_alloc&) {
        runOutOfMemory(); // before a walk's threads start, or while answering from an index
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

void forgetOutOfMemory() { search().failure.store(ScanFailure::None, std::memory_order_relaxed); }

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
