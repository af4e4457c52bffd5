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
constexpr std::uint32_t kStructure = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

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

TreeWatch::TreeWatch(std::string root, platform::FileIdentity skip)
    : root_(std::move(root)), skip_(skip), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

TreeWatch::~TreeWatch() {
    if (fd_ >= 0)
        ::close(fd_);
}

void TreeWatch::dropAll(WatchBudget& budget) {
    for (const int wd : watched_)
        ::inotify_rm_watch(fd_, wd);
    budget.held -= static_cast<long>(watched_.size());
    watched_.clear();
}

// The watch is put on the open directory itself (through /proc/self/fd),
// so that a name swapped meanwhile cannot redirect it.
bool TreeWatch::watchTree(int dirFd, dev_t device, long allowance, std::unordered_set<int>& seen,
                          std::string& why) {
    platform::FileIdentity identity;
    if (platform::identify(dirFd, identity) && identity == skip_)
        return true;
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dirFd);
    const int wd = ::inotify_add_watch(fd_, self, kEvents);
    if (wd < 0 && errno == EACCES)
        return true; // a directory we cannot read: the walk passes over it too
    if (wd < 0) {
        why = std::string("cannot watch a directory: ") + std::strerror(errno);
        return false;
    }
    seen.insert(wd);
    if (static_cast<long>(seen.size()) > allowance) {
        why = "more directories than its share of inotify watches (" + std::to_string(allowance) +
              "; see /proc/sys/fs/inotify/max_user_watches)";
        return false;
    }
    platform::DirReader reader;
    reader.start(dirFd);
    for (platform::DirEntry entry; reader.next(entry);) {
        if (entry.name[0] == '.' ||
            (entry.type != platform::EntryType::Directory && entry.type != platform::EntryType::Unknown))
            continue;
        const int child = platform::openSubdirectory(dirFd, entry.name.data(), device);
        if (child < 0)
            continue;
        const bool watched = watchTree(child, device, allowance, seen, why);
        platform::closeDir(child);
        if (!watched)
            return false;
    }
    return true;
}

bool TreeWatch::resync(WatchBudget& budget, std::string& why) {
    if (fd_ < 0) {
        why = std::string("cannot start inotify: ") + std::strerror(errno);
        return false;
    }
    const int root = platform::openRoot(root_.c_str());
    if (root < 0) {
        why = "cannot open " + root_ + ": " + std::strerror(errno);
        dropAll(budget);
        return false;
    }
    const long allowance = budget.allowance() - (budget.held.load() - static_cast<long>(watched_.size()));
    std::unordered_set<int> seen;
    const std::optional<dev_t> device = platform::deviceOf(root);
    if (!device)
        why = "cannot examine " + root_ + ": " + std::strerror(errno);
    const bool whole = device && watchTree(root, *device, allowance, seen, why);
    platform::closeDir(root);
    for (const int wd : watched_)
        if (!seen.contains(wd))
            ::inotify_rm_watch(fd_, wd);
    budget.held += static_cast<long>(seen.size()) - static_cast<long>(watched_.size());
    watched_ = std::move(seen);
    if (!whole)
        dropAll(budget);
    return whole;
}

Seen TreeWatch::read() {
    Seen seen;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0)
            return seen;
        for (const char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                seen = {true, true, true};
                continue;
            }
            if (event->mask & IN_IGNORED)
                continue;
            if (event->len > 0 && event->name[0] == '.')
                continue; // hidden: the walk passes over it
            seen.changes = true;
            if ((event->mask & kStructure) || ((event->mask & IN_ISDIR) && !(event->mask & (IN_MODIFY | IN_CLOSE_WRITE))))
                seen.structure = true;
            if (event->len == 0 && (event->mask & IN_ATTRIB))
                seen.structure = true; // the directory's own mode
        }
    }
}

} // namespace sifterly::indexd
