#include "engine/dirhandles.h"

#include "platform/dirlist.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace sifterly {
namespace {

// Below this the walk does not lower its budget: reading needs a few
// handles per thread whatever the tree.
constexpr int kLeastBudget = 4;
// Tries to open a directory while out of handles before it is skipped.
constexpr int kOpenAttempts = 100;

bool outOfHandles(int error) { return error == EMFILE || error == ENFILE; }

} // namespace

DirHandles::DirHandles(int budget) : budget_(budget) {}

void DirHandles::close(int fd) {
    if (fd < 0)
        return;
    platform::closeDir(fd);
    open_.fetch_sub(1, std::memory_order_relaxed);
}

// Out of handles, the budget drops below what is open now and an anchor
// goes, so that the next try has a handle. When this thread has none to
// give back, the other threads give theirs back as they meet the lowered
// budget. A walk that holds next to nothing has nothing to wait for: the
// directory cannot be opened.
int DirHandles::openCounted(int parentFd, const char* name, DirNode& held) {
    for (int attempt = 0;; ++attempt) {
        const int fd = platform::openSubdirectory(parentFd, name);
        if (fd >= 0) {
            open_.fetch_add(1, std::memory_order_relaxed);
            return fd;
        }
        if (!outOfHandles(errno) || attempt == kOpenAttempts)
            return -1;
        const int openNow = open_.load(std::memory_order_relaxed);
        budget_.store(std::min(budget(), std::max(kLeastBudget, openNow - 1)), std::memory_order_relaxed);
        if (held.parent != nullptr && shed(*held.parent))
            continue;
        if (openNow <= kLeastBudget)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A new handle of a closed directory, opened from a copy of its nearest
// open ancestor's handle down through the closed ones, holding no lock
// but the caller's on `held` (a descendant, or the node itself).
int DirHandles::handleThrough(DirNode& node, DirNode& held) {
    DirNode& parent = *node.parent; // the root never closes, so node is not it
    int base = -1;
    bool open;
    {
        std::lock_guard lock(parent.mutex);
        open = parent.fd.load(std::memory_order_relaxed) >= 0;
        if (open && (base = platform::duplicate(parent.fd.load(std::memory_order_relaxed))) >= 0)
            open_.fetch_add(1, std::memory_order_relaxed);
    }
    if (!open)
        base = handleThrough(parent, held);
    if (base < 0)
        return -1;
    const int fd = openCounted(base, node.name, held);
    close(base);
    return fd;
}

// The caller holds node.mutex and the node was closed to stay within the
// budget: it is reopened only if it is still the directory it was.
int DirHandles::reopen(DirNode& node) {
    int fd = node.identified ? handleThrough(node, node) : -1;
    platform::FileIdentity identity;
    if (fd >= 0 && !(platform::identify(fd, identity) && identity == node.identity)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0)
        node.identified = false; // gone or replaced: its other subdirectories are skipped too
    return fd;
}

int DirHandles::open(DirNode& node) {
    DirNode& parent = *node.parent;
    int fd;
    {
        std::lock_guard lock(parent.mutex);
        int base = parent.fd.load(std::memory_order_relaxed);
        if (base < 0 && (base = reopen(parent)) >= 0)
            parent.fd.store(base, std::memory_order_relaxed);
        fd = base >= 0 ? openCounted(base, node.name, parent) : -1;
        if (--parent.unopened == 0 && parent.parent != nullptr) {
            close(parent.fd.load(std::memory_order_relaxed));
            parent.fd.store(-1, std::memory_order_relaxed);
        }
    }
    stayWithinBudget(parent);
    return fd;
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
// root excepted: the deep ones are what the walk needs next. Anchors
// locked by another thread are in use and left alone.
bool DirHandles::shed(DirNode& from) {
    DirNode* shallowest = nullptr;
    for (DirNode* node = &from; node->parent != nullptr; node = node->parent)
        if (node->fd.load(std::memory_order_relaxed) >= 0)
            shallowest = node;
    if (shallowest == nullptr || !shallowest->mutex.try_lock())
        return false;
    std::lock_guard lock(shallowest->mutex, std::adopt_lock);
    const int fd = shallowest->fd.load(std::memory_order_relaxed);
    if (fd < 0)
        return false;
    shallowest->identified = platform::identify(fd, shallowest->identity);
    shallowest->fd.store(-1, std::memory_order_relaxed);
    close(fd);
    return true;
}

void DirHandles::closeAll(const std::vector<std::unique_ptr<DirNode>>& nodes) {
    for (const auto& node : nodes)
        close(node->fd.exchange(-1, std::memory_order_relaxed));
}

} // namespace sifterly
