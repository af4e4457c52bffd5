// The directories of one walk and the order they are worked on.
//
// Every directory met is a node of a tree that mirrors the walk. Walker
// threads read directories; the scanning thread delivers each directory's
// files in walk order (pre-order, depth first) and frees the nodes behind
// it. The queue keeps the directories not yet read, and those being read,
// in one list in walk order: reading a directory replaces it in the list
// by its subdirectories, so the first unread entry is always the unread
// directory nearest the scanning thread, and that is what a walker takes.
// One lock guards the list; a walker takes it once per directory, to put
// back what it read and take the next.
#pragma once

#include "engine/engine.h"
#include "platform/fileinfo.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sifterly {

// A matching regular file, inspected by the walker that read its directory.
struct FoundEntry {
    std::int64_t size;
    PackedStamp creation, lastAccess, lastWrite;
    platform::FileIdentity identity; // what a read of its contents must find
    std::uint32_t nameOffset; // into DirNode::fileNames
    std::uint16_t nameLength; // names are at most 255 bytes
    bool readOnly;
    bool mayKeepAccessTime;
};

struct DirNode {
    enum State : unsigned { Unread = 0, Reading = 1, Read = 2, Awaited = 4 };

    DirNode* parent = nullptr;  // nullptr for the root
    const char* name = nullptr; // in the parent's subdirNames
    std::size_t depth = 0;      // levels below the root

    // Walk-order list links, guarded by the queue's lock.
    DirNode* prev = nullptr;
    DirNode* next = nullptr;
    std::atomic<unsigned> state{Unread};

    // Written by the one thread that reads the directory, read by the
    // scanning thread once the state is Read.
    std::vector<FoundEntry> files;
    std::vector<char> fileNames;
    std::vector<char> subdirNames; // NUL-terminated, in directory order
    std::vector<DirNode*> subdirs;
    std::size_t heldBytes = 0;     // what the results cost, counted against the budget

    // The open handle that subdirectories are opened relative to.
    std::mutex mutex;
    std::atomic<int> fd{-1};           // -1 while closed; changed under the mutex
    std::size_t unopened = 0;          // subdirectories not opened yet
    platform::FileIdentity identity;   // recorded when closed while still needed
    bool identified = false;
    // An ancestor with no directory between that still needs its handle:
    // the parent at first, higher once those between are known to be done
    // (every subdirectory open, the handle closed for good).
    std::atomic<DirNode*> pastDone{nullptr};
};

// A file whose contents are to be read, offered by the scanning thread in
// walk order once the query holds for it.
struct QueuedFile {
    QueuedFile* nextOffered = nullptr; // guarded by the queue's lock
    std::atomic<unsigned> state{DirNode::Unread};
};

// What a walker does next: a file offered, else a directory; neither when
// the walk is over.
struct Work {
    DirNode* directory = nullptr;
    QueuedFile* file = nullptr;
};

class WalkQueue {
public:
    // resultBudget: bytes of results read ahead of the scanning thread
    // beyond which walkers wait.
    explicit WalkQueue(std::size_t resultBudget);
    ~WalkQueue();
    WalkQueue(const WalkQueue&) = delete;
    WalkQueue& operator=(const WalkQueue&) = delete;

    // A blank node, from the caller's cache or newly made. Nodes come back
    // through recycle(); all are owned by the queue.
    DirNode* make(std::vector<DirNode*>& cache);
    // The root, the first node to read.
    void start(DirNode* root);

    // Walker: puts back the directory it read (nullptr the first time) and
    // takes the next unread one nearest the front, waiting while there is
    // none or while too much is read ahead. nullptr when the walk is over.
    DirNode* finishAndTake(DirNode* read, std::vector<DirNode*>& cache);
    // Walker: as finishAndTake, but a file offered comes first: it is what
    // the scanning thread waits for, and costs more than a directory.
    Work finishAndTakeWork(DirNode* read, std::vector<DirNode*>& cache);
    // Scanning thread: a file to be read, after those offered before.
    // Walkers asleep may not hear of it before announceOffered().
    void offer(QueuedFile& file);
    void announceOffered();
    // Scanning thread: takes `file` to read itself when no walker has it.
    bool takeOffered(QueuedFile& file);
    // Scanning thread: the earliest file offered that no one has taken.
    QueuedFile* tryTakeOffered();
    static void markRead(QueuedFile& file);
    static bool isRead(const QueuedFile& file);
    static void waitRead(QueuedFile& file);

    // Scanning thread: takes a directory to read itself; false when a
    // walker has it already.
    static bool claim(DirNode& node);
    // Puts back a directory read without taking the next: the scanning
    // thread's, or a helper's as it steps back.
    void finish(DirNode& node);
    // Scanning thread: the same for nullptr too, then, within the budget,
    // takes the next unread directory without waiting.
    DirNode* finishAndTryTake(DirNode* read);
    static bool isRead(const DirNode& node);
    // Scanning thread: waits until a walker has read the directory.
    static void waitRead(DirNode& node);
    // Scanning thread: the node's results are delivered.
    void delivered(DirNode& node);
    // Scanning thread: the node and its subtree are done with.
    void recycle(DirNode* node);

    // Ends the walk for every walker.
    void end();
    bool ended() const { return ended_.load(std::memory_order_relaxed); }

    // Every node made, for closing what is left open at the end.
    const std::vector<std::unique_ptr<DirNode>>& nodes() const { return all_; }
    // Whether `pick` is true for some node made so far, asked in turn.
    template <typename Pick>
    bool anyNode(Pick pick) {
        std::lock_guard lock(allMutex_);
        for (const auto& node : all_)
            if (pick(*node))
                return true;
        return false;
    }

private:
    Work take(DirNode* read, std::vector<DirNode*>& cache, bool files);
    QueuedFile* popOffered();
    void wakeForFiles();
    void splice(DirNode& read);
    void markRead(DirNode& node);
    DirNode* firstUnread();
    void refill(std::vector<DirNode*>& cache);

    std::mutex mutex_;
    std::condition_variable wake_;
    DirNode head_;                  // sentinel of the walk-order list
    QueuedFile* firstOffered_ = nullptr; // files offered and not taken, in order
    QueuedFile* lastOffered_ = nullptr;
    unsigned unannounced_ = 0; // files offered since sleepers were last woken
    std::vector<DirNode*> free_;    // recycled nodes
    std::vector<DirNode*> returned_; // the scanning thread's recycled nodes, not yet in free_
    std::vector<std::unique_ptr<DirNode>> all_;
    std::mutex allMutex_;
    std::size_t resultBudget_;
    std::atomic<std::size_t> held_{0};
    int sleepers_ = 0;
    bool passedOver_ = false; // an entry waited for its parent's handle: wake the sleepers at the next read
    std::atomic<bool> overBudgetWaiters_{false};
    std::atomic<bool> ended_{false};
};

} // namespace sifterly
