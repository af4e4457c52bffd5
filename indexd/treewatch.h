// Watching one drive's directories with inotify, the way the walk sees
// them (no hidden directory, no symbolic link, no other file system), and
// within a budget that leaves most of the user's watches to other programs.
// Directories beyond that budget are marked with fanotify where the kernel
// lets this user (Linux 5.13 on: marks on directories, events naming the
// directory by its file handle), within a budget of their own.
#pragma once

#include "engine/engine.h"
#include "platform/fileinfo.h"

#include <sys/fanotify.h>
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

// The two kinds of watch, each with its own per-user limit.
enum class WatchKind { Inotify, Fanotify };

// How many watches of a kind this user may still take: half of what is
// free, where free is the limit less what every process of the user holds,
// counting our own as ours.
class WatchBudget {
public:
    // `most` bounds it further: 0 for no bound, -1 for no watch at all.
    WatchBudget(WatchKind kind, long most) : kind_(kind), most_(most) {}
    // The most watches all drives together may hold now.
    long allowance() const;
    WatchKind kind() const { return kind_; }
    bool none() const { return most_ < 0; }
    std::atomic<long> held{0}; // ours, over all drives

private:
    WatchKind kind_;
    long most_;
};

struct WatchBudgets {
    WatchBudget inotify;
    WatchBudget fanotify;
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
    TreeWatch(std::string root, platform::FileIdentity skip, WatchBudgets& budgets);
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    // Readable when either kind of watch has events.
    int fd() const { return pollFd_; }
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
    // Inotify watches and fanotify marks together.
    std::size_t watches() const;

private:
    using Paths = std::unordered_map<int, std::string>;           // by inotify watch descriptor
    using MarkPaths = std::unordered_map<std::string, std::string>; // by the directory's file handle
    struct Watched {
        Paths paths;
        MarkPaths marks;
        std::size_t size() const { return paths.size() + marks.size(); }
    };
    // Watches the open directory at `path` into `into`, by inotify while
    // its allowance lasts, then by a fanotify mark. False when the
    // directory cannot be watched (`why` says why, unless it is one the
    // walk passes over) or the allowances are spent.
    bool watch(int dirFd, const std::string& path, Watched& into, std::string& why);
    int watchOpen(int dirFd);
    bool markOpen(int dirFd, const std::string& path, MarkPaths& into);
    static bool watchFailed(std::string& why);
    bool watchTree(int dirFd, std::string& path, dev_t device, Watched& seen, std::string& why);
    std::string overBudget() const;
    void take(const std::string& path, std::string_view name, std::uint32_t mask, DriveChanges& changes, Seen& seen);
    void readWatches(DriveChanges& changes, Seen& seen);
    void readMarks(DriveChanges& changes, Seen& seen);
    void takeMark(const fanotify_event_metadata& metadata, std::string_view event, DriveChanges& changes,
                  Seen& seen);
    void forgetBelow(const std::string& path);
    void dropAll();
    void setAllowances();

    std::string root_;
    platform::FileIdentity skip_;
    WatchBudgets& budgets_;
    int inotifyFd_ = -1;
    int fanotifyFd_ = -1; // -1 where this user may not mark, or takes no marks
    int pollFd_ = -1;     // an epoll set of the two
    mutable std::mutex mutex_; // guards watched_ and the allowances
    Watched watched_;
    // What this drive may hold, as of the last resync.
    long watchAllowance_ = 0;
    long markAllowance_ = 0;
};

// This user's watches of a kind in use, over all processes (from
// /proc/*/fdinfo); -1 when they cannot be counted.
long countUserWatches(WatchKind kind);

} // namespace sifterly::indexd
