// The drive map: which host directory each drive letter stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly::platform {

struct Drive {
    char letter = 0;      // upper case
    std::string root;     // the directory with exactly one trailing '/'
    std::string fsName;   // declared file-system name; empty: ask the file system
};

class DriveMap {
public:
    // From SIFTERLY_DRIVES ("C=/;D:vfat=/media/stick"), or without it C for
    // "/" and D, E, ... for further block-device file systems.
    static DriveMap fromEnvironment();
    // Parses the variable's syntax; entries that are not LETTER[:FSNAME]=DIR
    // are collected in rejected() and otherwise ignored. A later entry for a
    // letter replaces an earlier one.
    static DriveMap parse(std::string_view text);
    // Drives of the block-device file systems in the mount table.
    static DriveMap fromMountTable(std::string_view mountTable);

    // The drive behind a letter in either case; nullptr for anything else.
    const Drive* find(char letter) const;
    // Drives in letter order.
    const std::vector<Drive>& drives() const { return drives_; }
    const std::vector<std::string>& rejected() const { return rejected_; }

private:
    void add(Drive drive);

    std::vector<Drive> drives_;
    std::vector<std::string> rejected_;
};

// A directory with exactly one trailing '/' ("/" stays "/").
std::string rootPath(std::string_view directory);

// Whether a drive keeps no trustworthy creation or last-access times: its
// declared name, else statfs on its root, says FAT (msdos, vfat, exfat).
// Nothing when the root cannot be queried.
std::optional<bool> isFatDrive(const Drive& drive);

} // namespace sifterly::platform
