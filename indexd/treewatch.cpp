#include "indexd/treewatch.h"

#include "platform/dirlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstddef>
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
// The same for a fanotify mark, whose event bits are inotify's.
constexpr std::uint64_t kMarkEvents = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY |
                                      FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_DELETE_SELF | FAN_MOVE_SELF |
                                      FAN_EVENT_ON_CHILD | FAN_ONDIR;
static_assert(FAN_ONDIR == IN_ISDIR && FAN_CREATE == IN_CREATE && FAN_MOVED_FROM == IN_MOVED_FROM &&
              FAN_MOVED_TO == IN_MOVED_TO && FAN_ATTRIB == IN_ATTRIB &&
              FAN_DELETE_SELF == IN_DELETE_SELF && FAN_MOVE_SELF == IN_MOVE_SELF);

// Where each kind's limit and each process's share of it are read.
struct KindFiles {
    const char* limit;
    std::string_view fdLink;     // what a descriptor of the kind links to in /proc/PID/fd
    std::string_view fdinfoLine; // how each watch starts its line in /proc/PID/fdinfo
};
KindFiles filesOf(WatchKind kind) {
    if (kind == WatchKind::Inotify)
        return {"/proc/sys/fs/inotify/max_user_watches", "anon_inode:inotify", "inotify wd:"};
    return {"/proc/sys/fs/fanotify/max_user_marks", "anon_inode:[fanotify]", "fanotify ino:"};
}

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

long watchesInFdinfo(const std::string& path, std::string_view prefix) {
    std::ifstream in(path);
    long count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.starts_with(prefix);
    return count;
}

long watchesOfProcess(const std::string& procDir, const KindFiles& files) {
    DIR* fds = ::opendir((procDir + "/fd").c_str());
    if (fds == nullptr)
        return 0;
    long count = 0;
    char target[64];
    while (const dirent* entry = ::readdir(fds)) {
        const std::string fd = procDir + "/fd/" + entry->d_name;
        const ssize_t length = ::readlink(fd.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == files.fdLink)
            count += watchesInFdinfo(procDir + "/fdinfo/" + entry->d_name, files.fdinfoLine);
    }
    ::closedir(fds);
    return count;
}

// Marks name their directory in events by its file handle: its type and bytes.
std::string handleKey(int type, std::string_view bytes) {
    std::string key(reinterpret_cast<const char*>(&type), sizeof type);
    key.append(bytes);
    return key;
}

// Marks need events that name directories by handle, the only kind the
// kernel gives a user without privileges; -1 where it gives none.
int openMarks(const WatchBudget& budget) {
    if (budget.none())
        return -1;
    return ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
}

} // namespace

long countUserWatches(WatchKind kind) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return -1;
    const KindFiles files = filesOf(kind);
    long count = 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        if (ownedByUs(dir))
            count += watchesOfProcess(dir, files);
    }
    ::closedir(proc);
    return count;
}

long WatchBudget::allowance() const {
    if (none())
        return 0;
    const long limit = readLong(filesOf(kind_).limit, kFallbackLimit);
    const long inUse = countUserWatches(kind_);
    const long mine = held.load();
    // Uncountable: assume the others hold half of the limit.
    const long others = inUse < 0 ? limit / 2 : std::max(0L, inUse - mine);
    const long half = std::max(0L, (limit - others) / 2);
    return most_ > 0 ? std::min(most_, half) : half;
}

TreeWatch::TreeWatch(std::string root, platform::FileIdentity skip, WatchBudgets& budgets)
    : root_(std::move(root)), skip_(skip), budgets_(budgets), inotifyFd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      fanotifyFd_(openMarks(budgets.fanotify)), pollFd_(::epoll_create1(EPOLL_CLOEXEC)) {
    for (const int fd : {inotifyFd_, fanotifyFd_}) {
        epoll_event event{};
        event.events = EPOLLIN;
        if (fd >= 0 && pollFd_ >= 0)
            ::epoll_ctl(pollFd_, EPOLL_CTL_ADD, fd, &event);
    }
}

TreeWatch::~TreeWatch() {
    for (const int fd : {pollFd_, fanotifyFd_, inotifyFd_})
        if (fd >= 0)
            ::close(fd);
}

std::size_t TreeWatch::watches() const {
    std::lock_guard lock(mutex_);
    return watched_.size();
}

void TreeWatch::dropAll() {
    std::lock_guard lock(mutex_);
    for (const auto& [wd, path] : watched_.paths)
        ::inotify_rm_watch(inotifyFd_, wd);
    if (fanotifyFd_ >= 0)
        ::fanotify_mark(fanotifyFd_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    budgets_.inotify.held -= static_cast<long>(watched_.paths.size());
    budgets_.fanotify.held -= static_cast<long>(watched_.marks.size());
    watched_ = {};
}

// The watch is put on the open directory itself (through /proc/self/fd),
// so that a name swapped meanwhile cannot redirect it.
int TreeWatch::watchOpen(int dirFd) {
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dirFd);
    return ::inotify_add_watch(inotifyFd_, self, kEvents);
}

// So is the mark; its events name the directory by the handle noted here.
bool TreeWatch::markOpen(int dirFd, const std::string& path, MarkPaths& into) {
    alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(dirFd, "", handle, &mountId, AT_EMPTY_PATH) != 0 ||
        ::fanotify_mark(fanotifyFd_, FAN_MARK_ADD | FAN_MARK_ONLYDIR, kMarkEvents, dirFd, nullptr) != 0)
        return false;
    into[handleKey(handle->handle_type,
                   {reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes})] = path;
    return true;
}

// After a watch could not be added: a directory we cannot read is passed
// over, as the walk passes over it; anything else fails, saying why.
bool TreeWatch::watchFailed(std::string& why) {
    if (errno == EACCES)
        return false;
    why = std::string("cannot watch a directory: ") + std::strerror(errno);
    return true;
}

// The index directory is never watched.
bool TreeWatch::watch(int dirFd, const std::string& path, Watched& into, std::string& why) {
    platform::FileIdentity identity;
    if (platform::identify(dirFd, identity) && identity == skip_)
        return true;
    if (static_cast<long>(into.paths.size()) < watchAllowance_) {
        const int wd = watchOpen(dirFd);
        if (wd < 0)
            return !watchFailed(why);
        into.paths[wd] = path;
        return true;
    }
    if (fanotifyFd_ >= 0 && static_cast<long>(into.marks.size()) < markAllowance_)
        return markOpen(dirFd, path, into.marks) || !watchFailed(why);
    why = overBudget();
    return false;
}

std::string TreeWatch::overBudget() const {
    const std::string watches = std::to_string(watchAllowance_);
    if (fanotifyFd_ < 0 || markAllowance_ <= 0)
        return "more directories than its share of inotify watches (" + watches +
               "; see /proc/sys/fs/inotify/max_user_watches)";
    return "more directories than its share of inotify watches and fanotify marks (" + watches + " and " +
           std::to_string(markAllowance_) +
           "; see /proc/sys/fs/inotify/max_user_watches and /proc/sys/fs/fanotify/max_user_marks)";
}

bool TreeWatch::watchTree(int dirFd, std::string& path, dev_t device, Watched& seen, std::string& why) {
    if (!watch(dirFd, path, seen, why))
        return why.empty();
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

void TreeWatch::setAllowances() {
    std::lock_guard lock(mutex_);
    const auto share = [](const WatchBudget& budget, std::size_t ours) {
        return budget.allowance() - (budget.held.load() - static_cast<long>(ours));
    };
    watchAllowance_ = share(budgets_.inotify, watched_.paths.size());
    markAllowance_ = fanotifyFd_ < 0 ? 0 : share(budgets_.fanotify, watched_.marks.size());
}

// Marks are all taken off and put again as the tree is read: a mark
// cannot be taken off a directory no longer held open. The whole walk that
// follows a resync reads what changed meanwhile.
bool TreeWatch::resync(std::string& why) {
    if (inotifyFd_ < 0 || pollFd_ < 0) {
        why = std::string("cannot start inotify: ") + std::strerror(errno);
        return false;
    }
    const int root = platform::openRoot(root_.c_str());
    if (root < 0) {
        why = "cannot open " + root_ + ": " + std::strerror(errno);
        dropAll();
        return false;
    }
    setAllowances();
    if (fanotifyFd_ >= 0) {
        std::lock_guard lock(mutex_);
        ::fanotify_mark(fanotifyFd_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
        budgets_.fanotify.held -= static_cast<long>(watched_.marks.size());
        watched_.marks.clear();
    }
    Watched seen;
    std::string path;
    const std::optional<dev_t> device = platform::deviceOf(root);
    if (!device)
        why = "cannot examine " + root_ + ": " + std::strerror(errno);
    const bool whole = device && watchTree(root, path, *device, seen, why);
    platform::closeDir(root);
    {
        std::lock_guard lock(mutex_);
        for (const auto& [wd, old] : watched_.paths)
            if (!seen.paths.contains(wd))
                ::inotify_rm_watch(inotifyFd_, wd);
        budgets_.inotify.held += static_cast<long>(seen.paths.size()) - static_cast<long>(watched_.paths.size());
        budgets_.fanotify.held += static_cast<long>(seen.marks.size());
        watched_ = std::move(seen);
    }
    if (!whole)
        dropAll();
    return whole;
}

bool TreeWatch::entering(int dirFd, std::string_view path, std::string& why) {
    std::lock_guard lock(mutex_);
    const std::size_t watches = watched_.paths.size(), marks = watched_.marks.size();
    const bool watched = watch(dirFd, std::string(path), watched_, why);
    budgets_.inotify.held += static_cast<long>(watched_.paths.size()) - static_cast<long>(watches);
    budgets_.fanotify.held += static_cast<long>(watched_.marks.size()) - static_cast<long>(marks);
    return watched || why.empty();
}

// A directory moved away keeps its watches, under paths that are no more:
// they go, and come back as the directory is read where it went. A mark
// stays on it until the next resync, unheard.
void TreeWatch::forgetBelow(const std::string& path) {
    budgets_.inotify.held -= static_cast<long>(std::erase_if(watched_.paths, [&](const auto& watched) {
        const bool below = watched.second.starts_with(path);
        if (below)
            ::inotify_rm_watch(inotifyFd_, watched.first);
        return below;
    }));
    budgets_.fanotify.held -= static_cast<long>(
        std::erase_if(watched_.marks, [&](const auto& marked) { return marked.second.starts_with(path); }));
}

// What the walk shows of a directory changes with its own entries (read
// again), with a subdirectory that came, went or changed mode (read again
// whole) and with its own mode (read again whole). `name` is empty for an
// event of the directory itself.
void TreeWatch::take(const std::string& path, std::string_view name, std::uint32_t mask, DriveChanges& changes,
                     Seen& seen) {
    if (!name.empty() && name[0] == '.')
        return; // hidden: the walk passes over it
    if (name.empty()) {
        if (mask & IN_UNMOUNT || (path.empty() && mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
            seen.lost = seen.changes = true;
        } else if (mask & IN_ATTRIB) {
            changes.whole.insert(path);
            seen.changes = true;
        }
        return;
    }
    seen.changes = true;
    changes.noteEntry(path, name, mask & (IN_CREATE | IN_MOVED_TO) ? EntryEvent::Made : EntryEvent::Changed);
    if (!(mask & IN_ISDIR))
        return;
    std::string below = path;
    below.append(name).push_back('/');
    if (mask & IN_MOVED_FROM)
        forgetBelow(below);
    changes.whole.insert(std::move(below));
}

void TreeWatch::readWatches(DriveChanges& changes, Seen& seen) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(inotifyFd_, buffer, sizeof buffer);
        if (got <= 0)
            return;
        std::lock_guard lock(mutex_);
        for (const char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                seen.lost = seen.changes = true;
            } else if (event->mask & IN_IGNORED) {
                budgets_.inotify.held -= static_cast<long>(watched_.paths.erase(event->wd));
            } else if (const auto watched = watched_.paths.find(event->wd); watched != watched_.paths.end()) {
                take(watched->second, event->len > 0 ? std::string_view(event->name) : std::string_view(), event->mask,
                     changes, seen);
            }
        }
    }
}

// Events follow one another at any alignment (a name ends each): they are
// copied out before they are read.
void TreeWatch::readMarks(DriveChanges& changes, Seen& seen) {
    if (fanotifyFd_ < 0)
        return;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fanotifyFd_, buffer, sizeof buffer);
        if (got <= 0)
            return;
        std::lock_guard lock(mutex_);
        const std::string_view events(buffer, static_cast<std::size_t>(got));
        fanotify_event_metadata metadata{};
        for (std::size_t at = 0; events.size() - at >= sizeof metadata; at += metadata.event_len) {
            std::memcpy(&metadata, events.data() + at, sizeof metadata);
            if (metadata.event_len < sizeof metadata || metadata.event_len > events.size() - at)
                break;
            takeMark(metadata, events.substr(at, metadata.event_len), changes, seen);
        }
    }
}

// An event names its directory by handle, with the entry's name, or "."
// for the directory itself.
void TreeWatch::takeMark(const fanotify_event_metadata& metadata, std::string_view event, DriveChanges& changes,
                         Seen& seen) {
    if (metadata.fd >= 0)
        ::close(metadata.fd);
    if (metadata.mask & FAN_Q_OVERFLOW) {
        seen.lost = seen.changes = true;
        return;
    }
    constexpr std::size_t kHandleAt = offsetof(fanotify_event_info_fid, handle);
    if (event.size() < metadata.metadata_len + kHandleAt + sizeof(file_handle))
        return;
    const std::string_view info = event.substr(metadata.metadata_len);
    fanotify_event_info_header header{};
    std::memcpy(&header, info.data(), sizeof header);
    const bool named = header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME;
    if (!named && header.info_type != FAN_EVENT_INFO_TYPE_DFID)
        return;
    file_handle handle{};
    std::memcpy(&handle, info.data() + kHandleAt, sizeof handle);
    const std::string_view rest = info.substr(kHandleAt + sizeof handle);
    if (handle.handle_bytes > rest.size())
        return;
    const auto marked = watched_.marks.find(handleKey(handle.handle_type, rest.substr(0, handle.handle_bytes)));
    if (marked == watched_.marks.end())
        return;
    std::string_view entry = named ? rest.substr(handle.handle_bytes) : std::string_view();
    entry = entry.substr(0, entry.find('\0'));
    if (entry == ".")
        entry = {};
    const std::string path = marked->second; // the event may forget it
    if (entry.empty() && metadata.mask & FAN_DELETE_SELF) {
        watched_.marks.erase(marked); // the kernel took the mark off
        --budgets_.fanotify.held;
    }
    take(path, entry, static_cast<std::uint32_t>(metadata.mask), changes, seen);
}

Seen TreeWatch::read(DriveChanges& changes) {
    Seen seen;
    readWatches(changes, seen);
    readMarks(changes, seen);
    return seen;
}

} // namespace sifterly::indexd
