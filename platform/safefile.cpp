#include "platform/safefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace sifterly::platform {
namespace {

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// What a replacement must keep of the file it replaces: its permission
// bits and its group. A new file gets the defaults, less the umask.
struct Kept {
    bool replacing = false;
    mode_t mode = 0666;
    gid_t group = 0;
};

Kept keptOf(int dirFd, const std::string& name) {
    struct stat old {};
    if (::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode))
        return {};
    return {true, static_cast<mode_t>(old.st_mode & 07777), old.st_gid};
}

// A new hidden file beside the store, never one that exists (O_EXCL also
// refuses a symbolic link of that name). It is made with the kept mode, so
// that no one who may not read the store can open it meanwhile.
int createTemporary(int dirFd, const std::string& name, mode_t mode, std::string& temporary) {
    static std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = '.' + name + '.' + std::to_string(random() % 1000000000);
        const int fd = ::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The umask may have taken bits off the mode, and a new file takes the
// directory's or this user's group: both are put back as they were before
// anything is written.
int keepPermissions(int fd, const Kept& kept) {
    struct stat made {};
    if (!kept.replacing)
        return 0;
    if (::fstat(fd, &made) != 0)
        return errno;
    if (made.st_gid != kept.group && ::fchown(fd, static_cast<uid_t>(-1), kept.group) != 0)
        return errno;
    return ::fchmod(fd, kept.mode) == 0 ? 0 : errno;
}

int writeTemporary(int fd, const Kept& kept, std::string_view data) {
    if (const int error = keepPermissions(fd, kept); error != 0)
        return error;
    if (const int error = writeAll(fd, data); error != 0)
        return error;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Only this user and root are trusted with the way to a store.
bool trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// The names of a path in order, without empty ones and ".".
std::deque<std::string> namesOf(const std::string& path) {
    std::deque<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at && path.compare(at, slash - at, ".") != 0)
            names.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

// The kernel's own limit on links in one walk.
constexpr int kMaxLinks = 40;

// Some file systems cannot sync a directory; the rename stands all the same.
int syncDirectory(int dirFd) { return ::fsync(dirFd) == 0 || errno == EINVAL ? 0 : errno; }

} // namespace

std::string storeErrorText(int error) {
    switch (error) {
    case kNotRegularFile:
        return "not a regular file";
    case kNotPrivateDirectory:
        return "not a folder of this user's own with mode 0700";
    case kOtherUsersFile:
        return "it belongs to another user";
    case kOtherUsersLink:
        return "it is reached through a symbolic link of another user";
    case kLinkThroughOpenDirectory:
        return "it is reached through a symbolic link, and a folder on the way can be written by other users";
    default:
        return std::strerror(error);
    }
}

StoreReader::StoreReader(int directoryFd, const std::string& name) {
    struct stat seen {};
    if (::fstatat(directoryFd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        error_ = errno == ENOENT ? 0 : errno;
        return;
    }
    if (!S_ISREG(seen.st_mode)) {
        error_ = kNotRegularFile;
        return;
    }
    fd_ = ::openat(directoryFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0)
        error_ = errno == ENOENT ? 0 : errno;
    else if (::fstat(fd_, &opened_) != 0)
        error_ = errno;
    else if (!S_ISREG(opened_.st_mode))
        error_ = kNotRegularFile;
}

StoreReader::~StoreReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

long StoreReader::readSome(char* into, std::size_t room) {
    for (;;) {
        const ssize_t got = ::read(fd_, into, room);
        if (got >= 0 || errno != EINTR)
            return got >= 0 ? static_cast<long>(got) : -static_cast<long>(errno);
    }
}

StorePlace::StorePlace(const std::string& path) {
    const bool absolute = !path.empty() && path.front() == '/';
    enter(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::deque<std::string> rest = namesOf(path);
    while (error_ == 0 && !rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        step(name, rest);
    }
    if (error_ == 0 && name_.empty())
        error_ = kNotRegularFile; // the path names a directory
    if (refusal_ == 0 && links_ > 0 && openWay_)
        refusal_ = kLinkThroughOpenDirectory;
}

StorePlace::~StorePlace() {
    if (dir_ >= 0)
        ::close(dir_);
}

// Takes `directory` as the one the walk is in, noting whether others can
// write it.
void StorePlace::enter(int directory) {
    if (dir_ >= 0)
        ::close(dir_);
    dir_ = directory;
    struct stat seen {};
    if (dir_ < 0 || ::fstat(dir_, &seen) != 0)
        error_ = errno;
    else if (!trusted(seen.st_uid) || (seen.st_mode & 022) != 0)
        openWay_ = true;
}

void StorePlace::step(const std::string& name, std::deque<std::string>& rest) {
    if (name == "..") {
        enter(::openat(dir_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return;
    }
    const int fd = ::openat(dir_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat seen {};
    if (fd < 0 || ::fstat(fd, &seen) != 0) {
        if (errno == ENOENT && rest.empty())
            name_ = name; // a store not made yet
        else
            error_ = errno;
    } else if (S_ISLNK(seen.st_mode)) {
        follow(fd, seen, rest);
    } else if (rest.empty()) {
        name_ = name;
        if (!S_ISREG(seen.st_mode))
            error_ = kNotRegularFile;
        else if (seen.st_uid != ::geteuid() && refusal_ == 0)
            refusal_ = kOtherUsersFile;
    } else if (!S_ISDIR(seen.st_mode)) {
        error_ = ENOTDIR;
    } else {
        enter(fd);
        return;
    }
    if (fd >= 0)
        ::close(fd);
}

// Puts the names of the link's target before the rest; an absolute one
// starts again at the root.
void StorePlace::follow(int link, const struct stat& seen, std::deque<std::string>& rest) {
    if (++links_ > kMaxLinks) {
        error_ = ELOOP;
        return;
    }
    if (!trusted(seen.st_uid) && refusal_ == 0)
        refusal_ = kOtherUsersLink;
    std::string target(static_cast<std::size_t>(seen.st_size > 0 ? seen.st_size : PATH_MAX), '\0');
    const ssize_t size = ::readlinkat(link, "", target.data(), target.size());
    if (size <= 0) {
        error_ = size == 0 ? ENOENT : errno;
        return;
    }
    target.resize(static_cast<std::size_t>(size));
    const std::deque<std::string> names = namesOf(target);
    rest.insert(rest.begin(), names.begin(), names.end());
    if (target.front() == '/')
        enter(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

int makeDirectories(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return 0;
    if (errno != ENOENT)
        return errno;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return ENOENT;
    if (const int error = makeDirectories(path.substr(0, slash)); error != 0)
        return error;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

bool isOpenToOthers(const std::string& path) {
    struct stat seen {};
    if (::stat(path.c_str(), &seen) != 0)
        return false;
    return seen.st_uid != ::geteuid() || (seen.st_mode & 077) != 0;
}

int makePrivateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0)
        return errno;
    const bool isPrivate = S_ISDIR(seen.st_mode) && seen.st_uid == ::geteuid() && (seen.st_mode & 07777) == 0700;
    return isPrivate ? 0 : kNotPrivateDirectory;
}

LockedDirectory::LockedDirectory(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {
    lock();
}

LockedDirectory::LockedDirectory(int directoryFd)
    : fd_(::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {
    lock();
}

// Any other failure means the file system keeps no locks: go on without.
void LockedDirectory::lock() {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            error_ = EWOULDBLOCK;
            return;
        }
        if (errno != EINTR)
            return;
    }
}

LockedDirectory::~LockedDirectory() {
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

int LockedDirectory::replace(const std::string& name, std::string_view data) const {
    const Kept kept = keptOf(fd_, name);
    std::string temporary;
    const int fd = createTemporary(fd_, name, kept.mode, temporary);
    if (fd < 0)
        return errno;
    int error = writeTemporary(fd, kept, data);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        return error;
    }
    return syncDirectory(fd_);
}

} // namespace sifterly::platform
