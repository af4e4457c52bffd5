#include "platform/storefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sifterly::platform {

std::string storeErrorText(int error) {
    switch (error) {
    case kNotRegularFile:
        return "not a regular file";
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

} // namespace sifterly::platform
