/*
 * Reads cache files through a memory map or as a bounded copy, and replaces them by writing a
 * temporary file and renaming it. Both replace functions go through replaceWith, which owns the
 * temporary file from creation to rename or removal and takes a callback that fills it. Results
 * are 0 or an errno value, so a step runs only while the error so far is 0. A reader can keep the
 * device, inode, size and change time of what it read, and compare them later to notice a
 * replacement or a write in place.
 */
#include "platform/cachefile.h"
#include "platform/safefile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sifterly::platform {
namespace {

// A write may take only part of the data, so the loop drops what was taken and goes on. A write of
// 0 bytes becomes EIO, since retrying it could loop forever.
int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t wrote = ::write(fd, data.data(), data.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : EIO;
        data.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return 0;
}

// EINVAL counts as success because fsync gives it for a descriptor that does not support syncing.
int syncDirectory(int dirFd) { return ::fsync(dirFd) == 0 || errno == EINVAL ? 0 : errno; }

} // namespace

MappedFile::~MappedFile() {
    if (data_ != nullptr)
        ::munmap(data_, size_);
}

int MappedFile::open(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, which the S_ISREG check
    // then turns down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    // The mapping outlives the descriptor, so closing it at once is fine.
    const int error = open(fd);
    ::close(fd);
    return error;
}

int MappedFile::open(int fd) {
    struct stat st {};
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (error == 0 && !S_ISREG(st.st_mode))
        error = EINVAL;
    // mmap refuses a length of 0, so an empty file succeeds with no mapping and bytes() is empty.
    if (error == 0 && st.st_size > 0) {
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED)
            error = errno;
        else
            data_ = mapped, size_ = static_cast<std::size_t>(st.st_size);
    }
    owner_ = st.st_uid;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    changed_ = st.st_ctim;
    return error;
}

bool MappedFile::stillAt(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_ &&
           static_cast<std::size_t>(st.st_size) == size_ && st.st_ctim.tv_sec == changed_.tv_sec &&
           st.st_ctim.tv_nsec == changed_.tv_nsec;
}

void prefault(std::string_view part) {
    if (part.empty())
        return;
    // madvise needs a page-aligned start, so it is rounded down. With pages of 4096, a part of
    // 5000 bytes at address 10000 gives start 8192, end 15000 and a length of 6808.
    static const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(part.data()) / pageSize * pageSize;
    const auto end = reinterpret_cast<std::uintptr_t>(part.data()) + part.size();
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
}

namespace {

// Writes a new file beside `name` with `write`, then syncs it and renames
// it over `name`.
int replaceWith(const std::string& directory, const std::string& name, Sync sync,
                const std::function<int(int fd)>& write) {
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return errno;
    // The temporary file shares the directory because a rename cannot cross file systems. For name
    // "a" and process 42 it is ".a.new-42".
    const std::string temporary = "." + name + ".new-" + std::to_string(::getpid());
    int error = 0;
    const int fd = ::openat(dirFd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = errno;
    } else {
        error = write(fd);
        // The data must reach the disk before the rename does, or a crash could leave the name on
        // an incomplete file.
        if (error == 0 && sync == Sync::Synced && ::fsync(fd) != 0)
            error = errno;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error == 0 && ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0)
            error = errno;
        // A failure up to the rename removes the temporary file. One from syncDirectory is
        // returned with the new file already in place.
        if (error != 0)
            ::unlinkat(dirFd, temporary.c_str(), 0);
        else if (sync == Sync::Synced)
            error = syncDirectory(dirFd);
    }
    ::close(dirFd);
    return error;
}

// Offsets are absolute, and pwrite leaves the descriptor's position alone. If 4 of 10 bytes at
// offset 100 are taken, the next round writes 6 at 104.
int writeAllAt(int fd, std::string_view data, std::uint64_t offset) {
    while (!data.empty()) {
        const ssize_t wrote = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : EIO;
        data.remove_prefix(static_cast<std::size_t>(wrote));
        offset += static_cast<std::uint64_t>(wrote);
    }
    return 0;
}

int writePatches(int fd, const std::vector<Patch>& patches) {
    int error = 0;
    for (auto patch = patches.begin(); patch != patches.end() && error == 0; ++patch)
        error = writeAllAt(fd, patch->bytes, patch->offset);
    return error;
}

} // namespace

int replacePrivateFile(const std::string& directory, const std::string& name, std::string_view data, Sync sync) {
    return replaceWith(directory, name, sync, [&](int fd) { return writeAll(fd, data); });
}

int replacePrivateFileInPieces(const std::string& directory, const std::string& name,
                               const std::function<int(const PutPiece& put)>& produce,
                               const std::function<std::vector<Patch>()>& patches, Sync sync) {
    return replaceWith(directory, name, sync, [&](int fd) {
        const int error = produce([fd](std::string_view piece) { return writeAll(fd, piece); });
        // patches is called only once produce has succeeded, so it can return values known only
        // after all pieces are written, such as a total for a header.
        return error != 0 ? error : writePatches(fd, patches());
    });
}

int readPrivateFile(const std::string& path, std::size_t most, std::string& bytes, FileStamp& stamp) {
    bytes.clear();
    StoreReader reader(AT_FDCWD, path);
    const struct stat* opened = reader.opened();
    if (reader.error() != 0)
        return reader.error() < 0 ? EINVAL : reader.error(); // not a regular file
    if (opened == nullptr)
        return ENOENT;
    if (opened->st_uid != ::geteuid())
        return EPERM;
    // A file of exactly `most` bytes is accepted. Owner and size are checked before any content is
    // read.
    if (static_cast<std::uint64_t>(opened->st_size) > most)
        return EFBIG;
    stamp = {opened->st_dev, opened->st_ino, opened->st_size, opened->st_ctim};
    return reader.readAll(bytes);
}

int stampOf(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    stamp = {st.st_dev, st.st_ino, st.st_size, st.st_ctim};
    return 0;
}

int writeSyncedAt(const std::string& path, std::uint64_t at, std::string_view data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    // With `at` 100, a file of 150 bytes is cut to 100, and 20 bytes of data make it 120. The seek
    // is needed because a fresh descriptor starts at 0 and ftruncate does not move it.
    int error = ::ftruncate(fd, static_cast<off_t>(at)) == 0 && ::lseek(fd, static_cast<off_t>(at), SEEK_SET) >= 0
                    ? writeAll(fd, data)
                    : errno;
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    ::close(fd);
    return error;
}

int removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno; }

std::string cacheHome() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    // A missing or relative HOME falls back to the password database entry of the effective user.
    if (home == nullptr || home[0] != '/') {
        const passwd* user = ::getpwuid(::geteuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    return home != nullptr && home[0] == '/' ? std::string(home) + "/.cache" : std::string();
}

} // namespace sifterly::platform
