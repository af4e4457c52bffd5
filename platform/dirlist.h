// Reading a directory's entries straight from the kernel, in its order.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

namespace sifterly::platform {

enum class EntryType { Regular, Directory, Other, Unknown };

struct DirEntry {
    std::string_view name; // NUL-terminated; valid until the next call to next()
    EntryType type = EntryType::Unknown;
};

// Reads one open directory at a time in large chunks, with one buffer that
// lives as long as the reader: nothing is allocated per entry.
class DirReader {
public:
    DirReader();
    // Starts reading the directory open on fd (the reader does not own it).
    void start(int fd);
    // The next entry; false at the end or on a read error, which ends the
    // listing as if it were complete.
    bool next(DirEntry& entry);

private:
    bool refill();

    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    int fd_ = -1;
};

// Directory handles. A root is opened as named; below it a walk never
// follows a symbolic link and never leaves the root's file system: no
// mount point, and no nested btrfs subvolume, which has a device number of
// its own without being a mount point.
int openRoot(const char* path);
// The device number of the file system an open file is on, or nullopt.
std::optional<dev_t> deviceOf(int fd);
// -1 unless `name` is a directory on the parent's mount and on `device`,
// reached without a symbolic link.
int openSubdirectory(int parentFd, const char* name, dev_t device);
// The directory at `path` ('/'-separated, relative, "" for the root
// itself) below the root open on `rootFd`, by the same rules, in one call
// where the kernel has openat2: then a nested subvolume on the way is not
// seen, only one at the end, which suits a path the walk took before.
int openBelow(int rootFd, std::string_view path, dev_t device);
// The parent of an open directory, or -1. The caller checks that it is the
// directory it expects: a rename may have moved the child meanwhile.
int openParent(int fd);
void closeDir(int fd);
// A second handle of an open directory, or -1.
int duplicate(int fd);

} // namespace sifterly::platform
