#include "platform/filecontents.h"

#include "platform/dirlist.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <limits>
#include <string>
#include <utility>

namespace sifterly::platform {
namespace {

constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();

// Name by name, for kernels without openat2 and for paths longer than the
// kernel takes at once: each directory as the walk opens it, the file
// itself without following a link.
int openByNames(int dirFd, std::string_view path, int flags) {
    struct stat start;
    if (::fstat(dirFd, &start) != 0)
        return -1;
    int at = dirFd;
    std::string name;
    for (std::size_t slash; (slash = path.find('/')) != std::string_view::npos; path.remove_prefix(slash + 1)) {
        name.assign(path.substr(0, slash));
        const int next = openSubdirectory(at, name.c_str(), start.st_dev);
        if (at != dirFd)
            ::close(at);
        if (next < 0)
            return -1;
        at = next;
    }
    name.assign(path);
    const int fd = ::openat(at, name.c_str(), flags);
    const int error = errno;
    if (at != dirFd)
        ::close(at);
    errno = error;
    return fd;
}

// No symbolic link on the way and no other mount, as the walk goes. The
// path is NUL-terminated.
int openBeneath(int dirFd, std::string_view path, int flags) {
    static std::atomic<bool> haveOpenat2{true};
    if (haveOpenat2.load(std::memory_order_relaxed) && path.size() < PATH_MAX) {
        open_how how{};
        how.flags = static_cast<unsigned>(flags);
        how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, dirFd, path.data(), &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS)
            return static_cast<int>(fd);
        haveOpenat2.store(false, std::memory_order_relaxed);
    }
    return openByNames(dirFd, path, flags);
}

} // namespace

FileContents::~FileContents() { close(); }

void FileContents::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool FileContents::open(int dirFd, std::string_view relativePath, const FileIdentity& expected, bool keepAccessTime) {
    close();
    offset_ = dataEnd_ = pendingHole_ = 0;
    atEnd_ = false;
    int fd = openBeneath(dirFd, relativePath, kFileFlags | (keepAccessTime ? O_NOATIME : 0));
    if (fd < 0 && errno == EPERM && keepAccessTime)
        fd = openBeneath(dirFd, relativePath, kFileFlags); // not the owner: O_NOATIME is refused
    if (fd < 0)
        return false;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !(FileIdentity{opened.st_dev, opened.st_ino} == expected)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // A file with as many blocks as bytes has no holes to look for, which
    // spares most files two calls.
    lookForHoles_ = opened.st_blocks * 512 < opened.st_size;
    if (!lookForHoles_)
        dataEnd_ = kNoEnd;
    return true;
}

// Where the file system cannot tell holes (or the call fails), the rest of
// the file is one stretch of data, read to its end.
void FileContents::findNextData() {
    if (!lookForHoles_) {
        atEnd_ = true; // read to its end already
        return;
    }
    const off_t data = ::lseek(fd_, offset_, SEEK_DATA);
    if (data < 0 && errno == ENXIO) { // nothing but a hole up to the end
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        pendingHole_ = std::max<std::int64_t>(0, end - offset_);
        atEnd_ = true;
        return;
    }
    if (data < 0) {
        dataEnd_ = kNoEnd;
        return;
    }
    const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    pendingHole_ = data - offset_;
    offset_ = data;
    dataEnd_ = hole > data ? hole : kNoEnd;
}

FileContents::Piece FileContents::next(char* buffer, std::size_t room) {
    for (;;) {
        if (pendingHole_ > 0)
            return {PieceKind::Hole, 0, std::exchange(pendingHole_, 0)};
        if (atEnd_ || fd_ < 0)
            return {PieceKind::End};
        if (offset_ < dataEnd_)
            break;
        findNextData();
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::int64_t>(dataEnd_ - offset_, room));
    ssize_t got;
    do
        got = ::pread(fd_, buffer, wanted, offset_);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return {PieceKind::Failed};
    if (got == 0) { // the file ended before the data did: it shrank
        atEnd_ = true;
        return {PieceKind::End};
    }
    // Less than asked for is the end of a regular file as it is now.
    if (static_cast<std::size_t>(got) < wanted)
        atEnd_ = true;
    offset_ += got;
    return {PieceKind::Data, static_cast<std::size_t>(got)};
}

} // namespace sifterly::platform
