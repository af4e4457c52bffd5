// Files a program keeps as a cache of what it can always make again: read
// through a memory map, replaced whole and privately.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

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

// As replacePrivateFile, with a new file of `size` bytes that `fill` makes
// in place, through a map of it, so that a large file needs no copy of
// itself in memory first. Its room is taken before it is filled, so that
// a full disk is an error (ENOSPC), not a fault while filling.
int replacePrivateFileInPlace(const std::string& directory, const std::string& name, std::uint64_t size,
                              const std::function<void(char*)>& fill, Sync sync = Sync::Synced);

// The directory for caches: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache. Empty when neither can be told.
std::string cacheHome();

} // namespace sifterly::platform
