// A lock that says a program is running: held on a file for as long as the
// program keeps it open (an open file description lock, released by the
// kernel however the program ends), and probed by others without taking it,
// so that a probe never gets in the way of the holder.
#pragma once

#include <sys/types.h>

#include <string>

namespace sifterly::platform {

enum class LockHolder {
    Nobody,
    Owner,  // an exclusive holder: the program is running
    Sharer, // a shared holder: someone keeps the owner from starting for a moment
};

// Who holds the lock on the file; Nobody also when the file is missing.
LockHolder probeLock(const std::string& path);

class OwnerLock {
public:
    OwnerLock() = default;
    ~OwnerLock();
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;

    // Takes the lock exclusively, creating the file (0600) when missing,
    // and writes this process's id into it. With `wait`, waits while
    // others share it. 0, EAGAIN when another owner holds it, else the
    // errno.
    int claim(const std::string& path, bool wait);
    // Takes it shared without waiting: 0, EAGAIN when an owner holds it.
    int share(const std::string& path);
    // The process id an owner wrote into the file, 0 when unknown.
    static pid_t ownerOf(const std::string& path);

private:
    int lock(const std::string& path, short type, bool wait);
    int fd_ = -1;
};

} // namespace sifterly::platform
