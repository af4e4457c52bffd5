// The layout of an index file. One file per drive, in the byte order of
// the machine that wrote it (a reader of the other order sees a foreign
// file):
//
//   header   Header, its own checksum last
//   body     the sections below in this order, each at the first offset
//            after the one before that is a multiple of 8, zero bytes
//            between; the file ends with the last section
//
// The body is guarded so that a search reads and checks little more than
// it uses: one checksum for the shape (up to the names), one for the names
// (checked at open, since every search reads them all), one per block of
// kValueBlockFiles files over their values (checked at the block's first
// use, so that a rare name checks a few blocks), and one for the wide
// values.
//
// Files are kept in walk order: directory by directory in the order a walk
// delivers them (a directory's files, then its subdirectories, depth
// first), each directory's files in the order it lists them. Directories
// without files are left out. The columns hold one 32-bit value per file;
// a value that does not fit is kWide there and sits in the Wide section.
// Name lengths sit apart from the names so that finding where a name starts
// is an addition, not a read of the name before it. On the bench tree a
// file costs about 30 bytes: its name and a length byte, four columns and
// a bit.
#pragma once

#include <cstdint>

namespace sifterly::index {

inline constexpr char kMagic[8] = {'S', 'I', 'F', 'T', 'I', 'D', 'X', '\n'};
inline constexpr std::uint32_t kByteOrderMark = 0x01020304;
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kWide = 0xFFFFFFFF;
inline constexpr std::uint64_t kAlignment = 8;
// Files per value block: a multiple of 8, so that a block's read-only bits
// are whole bytes.
inline constexpr std::uint64_t kValueBlockFiles = 256;

enum Section : unsigned {
    kRoot,           // the drive's directory, as the drive map gives it (ending in '/')
    kDirs,           // DirRecord per directory, in walk order
    kDirPaths,       // each directory's path below the root, ending in '/' (the root's is empty)
    kNameLengths,    // per file: its name's length in bytes (1..255)
    kNames,          // the names' bytes, one after the other
    kSizes,          // per file: size in bytes
    kWriteTimes,     // per file: last write, seconds since the epoch
    kAccessTimes,    // per file: last access, as the walk saw it
    kBirthTimes,     // per file: creation where kept, else last write
    kReadOnly,       // per file one bit, lowest first: the owner may not write
    kWideValues,     // WideValue per value that did not fit its column, ordered by (file, column)
    kValueChecksums, // per value block: CRC-32C of its slices of the columns, then of the read-only bytes
    kSectionCount
};

// The columns a WideValue may stand in for.
enum Column : std::uint32_t { kSizeColumn, kWriteColumn, kAccessColumn, kBirthColumn, kColumnCount };

struct SectionRef {
    std::uint64_t offset = 0; // from the start of the file
    std::uint64_t size = 0;
};

struct Header {
    char magic[8];
    std::uint32_t byteOrder;
    std::uint32_t version;
    std::uint32_t headerSize;
    std::uint32_t owner; // the user id that built it
    std::uint64_t files;
    std::uint64_t dirs;
    std::int64_t builtAt; // seconds since the epoch
    std::uint64_t fileSize;
    SectionRef sections[kSectionCount];
    std::uint32_t shapeChecksum;    // CRC-32C of the body before the name lengths
    std::uint32_t nameChecksums[4]; // crc32cInParts of the name lengths to the sizes
    std::uint32_t wideChecksum;     // CRC-32C of the wide values
    std::uint32_t unused;           // zero, so that the header has no gap
    std::uint32_t headerChecksum;   // CRC-32C of the header up to this field
};

struct DirRecord {
    std::uint64_t firstFile;
    std::uint64_t pathOffset; // into kDirPaths
    std::uint32_t fileCount;
    std::uint32_t pathLength;
};

struct WideValue {
    std::uint64_t file;
    std::uint32_t column; // Column
    std::uint32_t unused;
    std::int64_t value;
};

static_assert(sizeof(Header) % kAlignment == 0 && sizeof(DirRecord) == 24 && sizeof(WideValue) == 24);

} // namespace sifterly::index
