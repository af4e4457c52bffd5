#include "engine/walkqueue.h"

#include <utility>

namespace sifterly {
namespace {

// Nodes a walker keeps at hand, so that making subdirectory nodes takes
// no lock; and nodes the scanning thread gathers before handing them back.
constexpr std::size_t kCachedNodes = 64;
// A recycled node keeps this much of its lists of subdirectories, which
// most directories fit in; more goes back, so that the nodes at hand do
// not keep what a wide directory needed.
constexpr std::size_t kKeptCapacity = 4 * 1024;
// Files offered before sleeping walkers are woken to read them.
constexpr unsigned kFilesPerWake = 16;
// Entries waiting for their parent's handle that a walker passes over
// before it waits too.
constexpr int kMostPassedOver = 8;

template <typename T>
void trim(std::vector<T>& v) {
    v.clear();
    if (v.capacity() * sizeof(T) > kKeptCapacity)
        std::vector<T>().swap(v);
}

// Results go back as soon as they are delivered: only what is read ahead
// holds memory, within the budget, however many nodes are at hand.
template <typename T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

void markStateRead(std::atomic<unsigned>& state) {
    if (state.exchange(DirNode::Read, std::memory_order_acq_rel) & DirNode::Awaited)
        state.notify_all();
}

bool isStateRead(const std::atomic<unsigned>& state) {
    return (state.load(std::memory_order_acquire) & ~unsigned{DirNode::Awaited}) == DirNode::Read;
}

void waitStateRead(std::atomic<unsigned>& atomicState) {
    constexpr unsigned kAwaited = DirNode::Awaited;
    unsigned state = atomicState.load(std::memory_order_acquire);
    while ((state & ~kAwaited) != DirNode::Read) {
        if (!(state & kAwaited)) {
            if (!atomicState.compare_exchange_weak(state, state | kAwaited, std::memory_order_acquire))
                continue;
            state |= kAwaited;
        }
        atomicState.wait(state, std::memory_order_acquire);
        state = atomicState.load(std::memory_order_acquire);
    }
}

} // namespace

WalkQueue::WalkQueue(std::size_t resultBudget) : resultBudget_(resultBudget) {
    head_.next = head_.prev = &head_;
}

WalkQueue::~WalkQueue() = default;

DirNode* WalkQueue::make(std::vector<DirNode*>& cache) {
    if (!cache.empty()) {
        DirNode* node = cache.back();
        cache.pop_back();
        return node;
    }
    std::lock_guard lock(allMutex_);
    all_.push_back(std::make_unique<DirNode>());
    return all_.back().get();
}

void WalkQueue::start(DirNode* root) {
    std::lock_guard lock(mutex_);
    root->prev = root->next = &head_;
    head_.next = head_.prev = root;
}

// The directory's place in the list goes to its subdirectories, in order.
void WalkQueue::splice(DirNode& read) {
    DirNode* before = read.prev;
    DirNode* after = read.next;
    for (DirNode* child : read.subdirs) {
        child->prev = before;
        before->next = child;
        before = child;
    }
    before->next = after;
    after->prev = before;
    held_.fetch_add(read.heldBytes, std::memory_order_relaxed);
    if (sleepers_ > 0 && (!read.subdirs.empty() || std::exchange(passedOver_, false)))
        wake_.notify_all();
}

void WalkQueue::markRead(DirNode& node) { markStateRead(node.state); }

// An entry whose parent's handle was closed waits while an entry before
// it is being read: that one's reader, opening the last subdirectory of
// its own parent, passes the handle up, which spares reopening the waiting
// entry's parent from the top. At most one entry per thread is being read,
// and only a few waiting ones are passed over, so this looks at few.
DirNode* WalkQueue::firstUnread() {
    bool oneBeingRead = false;
    int passedOver = 0;
    for (DirNode* node = head_.next; node != &head_ && passedOver < kMostPassedOver; node = node->next) {
        if (node->state.load(std::memory_order_acquire) != DirNode::Unread) {
            oneBeingRead = true;
        } else if (oneBeingRead && node->parent->fd.load(std::memory_order_relaxed) < 0) {
            ++passedOver;
            passedOver_ = true;
        } else if (claim(*node)) {
            return node;
        }
    }
    return nullptr;
}

void WalkQueue::refill(std::vector<DirNode*>& cache) {
    while (cache.size() < kCachedNodes && !free_.empty()) {
        cache.push_back(free_.back());
        free_.pop_back();
    }
}

DirNode* WalkQueue::finishAndTake(DirNode* read, std::vector<DirNode*>& cache) {
    return take(read, cache, false).directory;
}

Work WalkQueue::finishAndTakeWork(DirNode* read, std::vector<DirNode*>& cache) { return take(read, cache, true); }

// Files offered are taken whatever the budget: reading them is what lets
// the scanning thread deliver, and so free the budget.
Work WalkQueue::take(DirNode* read, std::vector<DirNode*>& cache, bool files) {
    std::unique_lock lock(mutex_);
    if (read != nullptr) {
        splice(*read);
        markRead(*read);
    }
    refill(cache);
    Work work;
    while (!ended()) {
        if (files && (work.file = popOffered()) != nullptr)
            break;
        if (held_.load(std::memory_order_relaxed) <= resultBudget_ && (work.directory = firstUnread()) != nullptr)
            break;
        overBudgetWaiters_.store(held_.load(std::memory_order_relaxed) > resultBudget_, std::memory_order_relaxed);
        ++sleepers_;
        wake_.wait(lock);
        --sleepers_;
    }
    return work;
}

// Taking a file off the list is the only way to claim it, so a file is
// read once, by whoever took it.
QueuedFile* WalkQueue::popOffered() {
    QueuedFile* file = firstOffered_;
    if (file == nullptr)
        return nullptr;
    firstOffered_ = file->nextOffered;
    if (firstOffered_ == nullptr)
        lastOffered_ = nullptr;
    file->state.store(DirNode::Reading, std::memory_order_relaxed);
    return file;
}

// Sleeping walkers are woken for a few files at a time, not for each:
// waking costs more than reading a small file.
void WalkQueue::offer(QueuedFile& file) {
    file.nextOffered = nullptr;
    file.state.store(DirNode::Unread, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    (lastOffered_ != nullptr ? lastOffered_->nextOffered : firstOffered_) = &file;
    lastOffered_ = &file;
    if (++unannounced_ >= kFilesPerWake)
        wakeForFiles();
}

void WalkQueue::announceOffered() {
    std::lock_guard lock(mutex_);
    if (unannounced_ > 0)
        wakeForFiles();
}

// Sleepers are walkers and helpers alike, and helpers take no files, so
// all are woken.
void WalkQueue::wakeForFiles() {
    unannounced_ = 0;
    if (sleepers_ > 0)
        wake_.notify_all();
}

// Files are offered in order and the scanning thread waits for the
// earliest, so when nobody has taken that one it is first on the list.
bool WalkQueue::takeOffered(QueuedFile& file) {
    std::lock_guard lock(mutex_);
    if (firstOffered_ != &file)
        return false;
    popOffered();
    return true;
}

QueuedFile* WalkQueue::tryTakeOffered() {
    std::lock_guard lock(mutex_);
    return popOffered();
}

void WalkQueue::markRead(QueuedFile& file) { markStateRead(file.state); }
bool WalkQueue::isRead(const QueuedFile& file) { return isStateRead(file.state); }
void WalkQueue::waitRead(QueuedFile& file) { waitStateRead(file.state); }

bool WalkQueue::claim(DirNode& node) {
    unsigned expected = DirNode::Unread;
    return node.state.compare_exchange_strong(expected, DirNode::Reading, std::memory_order_acq_rel);
}

void WalkQueue::finish(DirNode& node) {
    std::lock_guard lock(mutex_);
    splice(node);
    markRead(node);
}

bool WalkQueue::isRead(const DirNode& node) { return isStateRead(node.state); }

DirNode* WalkQueue::finishAndTryTake(DirNode* read) {
    std::lock_guard lock(mutex_);
    if (read != nullptr) {
        splice(*read);
        markRead(*read);
    }
    return held_.load(std::memory_order_relaxed) <= resultBudget_ ? firstUnread() : nullptr;
}

void WalkQueue::waitRead(DirNode& node) { waitStateRead(node.state); }

// Walkers held back by the budget go on once half of it is free again,
// so that they are woken a few directories at a time, not one by one.
void WalkQueue::delivered(DirNode& node) {
    const std::size_t bytes = std::exchange(node.heldBytes, 0);
    const std::size_t held = held_.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
    release(node.files);
    release(node.fileNames);
    if (held > resultBudget_ / 2 || !overBudgetWaiters_.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(mutex_);
    overBudgetWaiters_.store(false, std::memory_order_relaxed);
    wake_.notify_all();
}

void WalkQueue::recycle(DirNode* node) {
    trim(node->subdirNames);
    trim(node->subdirs);
    node->state.store(DirNode::Unread, std::memory_order_relaxed);
    node->identified = false;
    node->unopened = 0;
    returned_.push_back(node);
    if (returned_.size() < kCachedNodes)
        return;
    std::lock_guard lock(mutex_);
    free_.insert(free_.end(), returned_.begin(), returned_.end());
    returned_.clear();
}

void WalkQueue::end() {
    ended_.store(true, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    wake_.notify_all();
}

} // namespace sifterly
