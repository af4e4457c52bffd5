// Watching one drive's directories with inotify, the way the walk sees
// them (no hidden directory, no symbolic link, no other file system), and
// within a budget that leaves most of the user's watches to other programs.
#pragma once

#include "platform/fileinfo.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace sifterly::indexd {

// What inotify reported since the last look, as the service needs it.
struct Seen {
    bool changes = false;   // a file or directory the walk shows changed
    bool structure = false; // a directory came, went, moved or changed mode
    bool lost = false;      // the kernel's queue overflowed: events lost
};

// How many watches this user may still take: half of what is free, where
// free is the limit less what every process of the user holds, counting
// our own as ours.
class WatchBudget {
public:
    explicit WatchBudget(long most) : most_(most) {}
    // The most watches all drives together may hold now.
    long allowance() const;
    std::atomic<long> held{0}; // ours, over all drives

private:
    long most_; // a further bound the user set, 0 for none
};

class TreeWatch {
public:
    // `skip` (the index directory) is never watched, so that writing an
    // index is not taken for a change of the drive.
    TreeWatch(std::string root, platform::FileIdentity skip);
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    int fd() const { return fd_; }
    // Watches every directory the walk would enter and drops the watches
    // of those it would not any more. False, with no watch left, when the
    // directories outnumber what the budget allows or the root cannot be
    // read; `why` says which.
    bool resync(WatchBudget& budget, std::string& why);
    // Reads what is queued, without waiting.
    Seen read();
    std::size_t watches() const { return watched_.size(); }

private:
    bool watchTree(int dirFd, dev_t device, long allowance, std::unordered_set<int>& seen, std::string& why);
    void dropAll(WatchBudget& budget);

    std::string root_;
    platform::FileIdentity skip_;
    int fd_ = -1;
    std::unordered_set<int> watched_;
};

// This user's inotify watches in use, over all processes (from
// /proc/*/fdinfo); -1 when they cannot be counted.
long countUserWatches();

} // namespace sifterly::indexd
