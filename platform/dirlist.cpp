#include "platform/dirlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace sifterly::platform {
namespace {

// Large enough that a typical directory arrives in one call.
constexpr std::size_t kBufferSize = 64 * 1024;

// The kernel's record layout for getdents64.
struct KernelDirent {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

EntryType typeOf(unsigned char dtype) {
    switch (dtype) {
    case DT_REG: return EntryType::Regular;
    case DT_DIR: return EntryType::Directory;
    case DT_UNKNOWN: return EntryType::Unknown;
    default: return EntryType::Other;
    }
}

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// A directory on another device than the walk's is refused like one
// across a mount point.
int keptOnDevice(int fd, dev_t device) {
    if (fd >= 0 && deviceOf(fd) != device) {
        ::close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

} // namespace

DirReader::DirReader() : buffer_(kBufferSize) {}

void DirReader::start(int fd) {
    fd_ = fd;
    pos_ = end_ = 0;
}

bool DirReader::refill() {
    long got;
    do
        got = ::syscall(SYS_getdents64, fd_, buffer_.data(), buffer_.size());
    while (got < 0 && errno == EINTR);
    pos_ = 0;
    end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    return end_ > 0;
}

bool DirReader::next(DirEntry& entry) {
    if (pos_ >= end_ && !refill())
        return false;
    const auto* record = reinterpret_cast<const KernelDirent*>(buffer_.data() + pos_);
    pos_ += record->d_reclen;
    entry.name = std::string_view(record->d_name);
    entry.type = typeOf(record->d_type);
    return true;
}

int openRoot(const char* path) { return ::open(path, kDirFlags); }

std::optional<dev_t> deviceOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return st.st_dev;
}

// A directory opened with openat2 and these rules for the way to it;
// nullopt on kernels without openat2.
std::optional<int> openDirectoryResolving(int fd, const char* path, std::uint64_t resolve) {
    static std::atomic<bool> haveOpenat2{true};
    if (!haveOpenat2.load(std::memory_order_relaxed))
        return std::nullopt;
    open_how how{};
    how.flags = kDirFlags | O_NOFOLLOW;
    how.resolve = resolve;
    const long opened = ::syscall(SYS_openat2, fd, path, &how, sizeof how);
    if (opened < 0 && errno == ENOSYS) {
        haveOpenat2.store(false, std::memory_order_relaxed);
        return std::nullopt;
    }
    return static_cast<int>(opened);
}

// openat2 refuses a mount crossing, also of a bind mount of the same file
// system; a subvolume shows itself only by its device number. Kernels
// without openat2 get the device check alone.
int openSubdirectory(int parentFd, const char* name, dev_t device) {
    if (const auto fd = openDirectoryResolving(parentFd, name, RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS))
        return keptOnDevice(*fd, device);
    return keptOnDevice(::openat(parentFd, name, kDirFlags | O_NOFOLLOW), device);
}

int openBelow(int rootFd, std::string_view path, dev_t device) {
    const std::string relative = path.empty() ? std::string(".") : std::string(path);
    if (const auto fd =
            openDirectoryResolving(rootFd, relative.c_str(), RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS))
        return keptOnDevice(*fd, device);
    int fd = duplicate(rootFd);
    for (std::size_t at = 0; fd >= 0 && at < path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string name(path.substr(at, slash - at));
        const int next = openSubdirectory(fd, name.c_str(), device);
        closeDir(fd);
        fd = next;
        at = slash + 1;
    }
    return fd;
}

int openParent(int fd) { return ::openat(fd, "..", kDirFlags | O_NOFOLLOW); }

int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void closeDir(int fd) {
    if (fd >= 0)
        ::close(fd);
}

} // namespace sifterly::platform
