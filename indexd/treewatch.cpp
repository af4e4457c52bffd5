#include "indexd/treewatch.h"

#include "platform/dirlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace sifterly::indexd {
namespace {

// Everything that changes what the walk reports; IN_MODIFY as well, for a
// file written by a program that keeps it open.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                  IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                  IN_EXCL_UNLINK;

// Without a readable limit: the kernel's smallest default.
constexpr long kFallbackLimit = 8192;

long readLong(const char* path, long otherwise) {
    std::ifstream in(path);
    long value = 0;
    return in >> value ? value : otherwise;
}

bool ownedByUs(const std::string& procDir) {
    struct stat st {};
    return ::stat(procDir.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

long watchesInFdinfo(const std::string& path) {
    std::ifstream in(path);
    long count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.starts_with("inotify wd:");
    return count;
}

long watchesOfProcess(const std::string& procDir) {
    DIR* fds = ::opendir((procDir + "/fd").c_str());
    if (fds == nullptr)
        return 0;
    long count = 0;
    char target[64];
    while (const dirent* entry = ::readdir(fds)) {
        const std::string fd = procDir + "/fd/" + entry->d_name;
        const ssize_t length = ::readlink(fd.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == "anon_inode:inotify")
            count += watchesInFdinfo(procDir + "/fdinfo/" + entry->d_name);
    }
    ::closedir(fds);
    return count;
}

} // namespace

long countUserWatches() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return -1;
    long count = 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        if (ownedByUs(dir))
            count += watchesOfProcess(dir);
    }
    ::closedir(proc);
    return count;
}

long WatchBudget::allowance() const {
    const long limit = readLong("/proc/sys/fs/inotify/max_user_watches", kFallbackLimit);
    const long inUse = countUserWatches();
    const long mine = held.load();
    // Uncountable: assume the others hold half of the limit.
    const long others = inUse < 0 ? limit / 2 : std::max(0L, inUse - mine);
    const long half = std::max(0L, (limit - others) / 2);
    return most_ > 0 ? std::min(most_, half) : half;
}

TreeWatch::TreeWatch(std::string root, platform::FileIdentity skip, WatchBudget& budget)
    : root_(std::move(root)), skip_(skip), budget_(budget), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

TreeWatch::~TreeWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::size_t TreeWatch::watches() const {
    std::lock_guard lock(mutex_);
    return paths_.size();
}

void TreeWatch::dropAll() {
    std::lock_guard lock(mutex_);
    for (const auto& [wd, path] : paths_)
        ::inotify_rm_watch(fd_, wd);
    budget_.held -= static_cast<long>(paths_.size());
    paths_.clear();
}

// The watch is put on the open directory itself (through /proc/self/fd),
// so that a name swapped meanwhile cannot redirect it. The index
// directory is never watched (0).
int TreeWatch::watchOpen(int dirFd) {
    platform::FileIdentity identity;
    if (platform::identify(dirFd, identity) && identity == skip_)
        return 0;
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dirFd);
    return ::inotify_add_watch(fd_, self, kEvents);
}

// After a watch could not be added: a directory we cannot read is passed
// over, as the walk passes over it; anything else fails, saying why.
bool TreeWatch::watchFailed(std::string& why) {
    if (errno == EACCES)
        return false;
    why = std::string("cannot watch a directory: ") + std::strerror(errno);
    return true;
}

bool TreeWatch::overBudget(std::size_t watches, std::string& why) const {
    if (static_cast<long>(watches) <= allowance_)
        return false;
    why = "more directories than its share of inotify watches (" + std::to_string(allowance_) +
          "; see /proc/sys/fs/inotify/max_user_watches)";
    return true;
}

bool TreeWatch::watchTree(int dirFd, std::string& path, dev_t device, Paths& seen, std::string& why) {
    const int wd = watchOpen(dirFd);
    if (wd < 0)
        return !watchFailed(why);
    if (wd > 0)
        seen[wd] = path;
    if (overBudget(seen.size(), why))
        return false;
    platform::DirReader reader;
    reader.start(dirFd);
    const std::size_t length = path.size();
    for (platform::DirEntry entry; reader.next(entry);) {
        if (entry.name[0] == '.' ||
            (entry.type != platform::EntryType::Directory && entry.type != platform::EntryType::Unknown))
            continue;
        const int child = platform::openSubdirectory(dirFd, entry.name.data(), device);
        if (child < 0)
            continue;
        path.resize(length);
        path.append(entry.name).push_back('/');
        const bool watched = watchTree(child, path, device, seen, why);
        platform::closeDir(child);
        if (!watched)
            return false;
    }
    path.resize(length);
    return true;
}

bool TreeWatch::resync(std::string& why) {
    if (fd_ < 0) {
        why = std::string("cannot start inotify: ") + std::strerror(errno);
        return false;
    }
    const int root = platform::openRoot(root_.c_str());
    if (root < 0) {
        why = "cannot open " + root_ + ": " + std::strerror(errno);
        dropAll();
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        allowance_ = budget_.allowance() - (budget_.held.load() - static_cast<long>(paths_.size()));
    }
    Paths seen;
    std::string path;
    const std::optional<dev_t> device = platform::deviceOf(root);
    if (!device)
        why = "cannot examine " + root_ + ": " + std::strerror(errno);
    const bool whole = device && watchTree(root, path, *device, seen, why);
    platform::closeDir(root);
    {
        std::lock_guard lock(mutex_);
        for (const auto& [wd, old] : paths_)
            if (!seen.contains(wd))
                ::inotify_rm_watch(fd_, wd);
        budget_.held += static_cast<long>(seen.size()) - static_cast<long>(paths_.size());
        paths_ = std::move(seen);
    }
    if (!whole)
        dropAll();
    return whole;
}

bool TreeWatch::entering(int dirFd, std::string_view path, std::string& why) {
    const int wd = watchOpen(dirFd);
    if (wd < 0)
        return !watchFailed(why);
    if (wd == 0)
        return true;
    std::lock_guard lock(mutex_);
    const auto [at, added] = paths_.try_emplace(wd, path);
    if (!added) {
        at->second = path; // the directory moved since it was watched
        return true;
    }
    ++budget_.held;
    return !overBudget(paths_.size(), why);
}

// A directory moved away keeps its watches, under paths that are no more:
// they go, and come back as the directory is read where it went.
void TreeWatch::forgetBelow(const std::string& path) {
    for (auto at = paths_.begin(); at != paths_.end();) {
        if (at->second.starts_with(path)) {
            ::inotify_rm_watch(fd_, at->first);
            --budget_.held;
            at = paths_.erase(at);
        } else {
            ++at;
        }
    }
}

// What the walk shows of a directory changes with its own entries (read
// again), with a subdirectory that came, went or changed mode (read again
// whole) and with its own mode (read again whole).
void TreeWatch::take(const inotify_event& event, DriveChanges& changes, Seen& seen) {
    if (event.mask & IN_IGNORED) {
        budget_.held -= static_cast<long>(paths_.erase(event.wd));
        return;
    }
    const auto at = paths_.find(event.wd);
    if (at == paths_.end() || (event.len > 0 && event.name[0] == '.'))
        return; // hidden: the walk passes over it
    const std::string& path = at->second;
    if (event.len == 0) {
        if (event.mask & IN_UNMOUNT || (path.empty() && event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
            seen.lost = seen.changes = true;
        } else if (event.mask & IN_ATTRIB) {
            changes.whole.insert(path);
            seen.changes = true;
        }
        return;
    }
    seen.changes = true;
    changes.noteEntry(path, event.name);
    if (!(event.mask & IN_ISDIR))
        return;
    std::string below = path + event.name + "/";
    if (event.mask & IN_MOVED_FROM)
        forgetBelow(below);
    changes.whole.insert(std::move(below));
}

Seen TreeWatch::read(DriveChanges& changes) {
    Seen seen;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0)
            return seen;
        std::lock_guard lock(mutex_);
        for (const char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW)
                seen.lost = seen.changes = true;
            else
                take(*event, changes, seen);
        }
    }
}

} // namespace sifterly::indexd
