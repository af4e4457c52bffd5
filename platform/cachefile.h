// Files a program keeps as a cache of what it can always make again: read
// through a memory map, replaced whole and privately.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly::platform {

// A whole file mapped read-only for as long as this lives. The file is
// examined once open: only a regular file is mapped.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // 0, or the errno (ENOENT for a missing file, EINVAL for one that is
    // not a regular file).
    int open(const std::string& path);
    // The same for a file open for reading on `fd`, which stays open.
    int open(int fd);
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
    uid_t owner() const { return owner_; }
    // Whether `path` still names the file mapped, unchanged since: a file
    // replaced by a rename, or written in place, is not.
    bool stillAt(const std::string& path) const;

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    uid_t owner_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    struct timespec changed_ {};
};

// Maps the pages of a part of a mapped file at once, which costs less
// than a fault every few pages for a part that is about to be read whole;
// nothing where the kernel cannot (before Linux 5.14).
void prefault(std::string_view part);

// Replaces `directory`/`name` with `data`: a new file of mode 0600 is
// written beside it, synced and renamed over it, then the directory is
// synced, so that a crash leaves either the old file or the new one whole.
// 0, or the errno; a failure leaves no temporary file behind. Unsynced,
// the rename still shows readers the old file or the new one whole, at
// once, but a power cut may lose the new one.
enum class Sync { Synced, Unsynced };
int replacePrivateFile(const std::string& directory, const std::string& name, std::string_view data,
                       Sync sync = Sync::Synced);

// As replacePrivateFile, with the new file's bytes handed over in order
// by `produce`, which calls `put` with each piece (put returns 0 or an
// errno); then `patches` names what to write over them before the file is
// synced and renamed. Nothing of the file is held in memory beyond its
// pieces, and its pages are made as written, which readers map at less
// cost than pages made through a map.
struct Patch {
    std::uint64_t offset = 0;
    std::string bytes;
};
using PutPiece = std::function<int(std::string_view piece)>;
int replacePrivateFileInPieces(const std::string& directory, const std::string& name,
                               const std::function<int(const PutPiece& put)>& produce,
                               const std::function<std::vector<Patch>()>& patches,
                               Sync sync = Sync::Synced);

// What tells one state of a file from another: a file replaced, or
// written, has another stamp.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed {};
    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};
// A small private file read whole, as a StoreReader reads it (a link is
// not followed). 0, ENOENT for a missing file, EINVAL for one that is not
// a regular file, EFBIG past `most` bytes, EPERM for one of another user,
// or the errno.
int readPrivateFile(const std::string& path, std::size_t most, std::string& bytes, FileStamp& stamp);
// The file's stamp, or ENOENT or another errno.
int stampOf(const std::string& path, FileStamp& stamp);
// Writes `data` at `at` in the existing file, cutting off whatever lay
// from there on, and syncs the file's data, so that a crash leaves its
// bytes before `at` as they were. 0, or the errno.
int writeSyncedAt(const std::string& path, std::uint64_t at, std::string_view data);
// Removes the file; 0 also when there was none, else the errno.
int removeFile(const std::string& path);

// The directory for caches: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache. Empty when neither can be told.
std::string cacheHome();

} // namespace sifterly::platform
