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

// The directory for caches: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache. Empty when neither can be told.
std::string cacheHome();

} // namespace sifterly::platform
