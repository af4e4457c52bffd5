#include "engine/dirhandles.h"

#include "platform/dirlist.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace sifterly {
namespace {

// Below this the walk does not lower its budget: reading needs a few
// handles per thread whatever the tree.
constexpr int kLeastBudget = 4;
// Tries to open a directory while out of handles before it is skipped
// (a millisecond apart when others must give theirs back first).
constexpr int kOpenAttempts = 1000;

bool outOfHandles(int error) { return error == EMFILE || error == ENFILE; }

// One open holds at most three handles of its own making at once: the
// subdirectory's, its parent's when that is reopened, and one on the way
// (a copy of an ancestor's going down, or a parent's going up).
constexpr int kHandlesPerOpen = 3;
// Anchors noted for closing beyond which those closed meanwhile are
// forgotten.
constexpr std::size_t kNotedAnchors = 1024;

} // namespace

DirHandles::DirHandles(WalkQueue& queue, int budget, dev_t device)
    : queue_(queue), budget_(std::max(budget, kLeastBudget)), device_(device) {}

// Anchors are closed until the open fits within the budget. While every
// handle is in use, the thread waits for one to come back; it holds no
// handle and no lock meanwhile.
DirHandles::Room DirHandles::reserve() {
    for (;;) {
        int now = open_.load(std::memory_order_relaxed);
        while (now + kHandlesPerOpen <= budget())
            if (open_.compare_exchange_weak(now, now + kHandlesPerOpen, std::memory_order_relaxed))
                return {kHandlesPerOpen};
        if (!shedOldest())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void DirHandles::giveBack(Room& room) {
    open_.fetch_sub(room.left, std::memory_order_relaxed);
    room.left = 0;
}

// A handle just opened fills part of the room; errno is kept.
int DirHandles::take(Room& room, int fd) {
    if (fd >= 0)
        --room.left;
    return fd;
}

// A handle closed within an open leaves its room to the rest of the open.
void DirHandles::giveBack(Room& room, int fd) {
    if (fd < 0)
        return;
    platform::closeDir(fd);
    ++room.left;
}

void DirHandles::close(int fd) {
    if (fd < 0)
        return;
    platform::closeDir(fd);
    open_.fetch_sub(1, std::memory_order_relaxed);
}

// Out of handles, the budget drops below what is open now and an anchor
// goes. With none to close, the other threads give theirs back as they
// finish their directories; a walk that holds only its root has nothing
// to wait for.
bool DirHandles::makeRoom() {
    const int openNow = open_.load(std::memory_order_relaxed);
    budget_.store(std::min(budget(), std::max(kLeastBudget, openNow - 1)), std::memory_order_relaxed);
    if (shedOldest())
        return true;
    if (openNow <= 1)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// A copy of the handle of the nearest open ancestor of `node`; the closed
// directories on the way, from `node` up, go to `closed`.
int DirHandles::copyOfNearestOpen(DirNode& node, std::vector<const DirNode*>& closed, Room& room) {
    closed.assign(1, &node);
    for (DirNode* up = node.parent;; up = up->parent) { // the root never closes
        std::lock_guard lock(up->mutex);
        const int fd = up->fd.load(std::memory_order_relaxed);
        if (fd >= 0)
            return take(room, platform::duplicate(fd));
        closed.push_back(up);
    }
}

// A new handle of a closed directory, opened from a copy of its nearest
// open ancestor's handle down through the closed ones, or -1 with errno
// set (ENOMEM when the way down cannot be noted). No recursion: a hostile
// tree may be deeper than any stack.
int DirHandles::handleThrough(DirNode& node, Room& room) {
    std::vector<const DirNode*> closed;
    int base;
    try {
        base = copyOfNearestOpen(node, closed, room);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    for (auto down = closed.rbegin(); down != closed.rend() && base >= 0; ++down) {
        const int fd = take(room, platform::openSubdirectory(base, (*down)->name, device_));
        const int error = errno;
        giveBack(room, base);
        errno = error;
        base = fd;
    }
    return base;
}

// The caller holds node.mutex and the node was closed to stay within the
// budget: it is reopened only if it is still the directory it was. Out of
// handles or memory, it stays as it is.
int DirHandles::reopen(DirNode& node, Room& room) {
    if (!node.identified)
        return -1;
    int fd = handleThrough(node, room);
    if (fd < 0 && (outOfHandles(errno) || errno == ENOMEM))
        return -1;
    platform::FileIdentity identity;
    if (fd >= 0 && !(platform::identify(fd, identity) && identity == node.identity)) {
        giveBack(room, fd);
        fd = -1;
    }
    if (fd < 0)
        node.identified = false; // gone or replaced: its other subdirectories are skipped too
    return fd;
}

// The nearest ancestor of `node`, which is done, that was closed and still
// has subdirectories to open; nullptr when an open ancestor comes first,
// as the directories below start from there. Ancestors known to be done
// are skipped, and those found done now are skipped from now on, so that
// a long chain is not climbed again and again.
DirNode* DirHandles::closedAndNeeded(DirNode& node) {
    DirNode* up = node.pastDone.load(std::memory_order_relaxed);
    DirNode* found = nullptr;
    for (; up->parent != nullptr; up = up->pastDone.load(std::memory_order_relaxed)) { // the root never closes
        std::lock_guard lock(up->mutex);
        if (up->fd.load(std::memory_order_relaxed) >= 0)
            break;
        if (up->unopened > 0) {
            found = up->identified ? up : nullptr;
            break;
        }
    }
    for (DirNode* done = &node; done->depth > up->depth;) // ancestors only, whatever others did meanwhile
        done = done->pastDone.exchange(up, std::memory_order_relaxed);
    return found;
}

// Every subdirectory of the node is open, and `fd`, its handle, is to be
// closed. When an ancestor was closed and still
// has subdirectories to open, it gets its handle back from here through
// "..": a walk coming back up a deep branch then reopens each level from
// the one below, not from the top. At most one handle more is open
// meanwhile.
void DirHandles::passUp(DirNode& node, int fd, Room& room) {
    DirNode* target = closedAndNeeded(node);
    if (target == nullptr) {
        giveBack(room, fd);
        return;
    }
    for (std::size_t levels = node.depth - target->depth; levels > 0 && fd >= 0; --levels) {
        const int up = take(room, platform::openParent(fd));
        giveBack(room, fd);
        fd = up;
    }
    if (fd < 0)
        return;
    std::lock_guard lock(target->mutex);
    platform::FileIdentity identity;
    if (target->fd.load(std::memory_order_relaxed) < 0 && target->unopened > 0 && platform::identify(fd, identity) &&
        identity == target->identity)
        keep(*target, fd);
    else
        giveBack(room, fd); // moved meanwhile: reopened from above when needed, and checked there
}

// Out of handles, the attempt is dropped whole, so that this thread holds
// no lock and no handle while it waits for room, and tried again. Threads
// out of handles take turns, and other threads open nothing new meanwhile,
// so that the handles coming back reach the one whose turn it is.
int DirHandles::open(DirNode& node) {
    DirNode& parent = *node.parent;
    std::optional<unsigned> turn;
    for (int attempt = 0;; ++attempt) {
        waitForTurn(turn);
        Room room = reserve();
        int fd;
        int error;
        bool again;
        int done = -1; // the parent's handle once its last subdirectory is open
        {
            std::lock_guard lock(parent.mutex);
            int base = parent.fd.load(std::memory_order_relaxed);
            if (base < 0 && (base = reopen(parent, room)) >= 0)
                keep(parent, base);
            fd = base >= 0 ? take(room, platform::openSubdirectory(base, node.name, device_)) : -1;
            error = errno;
            again = fd < 0 && outOfHandles(error) && attempt < kOpenAttempts;
            if (!again && --parent.unopened == 0 && parent.parent != nullptr && base >= 0) {
                parent.fd.store(-1, std::memory_order_relaxed);
                done = base;
            }
        }
        if (done >= 0)
            passUp(parent, done, room); // no other thread needs the parent now: its lock is not held
        giveBack(room);
        if (!again) {
            if (turn)
                served_.fetch_add(1, std::memory_order_release);
            errno = error;
            return fd;
        }
        if (!turn)
            turn = turns_.fetch_add(1, std::memory_order_acq_rel);
        if (!makeRoom())
            attempt = kOpenAttempts - 1; // one last try, then skipped like an unreadable directory
    }
}

// Waits while threads out of handles wait for room, unless it is this
// thread's turn.
void DirHandles::waitForTurn(const std::optional<unsigned>& turn) const {
    for (;;) {
        const unsigned served = served_.load(std::memory_order_acquire);
        if (served == turns_.load(std::memory_order_acquire) || (turn && *turn == served))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void DirHandles::keepOrClose(DirNode& node, int fd) {
    std::lock_guard lock(node.mutex);
    if (node.subdirs.empty()) {
        close(fd);
        return;
    }
    node.unopened = node.subdirs.size();
    keep(node, fd);
}

// The caller holds node.mutex. An anchor that cannot be noted for want of
// memory stays open until its directory is done.
void DirHandles::keep(DirNode& node, int fd) {
    node.fd.store(fd, std::memory_order_relaxed);
    std::lock_guard lock(anchorsMutex_);
    if (anchors_.size() >= kNotedAnchors)
        std::erase_if(anchors_, [](const DirNode* noted) { return noted->fd.load(std::memory_order_relaxed) < 0; });
    try {
        anchors_.push_back(&node);
    } catch (const std::bad_alloc&) {
    }
}

// Closes the anchor kept longest ago that no other thread uses. In a walk
// that goes depth first that is mostly the shallowest on the branch being
// walked, which the walk needs last. Anchors closed since they were noted
// are passed over; one in use is noted again.
bool DirHandles::shedOldest() {
    std::unique_lock lock(anchorsMutex_);
    for (std::size_t tries = anchors_.size(); tries > 0 && !anchors_.empty(); --tries) {
        DirNode* node = anchors_.front();
        anchors_.pop_front();
        lock.unlock();
        if (closeAnchor(*node))
            return true;
        lock.lock();
        try {
            if (node->fd.load(std::memory_order_relaxed) >= 0)
                anchors_.push_back(node);
        } catch (const std::bad_alloc&) {
        }
    }
    return false;
}

// An anchor locked by another thread is in use and left alone; the root,
// which every reopening starts from, is never closed. A node's parent is
// read only under its lock once it is open: a node being made or reused
// by another thread meanwhile is closed, and its parent being written.
bool DirHandles::closeAnchor(DirNode& node) {
    if (node.fd.load(std::memory_order_relaxed) < 0 || !node.mutex.try_lock())
        return false;
    std::lock_guard lock(node.mutex, std::adopt_lock);
    const int fd = node.fd.load(std::memory_order_relaxed);
    if (fd < 0 || node.parent == nullptr)
        return false;
    node.identified = platform::identify(fd, node.identity);
    node.fd.store(-1, std::memory_order_relaxed);
    close(fd);
    return true;
}

void DirHandles::closeAll(const std::vector<std::unique_ptr<DirNode>>& nodes) {
    for (const auto& node : nodes)
        close(node->fd.exchange(-1, std::memory_order_relaxed));
}

} // namespace sifterly
