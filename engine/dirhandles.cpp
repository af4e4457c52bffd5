#include "engine/dirhandles.h"

#include "platform/dirlist.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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

} // namespace

DirHandles::DirHandles(WalkQueue& queue, int budget, dev_t device)
    : queue_(queue), budget_(budget), device_(device) {}

void DirHandles::close(int fd) {
    if (fd < 0)
        return;
    platform::closeDir(fd);
    open_.fetch_sub(1, std::memory_order_relaxed);
}

// A new handle from `open`, counted, or -1 with errno set.
template <typename Open>
int DirHandles::counted(Open open) {
    const int fd = open();
    if (fd >= 0)
        open_.fetch_add(1, std::memory_order_relaxed);
    return fd;
}

// Out of handles, the budget drops below what is open now and an anchor
// goes: the shallowest on `from`'s branch, else any other not in use. With
// none to close, the other threads give theirs back as they finish their
// directories; a walk that holds none has nothing to wait for.
bool DirHandles::makeRoom(DirNode& from) {
    const int openNow = open_.load(std::memory_order_relaxed);
    budget_.store(std::min(budget(), std::max(kLeastBudget, openNow - 1)), std::memory_order_relaxed);
    if (shed(from) || queue_.anyNode([&](DirNode& node) { return closeAnchor(node); }))
        return true;
    if (openNow == 0)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// A copy of the handle of the nearest open ancestor of `node`; the closed
// directories on the way, from `node` up, go to `closed`.
int DirHandles::copyOfNearestOpen(DirNode& node, std::vector<const DirNode*>& closed) {
    closed.assign(1, &node);
    for (DirNode* up = node.parent;; up = up->parent) { // the root never closes
        std::lock_guard lock(up->mutex);
        const int fd = up->fd.load(std::memory_order_relaxed);
        if (fd >= 0)
            return platform::duplicate(fd);
        closed.push_back(up);
    }
}

// A new handle of a closed directory, opened from a copy of its nearest
// open ancestor's handle down through the closed ones, or -1 with errno
// set. No recursion: a hostile tree may be deeper than any stack.
int DirHandles::handleThrough(DirNode& node) {
    std::vector<const DirNode*> closed;
    int base = counted([&] { return copyOfNearestOpen(node, closed); });
    for (auto down = closed.rbegin(); down != closed.rend() && base >= 0; ++down) {
        const int fd = counted([&] { return platform::openSubdirectory(base, (*down)->name, device_); });
        const int error = errno;
        close(base);
        errno = error;
        base = fd;
    }
    return base;
}

// The caller holds node.mutex and the node was closed to stay within the
// budget: it is reopened only if it is still the directory it was. Out of
// handles, it stays as it is, to be tried again.
int DirHandles::reopen(DirNode& node) {
    if (!node.identified)
        return -1;
    int fd = handleThrough(node);
    if (fd < 0 && outOfHandles(errno))
        return -1;
    platform::FileIdentity identity;
    if (fd >= 0 && !(platform::identify(fd, identity) && identity == node.identity)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        node.identified = false; // gone or replaced: its other subdirectories are skipped too
    return fd;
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
        int fd;
        bool again;
        {
            std::lock_guard lock(parent.mutex);
            int base = parent.fd.load(std::memory_order_relaxed);
            if (base < 0 && (base = reopen(parent)) >= 0)
                parent.fd.store(base, std::memory_order_relaxed);
            fd = base >= 0 ? counted([&] { return platform::openSubdirectory(base, node.name, device_); }) : -1;
            again = fd < 0 && outOfHandles(errno) && attempt < kOpenAttempts;
            if (!again && --parent.unopened == 0 && parent.parent != nullptr) {
                close(parent.fd.load(std::memory_order_relaxed));
                parent.fd.store(-1, std::memory_order_relaxed);
            }
        }
        if (!again) {
            if (turn)
                served_.fetch_add(1, std::memory_order_release);
            stayWithinBudget(parent);
            return fd;
        }
        if (!turn)
            turn = turns_.fetch_add(1, std::memory_order_acq_rel);
        if (!makeRoom(parent))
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
    {
        std::lock_guard lock(node.mutex);
        if (node.subdirs.empty()) {
            close(fd);
            return;
        }
        node.fd.store(fd, std::memory_order_relaxed);
        node.unopened = node.subdirs.size();
    }
    stayWithinBudget(node);
}

void DirHandles::stayWithinBudget(DirNode& from) {
    if (open_.load(std::memory_order_relaxed) > budget())
        shed(from);
}

// Closes the shallowest open anchor among `from` and its ancestors, the
// root excepted: the deep ones are what the walk needs next.
bool DirHandles::shed(DirNode& from) {
    DirNode* shallowest = nullptr;
    for (DirNode* node = &from; node->parent != nullptr; node = node->parent)
        if (node->fd.load(std::memory_order_relaxed) >= 0)
            shallowest = node;
    return shallowest != nullptr && closeAnchor(*shallowest);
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
