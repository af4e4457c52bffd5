/*
 * Marks a running program by a lock on a whole file. Both claim and share go through lock, which
 * opens the file anew and keeps the descriptor in fd_; the lock lasts while that stays open.
 * probeLock asks about a conflicting lock without taking one, and ownerOf reads the id claim
 * wrote, whether or not its writer still holds the lock.
 */
#include "platform/ownerlock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace sifterly::platform {
namespace {

flock wholeFile(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock; // l_start 0, l_len 0: the whole file; l_pid 0, as OFD locks require
}

} // namespace

LockHolder probeLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return LockHolder::Nobody;
    flock lock = wholeFile(F_WRLCK); // conflicts with any holder
    // The kernel overwrites l_type with the type of a conflicting lock, or with F_UNLCK when there
    // is none.
    const bool probed = ::fcntl(fd, F_OFD_GETLK, &lock) == 0;
    ::close(fd);
    if (!probed || lock.l_type == F_UNLCK)
        return LockHolder::Nobody;
    return lock.l_type == F_WRLCK ? LockHolder::Owner : LockHolder::Sharer;
}

OwnerLock::~OwnerLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

int OwnerLock::lock(const std::string& path, short type, bool wait) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return errno;
    flock lock = wholeFile(type);
    int result;
    do {
        result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Either errno can mean a conflicting lock; claim tests for EAGAIN alone.
        const int error = errno == EACCES ? EAGAIN : errno;
        ::close(fd);
        return error;
    }
    // The earlier lock goes only once the new one is held, so a failed call leaves it in place.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    return 0;
}

int OwnerLock::claim(const std::string& path, bool wait) {
    // A sharer holds it only for a moment; wait for it, never for an owner.
    int error = lock(path, F_WRLCK, false);
    if (error == EAGAIN && wait && probeLock(path) == LockHolder::Sharer)
        error = lock(path, F_WRLCK, true);
    if (error != 0)
        return error;
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        return errno != 0 ? errno : EIO;
    return 0;
}

int OwnerLock::share(const std::string& path) { return lock(path, F_RDLCK, false); }

pid_t OwnerLock::ownerOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    // The last byte stays zero, so strtol meets a terminator; "812\n" gives 812.
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
}

} // namespace sifterly::platform
