/*
 * Builds the table of drives either from the text of SIFTERLY_DRIVES or, when that is unset, from
 * the kernel's mount table, then answers letter lookups from it. Both ways insert through add,
 * which keeps the list sorted with one drive per letter, and directories taken from input pass
 * through rootPath. Whether a drive is FAT is decided by its declared name, and the file system is
 * asked only when there is none.
 */
#include "platform/drives.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace sifterly::platform {
namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isLetter(char c) { return upper(c) >= 'A' && upper(c) <= 'Z'; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// entry: LETTER [":" FSNAME] "=" DIRECTORY
std::optional<Drive> parseEntry(std::string_view entry) {
    // The first '=' splits the entry, so the directory may contain more of them; an empty key or
    // directory is refused.
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == entry.size())
        return std::nullopt;
    const std::string_view key = entry.substr(0, equals);
    // "D" and "D:vfat" pass, "DE" does not. "D:" passes too and leaves the name empty, as if none
    // were declared.
    if (!isLetter(key[0]) || (key.size() > 1 && key[1] != ':'))
        return std::nullopt;
    Drive drive{upper(key[0]), rootPath(entry.substr(equals + 1)), ""};
    if (key.size() > 1)
        drive.fsName = std::string(key.substr(2));
    return drive;
}

// Mount-table fields escape blanks and a few other bytes as \ooo.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // "\040" becomes 0*64 + 4*8 + 0 = 32, a blank. A backslash without three octal digits
        // after it is copied as it stands.
        const bool octal = field[i] == '\\' && i + 3 < field.size() &&
                           std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                                       [](char c) { return c >= '0' && c <= '7'; });
        if (octal) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Not a pure test: a device not met before is recorded in seen, so a second call for the same
// directory returns true.
bool sameFileSystemSeen(std::vector<dev_t>& seen, const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0)
        return true; // cannot tell it apart: give it no letter
    if (std::find(seen.begin(), seen.end(), st.st_dev) != seen.end())
        return true;
    seen.push_back(st.st_dev);
    return false;
}

} // namespace

std::string rootPath(std::string_view directory) {
    std::string root(directory);
    // "/media//" becomes "/media/"; the size check keeps "/" from being emptied, and an empty
    // directory turns into "/".
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root != "/")
        root += '/';
    return root;
}

void DriveMap::add(Drive drive) {
    // Overwriting in place keeps the order, since the letter is the same.
    auto same = std::find_if(drives_.begin(), drives_.end(),
                             [&](const Drive& d) { return d.letter == drive.letter; });
    if (same != drives_.end())
        *same = std::move(drive);
    else
        drives_.insert(std::upper_bound(drives_.begin(), drives_.end(), drive,
                                        [](const Drive& a, const Drive& b) { return a.letter < b.letter; }),
                       std::move(drive));
}

DriveMap DriveMap::parse(std::string_view text) {
    DriveMap map;
    while (!text.empty()) {
        const auto semicolon = text.find(';');
        // Without a semicolon the count is npos, so the last entry takes the rest of the text.
        // Empty entries, as in "C=/;;D=/x", are skipped without being rejected.
        const std::string_view entry = text.substr(0, semicolon);
        if (!entry.empty()) {
            if (auto drive = parseEntry(entry))
                map.add(std::move(*drive));
            else
                map.rejected_.emplace_back(entry);
        }
        if (semicolon == std::string_view::npos)
            break;
        text.remove_prefix(semicolon + 1);
    }
    return map;
}

DriveMap DriveMap::fromMountTable(std::string_view mountTable) {
    DriveMap map;
    map.add({'C', "/", ""});
    std::vector<dev_t> seen;
    // Called only to record the root's device, so that its own line in the table, or a bind mount
    // of it, gets no second letter.
    sameFileSystemSeen(seen, "/");
    std::istringstream lines{std::string(mountTable)};
    std::string line;
    char next = 'D';
    while (next <= 'Z' && std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string source, target;
        if (!(fields >> source >> target) || source.rfind("/dev/", 0) != 0)
            continue;
        // Unescaped only after the split at blanks, or a mount point with a blank in its name
        // would be cut short.
        target = unescapeMountField(target);
        // The letter advances only when a drive is added, so skipped mounts leave no gaps; after
        // 'Z' the loop ends.
        if (!sameFileSystemSeen(seen, target))
            map.add({next++, rootPath(target), ""});
    }
    return map;
}

DriveMap DriveMap::fromEnvironment() {
    if (const char* text = std::getenv("SIFTERLY_DRIVES"))
        return parse(text);
    std::ifstream mounts("/proc/self/mounts");
    return fromMountTable(std::string(std::istreambuf_iterator<char>(mounts), {}));
}

const Drive* DriveMap::find(char letter) const {
    if (!isLetter(letter))
        return nullptr;
    for (const Drive& drive : drives_)
        if (drive.letter == upper(letter))
            return &drive;
    return nullptr;
}

std::optional<bool> isFatDrive(const Drive& drive) {
    if (!drive.fsName.empty()) {
        const std::string name = lower(drive.fsName);
        return name == "vfat" || name == "msdos" || name == "exfat" || name == "fat";
    }
    struct statfs info {};
    if (::statfs(drive.root.c_str(), &info) != 0)
        return std::nullopt;
    return info.f_type == kMsdosMagic || info.f_type == kExfatMagic;
}

} // namespace sifterly::platform
