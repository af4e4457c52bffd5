#include "platform/storefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Some file systems cannot sync a directory; the rename stands all the same.
int syncDirectory(int dirFd) { return ::fsync(dirFd) == 0 || errno == EINVAL ? 0 : errno; }

} // namespace

std::string storeErrorText(int error) {
    switch (error) {
    case kNotRegularFile:
        return "not a regular file";
    case kNotPrivateDirectory:
        return "not a folder of this user's own with mode 0700";
    default:
        return std::strerror(error);
    }
}

StoreReader::StoreReader(int directoryFd, const std::string& name) {
    struct stat seen {};
    if (::fstatat(directoryFd, name.c_str(), &seen, 0) != 0) {
        error_ = errno == ENOENT ? 0 : errno;
        return;
    }
    if (!S_ISREG(seen.st_mode)) {
        error_ = kNotRegularFile;
        return;
    }
    fd_ = ::openat(directoryFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat opened {};
    if (fd_ < 0)
        error_ = errno == ENOENT ? 0 : errno;
    else if (::fstat(fd_, &opened) != 0)
        error_ = errno;
    else if (!S_ISREG(opened.st_mode))
        error_ = kNotRegularFile;
    else
        size_ = static_cast<std::size_t>(opened.st_size);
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
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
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
