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

void WalkQueue::markRead(DirNode& node) {
    if (node.state.exchange(DirNode::Read, std::memory_order_acq_rel) & DirNode::Awaited)
        node.state.notify_all();
}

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
    std::unique_lock lock(mutex_);
    if (read != nullptr) {
        splice(*read);
        markRead(*read);
    }
    refill(cache);
    DirNode* next = nullptr;
    while (!ended()) {
        if (held_.load(std::memory_order_relaxed) <= resultBudget_ && (next = firstUnread()) != nullptr)
            break;
        overBudgetWaiters_.store(held_.load(std::memory_order_relaxed) > resultBudget_, std::memory_order_relaxed);
        ++sleepers_;
        wake_.wait(lock);
        --sleepers_;
    }
    return next;
}

bool WalkQueue::claim(DirNode& node) {
    unsigned expected = DirNode::Unread;
    return node.state.compare_exchange_strong(expected, DirNode::Reading, std::memory_order_acq_rel);
}

void WalkQueue::finish(DirNode& node) {
    std::lock_guard lock(mutex_);
    splice(node);
    markRead(node);
}

bool WalkQueue::isRead(const DirNode& node) {
    return (node.state.load(std::memory_order_acquire) & ~unsigned{DirNode::Awaited}) == DirNode::Read;
}

DirNode* WalkQueue::finishAndTryTake(DirNode* read) {
    std::lock_guard lock(mutex_);
    if (read != nullptr) {
        splice(*read);
        markRead(*read);
    }
    return held_.load(std::memory_order_relaxed) <= resultBudget_ ? firstUnread() : nullptr;
}

void WalkQueue::waitRead(DirNode& node) {
    constexpr unsigned kAwaited = DirNode::Awaited;
    unsigned state = node.state.load(std::memory_order_acquire);
    while ((state & ~kAwaited) != DirNode::Read) {
        if (!(state & kAwaited)) {
            if (!node.state.compare_exchange_weak(state, state | kAwaited, std::memory_order_acquire))
                continue;
            state |= kAwaited;
        }
        node.state.wait(state, std::memory_order_acquire);
        state = node.state.load(std::memory_order_acquire);
    }
}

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
