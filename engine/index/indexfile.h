// An index file's bytes: made from rows in walk order (ImageWriter), and
// checked and read back (ImageView). Both work on memory only; where the
// bytes live is the store's business.
#pragma once

#include "engine/index/format.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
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

    bool operator==(const FileValues&) const = default;
};

// A file's row held apart from the index, in place of its own: a
// journal's, or one read as it is now.
struct Row {
    std::string name;
    FileValues values;

    bool operator==(const Row&) const = default;
};
// What a journal adds to its index: for some of the index's directories,
// by their place in it, the files they hold now, in walk order. Its
// directories keep their places; one may now hold no files.
using Overlay = std::map<std::uint64_t, std::vector<Row>>;

// Works out the checksums of an image whose header, short of them, and
// sections are in place (the value blocks' only when the sections lie as
// they should).
void sealImage(std::string& image);
// The same, as what sealImage would write over the image: its header, and
// the value blocks' checksums at their offset.
struct Seal {
    Header header{};
    std::uint64_t blockChecksumsAt = 0;
    std::string blockChecksums;
};
Seal sealOf(std::string_view image);

class ImageWriter {
public:
    // With an older index of the drive, rows that repeat its rows from its
    // first on are compared with them instead of kept, so that a refresh of
    // an unchanged drive copies nothing; the first row that differs, or
    // keepOlderRows(), copies them in. The older index, and the overlay of
    // its journal that stands in for some of its rows, must outlive that.
    explicit ImageWriter(std::string root, const class ImageView* older = nullptr, const Overlay* overlay = nullptr);
    // Files come in walk order; a directory's files one after another.
    // False when a name cannot be kept (empty or longer than 255 bytes).
    bool add(std::string_view dirPath, std::string_view name, const FileValues& values);
    // The files of an older index's directories [firstDir, endDir), in one
    // go rather than row by row, as add() would take them; `nameAt` is
    // where the first one's name starts. Their values must be checked.
    void copyDirs(const class ImageView& older, std::uint64_t firstDir, std::uint64_t endDir, std::uint64_t nameAt);
    std::uint64_t files() const { return older_.view != nullptr ? repeated_ : files_; }
    // Whether the rows are exactly the older index's, so far.
    bool repeatsOlder() const;
    // Copies in the rows so far taken from the older index, which is then
    // no longer needed.
    void keepOlderRows();
    // Room for what an older index of the same drive held, and a little
    // more, so that the columns do not grow by doubling.
    void reserveLike(const class ImageView& older);
    // Whether an index holds exactly these files.
    bool sameFilesAs(const class ImageView& other) const;
    // The whole file; rows taken from an older index must be kept first,
    // and directories copied from one need it still.
    std::string image(std::uint32_t owner, std::int64_t builtAt) const;
    // The same, handed to `put` piece by piece in file order, unsealed:
    // the checksums in the header and of the value blocks are zero
    // (seal works them out). 0, or what put returned.
    int putImage(const std::function<int(std::string_view)>& put, std::uint32_t owner, std::int64_t builtAt) const;
    // What sealOf would find for the bytes putImage hands out, worked out
    // from the pieces in memory rather than from the file written: its
    // pages need not be mapped in once more.
    Seal seal(std::uint32_t owner, std::int64_t builtAt) const;

private:
    void column(std::vector<std::uint32_t>& values, Column which, std::uint64_t file, std::int64_t value);
    void readOnly(std::uint64_t file, bool set);
    void copyDirRecords(const class ImageView& older, std::uint64_t firstDir, std::uint64_t endDir);
    void copyWideValues(const class ImageView& older, std::uint64_t from, std::uint64_t to, std::uint64_t here);
    // Files of an older index taken as they lie there: the name lengths,
    // names and four columns of a run of its files, after the own files
    // and name bytes added before them.
    struct Borrowed {
        std::uint64_t ownFiles, ownNameBytes;
        std::array<std::string_view, 6> parts; // kNameLengths to kBirthTimes
    };
    void borrow(const Borrowed& run);
    // A section from kNameLengths to kBirthTimes: own bytes and borrowed
    // runs in file order.
    std::vector<std::string_view> pieces(Section which) const;
    // The sections it holds, each in pieces; the value blocks' checksums
    // follow them.
    std::array<std::vector<std::string_view>, kValueChecksums> sections() const;
    Header layout(std::uint32_t owner, std::int64_t builtAt) const;
    bool repeatsOlderRow(std::string_view dirPath, std::string_view name, const FileValues& values);

    // An older index's rows, its overlay's in place of those of the
    // directories it holds, one after another in walk order.
    class OlderRows {
    public:
        OlderRows(const class ImageView* view, const Overlay* overlay);
        // The next row, its directory's path in `dirPath`; false past the last.
        bool next(std::string_view& dirPath, std::string_view& name, FileValues& values);
        // The same rows, from the first.
        OlderRows fromStart() const { return {view, overlay_}; }
        const class ImageView* view = nullptr;

    private:
        const Overlay* overlay_;
        std::uint64_t dir_ = 0;     // the next directory
        std::uint64_t file_ = 0;    // in the index: the next file
        std::uint64_t dirEnd_ = 0;  // the first file after the directory
        std::string_view dirPath_;
        const char* lengths_ = nullptr;
        const char* names_ = nullptr;
        const std::vector<Row>* rows_ = nullptr; // the overlay's, when it holds the directory
        std::size_t row_ = 0;
    };

    std::string root_;
    std::vector<DirRecord> dirs_;
    std::string dirPaths_;
    std::string nameLengths_;
    std::string names_;
    std::vector<std::uint32_t> sizes_, writeTimes_, accessTimes_, birthTimes_;
    std::vector<unsigned char> readOnly_;
    std::vector<WideValue> wide_;
    std::vector<Borrowed> borrowed_;
    std::uint64_t files_ = 0; // own and borrowed
    // While the rows repeat an older index: how many they are, of how
    // many, and where its next row is.
    OlderRows older_;
    std::uint64_t repeated_ = 0;
    std::uint64_t olderFiles_ = 0;
};

// How many files an index holds with its journal's overlay.
std::uint64_t filesWith(const class ImageView& view, const Overlay& overlay);

// Checks the header at the start of `bytes` (the file's first bytes, at
// least a header's worth of them) and copies it out: empty when it is
// sound, else what is wrong, in the words ImageView::open uses.
std::string readHeader(std::string_view bytes, Header& header);

// When an index's names are checked against their checksums: as it is
// opened, or later (ImageView::checkNameChecksums) by a reader that goes
// through the names meanwhile and trusts nothing it found there before.
enum class NameChecksums { AtOpen, Later };

class ImageView {
public:
    // Checks the header, the layout, the directories and the names before
    // any of them is read. Empty when they are sound, else what is wrong.
    std::string open(std::string_view bytes, NameChecksums names = NameChecksums::AtOpen);
    bool namesChecked() const { return namesChecked_.load(std::memory_order_acquire); }
    // Checks the names against their checksums, unless that was done.
    // Empty when they are sound, else what is wrong.
    std::string checkNameChecksums() const;
    // Checks every value block and the wide values. The checks are const:
    // what they change is only which blocks need no check again.
    std::string checkValues() const;
    // Whether the values of the file's block are checked and sound: they
    // may be read.
    bool valuesChecked(std::uint64_t file) const {
        return checkedBlocks_[file / kValueBlockFiles].load(std::memory_order_relaxed);
    }
    // Checks the values of the file's block, and the wide values the first
    // time, before any of them is read: a search reads the blocks of its
    // matches only. Empty when they are sound, else what is wrong.
    std::string checkValuesOf(std::uint64_t file) const;
    std::uint64_t valueBlocks() const { return checkedBlocks_.size(); }
    // Takes names and values as checked: for a file this process has just
    // written and worked the checksums of out itself.
    void trustChecksums();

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
        Names(std::string_view lengths, std::string_view bytes) : length_(lengths.data()), next_(bytes.data()) {}
        std::string_view next() {
            const auto length = static_cast<unsigned char>(*length_++);
            const std::string_view name(next_, length);
            next_ += length;
            return name;
        }
        void skip(std::uint64_t count) {
            for (; count > 0; --count)
                next_ += static_cast<unsigned char>(*length_++);
        }

    private:
        const char* length_;
        const char* next_;
    };
    Names names() const { return Names(section(kNameLengths), section(kNames)); }
    std::string_view section(Section which) const;
    // The file's values; its block must be checked.
    FileValues values(std::uint64_t file) const;
    // A column's stored value, kWide when it is kept aside; its block must
    // be checked.
    std::uint32_t storedSize(std::uint64_t file) const { return stored(sizes_, file); }
    std::uint32_t storedWriteTime(std::uint64_t file) const { return stored(writeTimes_, file); }

private:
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
    // Per value block: checked and sound. An open index may serve one search
    // after another, on other threads.
    mutable std::vector<std::atomic<bool>> checkedBlocks_;
    mutable std::atomic<bool> wideChecked_ = false;
    mutable std::atomic<bool> namesChecked_ = false;
};

} // namespace sifterly::index
