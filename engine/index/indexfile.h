// An index file's bytes: made from rows in walk order (ImageWriter), and
// checked and read back (ImageView). Both work on memory only; where the
// bytes live is the store's business.
#pragma once

#include "engine/index/format.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly::index {

// What the index keeps of one file; times in seconds since the epoch.
struct FileValues {
    std::int64_t size = 0;
    std::int64_t writeTime = 0;
    std::int64_t accessTime = 0;
    std::int64_t birthTime = 0;
    bool readOnly = false;
};

// Works out the checksums of an image whose header, short of them, and
// sections are in place.
void sealImage(std::string& image);

class ImageWriter {
public:
    explicit ImageWriter(std::string root);
    // Files come in walk order; a directory's files one after another.
    // False when a name cannot be kept (empty or longer than 255 bytes).
    bool add(std::string_view dirPath, std::string_view name, const FileValues& values);
    std::uint64_t files() const { return sizes_.size(); }
    // Room for what an older index of the same drive held, and a little
    // more, so that the columns do not grow by doubling.
    void reserveLike(const class ImageView& older);
    // Whether an index holds exactly these files.
    bool sameFilesAs(const class ImageView& other) const;
    // The whole file.
    std::string image(std::uint32_t owner, std::int64_t builtAt) const;

private:
    void column(std::vector<std::uint32_t>& values, Column which, std::uint64_t file, std::int64_t value);
    std::array<std::string_view, kSectionCount> sections() const;

    std::string root_;
    std::vector<DirRecord> dirs_;
    std::string dirPaths_;
    std::string names_;
    std::vector<std::uint32_t> sizes_, writeTimes_, accessTimes_, birthTimes_;
    std::vector<unsigned char> readOnly_;
    std::vector<WideValue> wide_;
};

// Checks the header at the start of `bytes` (the file's first bytes, at
// least a header's worth of them) and copies it out: empty when it is
// sound, else what is wrong, in the words ImageView::open uses.
std::string readHeader(std::string_view bytes, Header& header);

class ImageView {
public:
    // Checks the header, the layout, the directories and the names before
    // any of them is read. Empty when they are sound, else what is wrong.
    std::string open(std::string_view bytes);
    // Checks the values (sizes, times, read-only bits) before the first
    // of them is read: a search by name alone never reads them.
    std::string checkValues() const;

    std::string_view root() const { return root_; }
    std::uint32_t owner() const { return header_.owner; }
    std::uint64_t files() const { return header_.files; }
    std::uint64_t dirs() const { return header_.dirs; }
    // Differs between any two files of different content (it covers the
    // checksums of the whole body).
    std::uint32_t identity() const { return header_.headerChecksum; }
    std::string_view body() const { return body_; }

    struct Dir {
        std::string_view path; // below the root, ending in '/', empty for the root
        std::uint64_t firstFile;
        std::uint32_t fileCount;
    };
    Dir dir(std::uint64_t index) const;
    // The names in file order, one after the other.
    class Names {
    public:
        explicit Names(std::string_view bytes) : next_(bytes.data()) {}
        std::string_view next() {
            const auto length = static_cast<unsigned char>(*next_);
            const std::string_view name(next_ + 1, length);
            next_ += 1 + length;
            return name;
        }

    private:
        const char* next_;
    };
    Names names() const { return Names(section(kNames)); }
    std::string_view section(Section which) const;
    FileValues values(std::uint64_t file) const;
    // A column's stored value, kWide when it is kept aside.
    std::uint32_t storedSize(std::uint64_t file) const { return stored(sizes_, file); }
    std::uint32_t storedWriteTime(std::uint64_t file) const { return stored(writeTimes_, file); }

private:
    std::string checkLayout() const;
    std::string checkDirs() const;
    std::string checkNames() const;
    std::string checkWideValues() const;
    std::int64_t column(Section which, Column wide, std::uint64_t file) const;

    static std::uint32_t stored(const char* column, std::uint64_t file) {
        std::uint32_t value;
        std::memcpy(&value, column + file * 4, sizeof value);
        return value;
    }

    const char* sizes_ = nullptr;
    const char* writeTimes_ = nullptr;
    std::string_view bytes_;
    std::string_view body_;
    std::string_view root_;
    Header header_{};
};

} // namespace sifterly::index
