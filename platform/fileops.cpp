#include "platform/fileops.h"

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sifterly::platform {
namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kTempSuffix = ".sifterly-XXXXXX";
constexpr off_t kKernelChunk = off_t{1} << 30;
constexpr off_t kBufferSize = 128 * 1024;
constexpr off_t kToEndOfFile = std::numeric_limits<off_t>::max();
// The set-id and sticky bits stay behind: a copy must not turn into a
// set-id program by accident.
constexpr mode_t kPermissionBits = 0777;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A hidden name beside the target, short enough for any target name.
std::string tempPattern(const std::string& target) {
    const std::size_t nameStart = target.rfind('/') + 1; // 0 when there is no '/'
    const std::string name = target.substr(nameStart, kNameMax - 1 - kTempSuffix.size());
    return target.substr(0, nameStart) + '.' + name + std::string(kTempSuffix);
}

EntryId entryId(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// For the checks of names that no one outside holds on to.
std::optional<EntryId> entryAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return entryId(info);
}

std::function<void()>& beforeRenameHook() {
    static std::function<void()> hook;
    return hook;
}

// Errors by which a file system declines the flags of renameat2 (network
// file systems, FUSE).
bool renameFlagsDeclined(int error) { return error == EINVAL || error == ENOSYS; }

// The copy being written. It leaves no trace unless it took the target's
// name.
//
// How far placing it is free of races: without agreement to replace, the
// kernel gives the name only when no entry has it (RENAME_NOREPLACE). With
// agreement, the names are exchanged atomically, so whatever holds the
// target's name at that instant lives on under the temporary name; it is
// removed only when it is the entry agreed on, whose inode cannot have
// passed to another file since (the caller holds it open), and is put
// back by a second exchange otherwise. Between the two exchanges the
// target's name shows the copy. File systems without these rename flags
// get a check just before a plain rename, which leaves a short window.
class TempFile {
public:
    explicit TempFile(const std::string& target) : path_(tempPattern(target)) {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        struct stat info {};
        if (fd_ >= 0 && ::fstat(fd_, &info) == 0)
            own_ = entryId(info);
        else
            error_ = errno;
    }
    // Only while the temporary name still holds the copy: a failed exchange
    // may have left another entry there.
    ~TempFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (own_ && !placed_ && entryAt(path_) == own_)
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; }

    // The data reaches the disk before the name does, so that a crash never
    // leaves a target that is cut short, and the name before success is
    // reported. Only the entry `replacing` may be replaced; with none, an
    // entry that took the target's name while the copy ran stays and the
    // copy fails with EEXIST.
    int place(const std::string& target, const std::optional<EntryId>& replacing) {
        if (::fsync(fd_) != 0)
            return errno;
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0)
            return errno;
        if (beforeRenameHook())
            beforeRenameHook()();
        const int error = replacing ? exchangeWith(target, *replacing) : renameNoReplace(target);
        return error != 0 ? error : syncParentDirectory(target);
    }

private:
    int renameNoReplace(const std::string& target) {
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return placed();
        return renameFlagsDeclined(errno) ? renameAfterCheck(target, std::nullopt) : errno;
    }

    int exchangeWith(const std::string& target, const EntryId& replacing) {
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT) // the entry examined is gone: there is nothing to replace
                return renameNoReplace(target);
            return renameFlagsDeclined(errno) ? renameAfterCheck(target, replacing) : errno;
        }
        if (entryAt(path_) == replacing) {
            ::unlink(path_.c_str()); // should this fail, the old file stays under the hidden name
            return placed();
        }
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
            return errno;
        return EEXIST;
    }

    int renameAfterCheck(const std::string& target, const std::optional<EntryId>& replacing) {
        if (entryAt(target) != replacing)
            return EEXIST;
        return ::rename(path_.c_str(), target.c_str()) == 0 ? placed() : errno;
    }

    int placed() {
        placed_ = true;
        return 0;
    }

    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    std::optional<EntryId> own_;
    bool placed_ = false;
};

int writeAllAt(int fd, const char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        offset += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

bool allZeros(const char* data, std::size_t size) {
    return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

// From `offset` up to `end` or the end of the file, moving `offset` on.
// Blocks of zeros are not written but left as holes (copyData sets the
// length), so that holes survive where the kernel cannot tell them. A file
// that cannot be read at a position is read in order: it was not read
// before.
int copyByReadWrite(int in, int out, off_t& offset, off_t end) {
    std::vector<char> buffer(kBufferSize);
    while (offset < end) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<off_t>(end - offset, kBufferSize));
        ssize_t got = ::pread(in, buffer.data(), wanted, offset);
        if (got < 0 && errno == ESPIPE)
            got = ::read(in, buffer.data(), wanted);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        const std::size_t size = static_cast<std::size_t>(got);
        if (!allZeros(buffer.data(), size))
            if (const int error = writeAllAt(out, buffer.data(), size, offset))
                return error;
        offset += got;
    }
    return 0;
}

// Errors by which the kernel declines to copy between these two files,
// while read and write may still work.
bool kernelCopyDeclined(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// In the kernel where it can (no trip through user space, or a shared
// extent on file systems that clone), by read and write once it declines
// these two files. What the kernel leaves of a range gets a chance by read
// and write too: older kernels copy files whose size they do not know
// (procfs and the like) as empty.
int copyRange(int in, int out, off_t& offset, off_t end, bool& kernelDeclined) {
    while (!kernelDeclined && offset < end) {
        loff_t inAt = offset;
        loff_t outAt = offset;
        const std::size_t wanted = static_cast<std::size_t>(std::min<off_t>(end - offset, kKernelChunk));
        const ssize_t copied = ::copy_file_range(in, &inAt, out, &outAt, wanted, 0);
        if (copied > 0) {
            offset += copied;
            continue;
        }
        if (copied == 0)
            break;
        if (errno == EINTR)
            continue;
        if (!kernelCopyDeclined(errno))
            return errno;
        kernelDeclined = true;
    }
    return copyByReadWrite(in, out, offset, end);
}

// Region by region: only the data is copied and the holes between are
// skipped, the final one by setting the length, so that a sparse file stays
// sparse and fits wherever it did. Where the file system cannot tell holes
// the file is one region, read to its end (kernel files report no size).
int copyData(int in, int out) {
    bool kernelDeclined = false;
    off_t offset = 0;
    for (;;) {
        off_t start = ::lseek(in, offset, SEEK_DATA);
        off_t end = kToEndOfFile;
        if (start < 0 && errno == ENXIO) { // only a hole is left
            offset = ::lseek(in, 0, SEEK_END);
            if (offset < 0)
                return errno;
            break;
        }
        if (start < 0)
            start = offset;
        else if ((end = ::lseek(in, start, SEEK_HOLE)) < 0)
            return errno;
        offset = start;
        if (const int error = copyRange(in, out, offset, end, kernelDeclined))
            return error;
        if (offset < end) // the file ended early
            break;
    }
    return ::ftruncate(out, offset) == 0 ? 0 : errno;
}

int copyAttributes(const struct stat& from, int out) {
    const timespec times[2] = {from.st_atim, from.st_mtim};
    if (::futimens(out, times) != 0 || ::fchmod(out, from.st_mode & kPermissionBits) != 0)
        return errno;
    return 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// 0 when the target may be written: it is absent, or the regular file
// `replacing` other than the source. A symbolic link to the source counts as
// the source.
int refuseTarget(const std::string& target, const struct stat& source, const std::optional<EntryId>& replacing) {
    struct stat found {};
    if (::stat(target.c_str(), &found) == 0 && sameFile(found, source))
        return kSameFileError;
    if (::lstat(target.c_str(), &found) != 0)
        return 0; // absent, or unreachable: making the temporary file then names the error
    if (S_ISDIR(found.st_mode))
        return EISDIR;
    return S_ISREG(found.st_mode) && entryId(found) == replacing ? 0 : EEXIST;
}

// The entry is examined before it is opened: opening a FIFO wakes a writer
// waiting on it, and opening a device can act on the device. What is no
// regular file (a symbolic link included) is refused unopened, and what is
// opened must be the file examined. Opening without blocking keeps a FIFO
// swapped in between the two from hanging the copy. -1 with `error` set
// when the source cannot be copied.
int openSource(const std::string& source, struct stat& info, int& error) {
    struct stat examined {};
    if (::lstat(source.c_str(), &examined) != 0) {
        error = errno;
        return -1;
    }
    if (!S_ISREG(examined.st_mode)) {
        error = S_ISDIR(examined.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP ? EINVAL : errno; // a symbolic link swapped in
        return -1;
    }
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode) || !sameFile(info, examined))
        error = EINVAL;
    else
        return fd;
    ::close(fd);
    return -1;
}

// The directory part (".", or "/" for a name in the root) and the last
// name of a path.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A handle to work in a directory by, needing no read permission on it.
int openDirectory(const std::string& directory) {
    return ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whoever may write the directory can swap the name for a symbolic link or
// another file at any moment, so the mode is never changed by name: the
// file is opened without following a link, must still be the regular file
// examined, and only its own mode gains the owner's write permission.
bool clearReadOnlyAt(int directory, const std::string& name) {
    struct stat examined {};
    if (::fstatat(directory, name.c_str(), &examined, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(examined.st_mode))
        return false;
    if ((examined.st_mode & S_IWUSR) != 0)
        return true;
    const Descriptor file(
        ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !sameFile(opened, examined))
        return false;
    return (opened.st_mode & S_IWUSR) != 0 || ::fchmod(file.get(), (opened.st_mode & 07777) | S_IWUSR) == 0;
}

} // namespace

Entry::~Entry() {
    if (handle_ >= 0)
        ::close(handle_);
}

Entry::Entry(Entry&& other) noexcept : handle_(std::exchange(other.handle_, -1)), id_(other.id_) {}

Entry& Entry::operator=(Entry&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(id_, other.id_);
    return *this;
}

std::optional<Entry> findEntry(const std::string& path) {
    const int handle = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (handle < 0)
        return std::nullopt;
    if (::fstat(handle, &info) != 0) {
        ::close(handle);
        return std::nullopt;
    }
    return Entry(handle, entryId(info));
}

void setBeforeRenameHook(std::function<void()> hook) { beforeRenameHook() = std::move(hook); }

bool clearReadOnly(const std::string& path) {
    const auto [directory, name] = splitPath(path);
    const Descriptor parent(openDirectory(directory));
    return parent.get() >= 0 && clearReadOnlyAt(parent.get(), name);
}

int copyFile(const std::string& source, const std::string& target, const std::optional<Entry>& replacing) {
    struct stat from {};
    int error = 0;
    const Descriptor input(openSource(source, from, error));
    if (input.get() < 0)
        return error;
    const std::optional<EntryId> replaced = replacing ? std::optional(replacing->id()) : std::nullopt;
    if (const int refused = refuseTarget(target, from, replaced))
        return refused;
    TempFile temp(target);
    if (temp.error() != 0)
        return temp.error();
    if ((error = copyData(input.get(), temp.fd())) != 0 || (error = copyAttributes(from, temp.fd())) != 0)
        return error;
    return temp.place(target, replaced);
}

// A file's own permissions never keep unlink from removing it here, so the
// read-only mark is cleared only when the unlink failed, before the one
// retry: the outcome is the same, at one system call per file. Both work
// in the directory opened once, so the retry names the same directory.
int deleteFile(const std::string& path) {
    const auto [directory, name] = splitPath(path);
    const Descriptor parent(openDirectory(directory));
    if (parent.get() < 0)
        return errno;
    if (::unlinkat(parent.get(), name.c_str(), 0) == 0)
        return 0;
    const int error = errno;
    if (!clearReadOnlyAt(parent.get(), name))
        return error; // nothing changed, so a retry would fail alike
    return ::unlinkat(parent.get(), name.c_str(), 0) == 0 ? 0 : errno;
}

// A directory one may write but not read cannot be opened to be synced;
// its new entry then reaches the disk when the system writes it back. Some
// file systems keep no directory data to sync (EINVAL).
int syncParentDirectory(const std::string& path) {
    const Descriptor directory(::open(splitPath(path).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return errno == EACCES ? 0 : errno;
    return ::fsync(directory.get()) == 0 || errno == EINVAL ? 0 : errno;
}

std::optional<std::string> currentDirectory() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::string targetPath(const std::string& directory, const std::string& name) {
    const std::size_t last = directory.find_last_not_of('/');
    return directory.substr(0, last == std::string::npos ? 0 : last + 1) + '/' + name;
}

} // namespace sifterly::platform
