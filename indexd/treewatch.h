// Watching one drive's directories with inotify, the way the walk sees
// them (no hidden directory, no symbolic link, no other file system), and
// within a budget that leaves most of the user's watches to other programs.
#pragma once

#include "engine/engine.h"
#include "platform/fileinfo.h"

#include <sys/inotify.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sifterly::indexd {

// What inotify reported since the last look, as the service needs it.
struct Seen {
    bool changes = false; // a file or directory the walk shows changed
    bool lost = false;    // events lost (the kernel's queue overflowed), or the drive itself went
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

// Each watch knows the path of its directory below the drive's directory
// (ending in '/', "" for the drive's own), so that events say which
// directories changed. Watches are put on directories as a refresh reads
// them (entering), on the service's worker thread, while events are read
// on the service's main thread: a lock guards the paths.
class TreeWatch final : public DirectoryWatcher {
public:
    // `skip` (the index directory) is never watched, so that writing an
    // index is not taken for a change of the drive.
    TreeWatch(std::string root, platform::FileIdentity skip, WatchBudget& budget);
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    int fd() const { return fd_; }
    // Watches every directory the walk would enter and drops the watches
    // of those it would not any more. False, with no watch left, when the
    // directories outnumber what the budget allows or the root cannot be
    // read; `why` says which.
    bool resync(std::string& why);
    // Watches a directory a refresh reads (a new one, or one moved), within
    // what the budget allowed at the last resync.
    bool entering(int dirFd, std::string_view path, std::string& why) override;
    // Reads what is queued, without waiting, and adds the directories
    // that changed to `changes`.
    Seen read(DriveChanges& changes);
    std::size_t watches() const;

private:
    using Paths = std::unordered_map<int, std::string>; // by watch descriptor
    // The watch of an open directory; -1 with errno when it cannot be had.
    int watchOpen(int dirFd);
    static bool watchFailed(std::string& why);
    bool watchTree(int dirFd, std::string& path, dev_t device, Paths& seen, std::string& why);
    bool overBudget(std::size_t watches, std::string& why) const;
    void take(const inotify_event& event, DriveChanges& changes, Seen& seen);
    void forgetBelow(const std::string& path);
    void dropAll();

    std::string root_;
    platform::FileIdentity skip_;
    WatchBudget& budget_;
    int fd_ = -1;
    mutable std::mutex mutex_; // guards paths_ and allowance_
    Paths paths_;
    long allowance_ = 0; // watches this drive may hold, as of the last resync
};

// This user's inotify watches in use, over all processes (from
// /proc/*/fdinfo); -1 when they cannot be counted.
long countUserWatches();

} // namespace sifterly::indexd
