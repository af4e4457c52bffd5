// The open directory handles of one walk, never more than a budget.
//
// A directory is opened relative to its parent's handle, which stays open
// while some of its subdirectories are still to be opened. Every open first
// reserves room within the budget; when there is none, the anchor kept
// longest ago is closed (its identity noted). Once a directory's last
// subdirectory is open, its handle goes up to its parent through ".." when
// that one was closed and is still needed, so that walking back up a deep
// branch reopens each level once. Opening below a closed directory
// otherwise reopens it through its nearest open ancestor. Either way the
// reopened directory must still be the one it was. When the process runs
// out of handles the budget is lowered, a handle given back and the open
// tried again. The root stays open for the whole walk.
#pragma once

#include "engine/walkqueue.h"

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

namespace sifterly {

class DirHandles {
public:
    // The root's handle, open already, counts against the budget.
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
    // Room reserved for the handles that one open makes, and gives back.
    struct Room {
        int left;
    };

    Room reserve();
    void giveBack(Room& room);
    int take(Room& room, int fd);
    void giveBack(Room& room, int fd);
    bool makeRoom();
    int copyOfNearestOpen(DirNode& node, std::vector<const DirNode*>& closed, Room& room);
    int handleThrough(DirNode& node, Room& room);
    int reopen(DirNode& node, Room& room);
    DirNode* closedAndNeeded(DirNode& node);
    void passUp(DirNode& node, int fd, Room& room);
    void close(int fd);
    void keep(DirNode& node, int fd);
    bool shedOldest();
    bool closeAnchor(DirNode& node);

    void waitForTurn(const std::optional<unsigned>& turn) const;

    WalkQueue& queue_;
    // Handles open and room reserved: never above the budget.
    std::atomic<int> open_{1};
    std::atomic<unsigned> turns_{0};  // turns given to threads out of handles
    std::atomic<unsigned> served_{0}; // turns over
    std::atomic<int> budget_;
    const dev_t device_;
    std::mutex anchorsMutex_;
    std::deque<DirNode*> anchors_; // open anchors, the oldest first, and some closed since
};

} // namespace sifterly
