// The open directory handles of one walk, kept within a budget.
//
// A directory is opened relative to its parent's handle, which stays open
// while some of its subdirectories are still to be opened. Past the budget
// the shallowest open ancestor is closed (its identity noted); opening
// below it later reopens it through its nearest open ancestor and checks
// that it is still the same directory. When the process runs out of
// handles the budget is lowered, a handle given back and the open tried
// again. The root stays open for the whole walk.
#pragma once

#include "engine/walkqueue.h"

#include <atomic>

namespace sifterly {

class DirHandles {
public:
    explicit DirHandles(int budget);

    // A subdirectory for reading: a new handle, or -1 when it cannot be
    // opened (gone, unreadable, a link, another file system, or no handle
    // to be had).
    int open(DirNode& node);
    // After reading: the handle stays as the anchor of the directory's
    // subdirectories, or is closed when it has none.
    void keepOrClose(DirNode& node, int fd);
    // Closes what a walk ended early left open.
    void closeAll(const std::vector<std::unique_ptr<DirNode>>& nodes);

    int budget() const { return budget_.load(std::memory_order_relaxed); }

private:
    // `held` is the node whose lock the caller holds; only its ancestors
    // may be closed to make room.
    int openCounted(int parentFd, const char* name, DirNode& held);
    int handleThrough(DirNode& node, DirNode& held);
    int reopen(DirNode& node);
    void close(int fd);
    bool shed(DirNode& from);
    void stayWithinBudget(DirNode& from);

    std::atomic<int> open_{0};
    std::atomic<int> budget_;
};

} // namespace sifterly
