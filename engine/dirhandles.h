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

#include <sys/types.h>

#include <atomic>
#include <optional>

namespace sifterly {

class DirHandles {
public:
    // `device`: the file system of the walk's root, which the walk keeps to.
    DirHandles(WalkQueue& queue, int budget, dev_t device);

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
    template <typename Open>
    int counted(Open open);
    bool makeRoom(DirNode& from);
    int copyOfNearestOpen(DirNode& node, std::vector<const DirNode*>& closed);
    int handleThrough(DirNode& node);
    int reopen(DirNode& node);
    void close(int fd);
    bool shed(DirNode& from);
    bool closeAnchor(DirNode& node);
    void stayWithinBudget(DirNode& from);

    void waitForTurn(const std::optional<unsigned>& turn) const;

    WalkQueue& queue_;
    std::atomic<int> open_{0};
    std::atomic<unsigned> turns_{0};  // turns given to threads out of handles
    std::atomic<unsigned> served_{0}; // turns over
    std::atomic<int> budget_;
    const dev_t device_;
};

} // namespace sifterly
