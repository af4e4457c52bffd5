// Copying and deleting single files for the desktop's file commands. Paths
// are byte strings; failures come back as errno values, never exceptions.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace sifterly::platform {

// The error of a copy whose target is the source itself, by any path
// (a hard link, or a directory reached through a symbolic link).
inline constexpr int kSameFileError = EINVAL;

// What names an entry for good: its device and inode.
struct EntryId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const EntryId&) const = default;
};

// An entry found at a path, held by a handle that neither reads nor writes
// it (finding a FIFO or a device does not open it) but keeps its device and
// inode from passing to another file while the Entry lives.
class Entry {
public:
    Entry(int handle, EntryId id) : handle_(handle), id_(id) {}
    ~Entry();
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&& other) noexcept;
    EntryId id() const { return id_; }

private:
    int handle_;
    EntryId id_;
};

// The entry of this name, whatever it is: hidden files, directories and
// symbolic links (dangling ones too, the link itself) count.
std::optional<Entry> findEntry(const std::string& path);

// Adds the owner's write permission to the mode of the regular file of that
// name and changes nothing else. False when the path names no regular file
// or the mode cannot be written. The file is changed through a handle that
// is checked to be the file examined, so a name swapped for a symbolic
// link or another file meanwhile never changes that other file.
bool clearReadOnly(const std::string& path);

// Copies the data, permission bits and timestamps of `source` to `target`
// through a temporary file beside the target, which takes the target's name
// only when complete; 0 comes back only once that name is on the disk (the
// directory synced), so the source of a move may go then. On any failure
// an existing target stays as it was and the source is never written. A
// source that is a directory (EISDIR) or no regular file (EINVAL: a
// symbolic link, FIFO, socket or device) is refused without being opened.
// A target that is a directory (EISDIR) or not a regular file (EEXIST) is
// refused, and so is the source itself (kSameFileError). An existing target
// is replaced only when it is the entry `replacing` (found by findEntry
// before the user agreed): any other entry at the target, also one that
// appears while the copy runs, stays and the copy fails with EEXIST.
// Returns 0 or the errno of the failed step.
int copyFile(const std::string& source, const std::string& target,
             const std::optional<Entry>& replacing = std::nullopt);

// Tests only: runs just before a copy's temporary file takes the target's
// name, so that a test can change the target there; empty removes it.
void setBeforeRenameHook(std::function<void()> hook);

// Unlinks; when that fails, clears read-only (as clearReadOnly) and tries
// once more. Returns 0 or the errno of the unlink; the file keeps its
// cleared read-only mark when the unlink fails.
int deleteFile(const std::string& path);

// Syncs the directory that holds `path`, so that a name just given there
// (by a rename) survives a power cut. Returns 0 or the errno of the sync.
int syncParentDirectory(const std::string& path);

// The process's current directory, however long; nothing when it cannot
// be read (it was removed, say).
std::optional<std::string> currentDirectory();

// The path of `name` in `directory`, with exactly one '/' between them
// (the root "/" and an empty directory both give "/name").
std::string targetPath(const std::string& directory, const std::string& name);

} // namespace sifterly::platform
