// What a walk needs to know about one file or directory.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace sifterly::platform {

// Device and inode: what names a file for good.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileInfo {
    bool regular = false;
    bool directory = false;
    bool readOnly = false;     // the owner has no write permission
    std::int64_t size = 0;
    std::int64_t birthTime = 0; // the last-write time where the file system keeps no birth time
    std::int64_t writeTime = 0;
    std::int64_t accessTime = 0;
    FileIdentity identity;
    // Reading may leave the access time alone (O_NOATIME): the file is our
    // own, or we are root. Others' files are refused it.
    bool mayKeepAccessTime = false;
    bool moreNames = false; // hard links: the file has other names too
};

// Inspects a name inside an open directory without following a symbolic
// link. False when the entry is gone or cannot be inspected.
bool inspectAt(int dirFd, const char* name, FileInfo& info);

// Device and inode of an open file.
bool identify(int fd, FileIdentity& identity);

} // namespace sifterly::platform
