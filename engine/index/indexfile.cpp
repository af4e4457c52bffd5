/*
 * Turns rows of files into an index image and reads such an image back. The writer takes rows
 * through add() in walk order, or runs of directories of an older index through copyDirs();
 * layout() then places the sections, putImage() hands out the bytes with zeros for checksums, and
 * seal() works the checksums out from the same pieces. On the reading side, open() checks the
 * header, the layout, the shape and, if asked, the names, while values are checked block by block
 * later. Both sides go through blockChecksum() and partRangesOf(), so a change there changes the
 * format.
 */
#include "engine/index/indexfile.h"

#include "engine/index/checksum.h"

#include "platform/cachefile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>

namespace sifterly::index {
namespace {

// Copies the value out instead of casting the pointer, since the bytes may lie at any address,
// aligned for T or not. T must be trivially copyable.
template <typename T>
T load(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The view points into the vector, so it is good only until the vector grows or goes away. The
// elements go out as they lie in memory, hence in the machine's byte order.
template <typename T>
std::string_view bytesOf(const std::vector<T>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

// Covers the other checksums too, so it has to be worked out after they are in place.
std::uint32_t headerChecksum(const Header& header) {
    return crc32c({reinterpret_cast<const char*>(&header), offsetof(Header, headerChecksum)});
}

// The remainder is tested apart because files + 7 could wrap for a huge count. 16 files take 2
// bytes, 17 take 3.
std::uint64_t bitBytes(std::uint64_t files) { return files / 8 + (files % 8 != 0); }

std::uint64_t blocksOf(std::uint64_t files) { return files / kValueBlockFiles + (files % kValueBlockFiles != 0); }

// 13 becomes 16, and 16 stays 16.
std::uint64_t roundUp(std::uint64_t offset) { return (offset + kAlignment - 1) / kAlignment * kAlignment; }

// What is wrong with where the header puts the sections, empty when each
// sits where it should with zeros between and the last ends the image.
std::string layoutProblem(const Header& header, std::string_view image) {
    // Both counts are held against the image's size first: a file takes more than one byte, and
    // once the counts are that small, the products below cannot overflow.
    const std::uint64_t files = header.files;
    if (files > image.size() || header.dirs > image.size())
        return "impossible counts";
    const SectionRef* refs = header.sections;
    // The size each section must have by the counts. The root, the paths, the names and the wide
    // values have no size that follows from them, so those are compared with themselves and only
    // their place is tested here.
    const std::uint64_t expected[kSectionCount] = {
        refs[kRoot].size, header.dirs * sizeof(DirRecord), refs[kDirPaths].size, files, refs[kNames].size,
        files * 4, files * 4, files * 4, files * 4, bitBytes(files), refs[kWideValues].size,
        blocksOf(files) * 4};
    std::uint64_t end = sizeof(Header);
    for (unsigned i = 0; i < kSectionCount; ++i) {
        const SectionRef& ref = refs[i];
        // The offset is tested before it is subtracted, so that the room left for the section
        // cannot wrap below zero.
        if (ref.offset != roundUp(end) || ref.offset > image.size() || ref.size > image.size() - ref.offset ||
            ref.size != expected[i])
            return "section " + std::to_string(i) + " out of place";
        // No checksum of the values covers the padding around them, so stray bytes there are
        // caught here.
        if (image.substr(end, ref.offset - end).find_first_not_of('\0') != std::string_view::npos)
            return "bytes between sections";
        end = ref.offset + ref.size;
    }
    if (end != image.size())
        return "sections end before the file";
    if (refs[kWideValues].size % sizeof(WideValue) != 0)
        return "wide values cut";
    return {};
}

// An image's bytes, for working out its checksums: the whole image in
// memory, or the pieces putImage hands out, each at its offset in the file,
// with zeros between them.
class ImageBytes {
public:
    // Starts with no pieces, so that every byte reads as zero until place() puts something over
    // it.
    explicit ImageBytes(std::uint64_t size) : size_(size) {}
    explicit ImageBytes(std::string_view whole) : size_(whole.size()) { place(0, whole); }
    // Pieces come in file order.
    void place(std::uint64_t at, std::string_view piece) {
        if (!piece.empty())
            pieces_.push_back({at, piece});
    }

    // The CRC-32C of the bytes [from, from + size), continuing `previous`;
    // bytes past the image's end count for none.
    std::uint32_t crc(std::uint64_t from, std::uint64_t size, std::uint32_t previous = 0) const {
        // An empty run ends the loop, either because the size is used up or because the image has
        // ended.
        for (std::string_view run; !(run = runAt(from, size)).empty(); from += run.size(), size -= run.size())
            previous = crc32c(run, previous);
        return previous;
    }

    // The same for four ranges of bytes side by side, given as (from, size).
    using Range = std::pair<std::uint64_t, std::uint64_t>;
    // The four CRCs advance in step: each round takes the same number of bytes from every range
    // that has some left. With runs of 100, 4096 and twice 70000 bytes in reach, the round takes
    // 100 from each.
    std::array<std::uint32_t, 4> crcOfFour(std::array<Range, 4> ranges, std::array<std::uint32_t, 4> crcs) const {
        constexpr std::uint64_t kStep = 64 * 1024;
        // Cut to the image beforehand, because a range reaching past the end would keep left()
        // true while runAt() had nothing to give, and the loop would never finish.
        for (Range& range : ranges)
            range.second = std::min(range.second, size_ - std::min(range.first, size_));
        const auto left = [&] {
            return std::any_of(ranges.begin(), ranges.end(), [](const Range& range) { return range.second > 0; });
        };
        while (left()) {
            std::array<std::string_view, 4> runs;
            std::uint64_t common = kStep;
            for (std::size_t i = 0; i < 4; ++i) {
                // A range that is used up keeps an empty run, which leaves its CRC as it is and
                // does not pull the common length down to 0.
                if (ranges[i].second > 0) {
                    runs[i] = runAt(ranges[i].first, ranges[i].second);
                    common = std::min<std::uint64_t>(common, runs[i].size());
                }
            }
            for (std::size_t i = 0; i < 4; ++i) {
                runs[i] = runs[i].substr(0, common);
                ranges[i].first += runs[i].size();
                ranges[i].second -= runs[i].size();
            }
            crcs = crc32cOfFour(runs, crcs);
        }
        return crcs;
    }

private:
    // The bytes from `from` on as they lie in one run: at most `most` of
    // them, at least one while `from` is within the image.
    std::string_view runAt(std::uint64_t from, std::uint64_t most) const {
        // Stands in for the gaps between pieces; a longer gap is handed out in several runs.
        static constexpr char kZeros[4096] = {};
        most = std::min(most, size_ - std::min(from, size_));
        // The first piece that starts after `from`; if any piece holds `from`, it is the one
        // before that.
        const auto next = std::upper_bound(pieces_.begin(), pieces_.end(), from,
                                           [](std::uint64_t at, const Placed& piece) { return at < piece.at; });
        if (next != pieces_.begin() && from - std::prev(next)->at < std::prev(next)->bytes.size())
            return std::prev(next)->bytes.substr(from - std::prev(next)->at, most);
        // Zeros reach to the next piece or to the image's end. When `from` lies past the end this
        // subtraction wraps, but `most` is 0 by then and wins the minimum.
        const std::uint64_t gap = (next != pieces_.end() ? next->at : size_) - from;
        return {kZeros, static_cast<std::size_t>(std::min({most, gap, std::uint64_t{sizeof kZeros}}))};
    }

    struct Placed {
        std::uint64_t at;
        std::string_view bytes;
    };
    // In order of offset and without overlap, as runAt()'s binary search needs. The views do not
    // own their bytes, which must outlive this object.
    std::vector<Placed> pieces_;
    std::uint64_t size_;
};

// The checksum of a value block: the CRC-32Cs of its slices of the four
// columns, worked out side by side, and of its bytes of read-only bits, one
// over the other. Each column's CRC starts from its own value, so that
// slices that trade places do not cancel out. The layout must be sound.
std::uint32_t blockChecksum(const Header& header, const ImageBytes& image, std::uint64_t block) {
    // With 600 files, block 2 starts at file 512 and holds the remaining 88: 352 bytes of each
    // column and 11 bytes of read-only bits, from byte 64 up to byte 75.
    const std::uint64_t first = block * kValueBlockFiles;
    const std::uint64_t count = std::min(kValueBlockFiles, header.files - first);
    const auto slice = [&](Section column) {
        return ImageBytes::Range{header.sections[column].offset + first * 4, count * 4};
    };
    const auto columns =
        image.crcOfFour({slice(kSizes), slice(kWriteTimes), slice(kAccessTimes), slice(kBirthTimes)}, {1, 2, 3, 4});
    // The division is exact, since a block's file count is a multiple of 8, so no two blocks share
    // a byte of bits.
    const std::uint64_t bits = header.sections[kReadOnly].offset + first / 8;
    return columns[0] ^ columns[1] ^ columns[2] ^ columns[3] ^ image.crc(bits, bitBytes(first + count) - first / 8);
}

} // namespace

// ------------------------------------------------------------ writing

ImageWriter::ImageWriter(std::string root, const ImageView* older, const Overlay* overlay)
    : root_(std::move(root)), older_(older, overlay) {
    static const Overlay kNone;
    // The journal's rows count as part of the older index, so that a walk is compared with the
    // index as it stands with its journal. Both pointers are kept and must stay good while the
    // comparison runs.
    if (older != nullptr)
        olderFiles_ = filesWith(*older, overlay != nullptr ? *overlay : kNone);
}

ImageWriter::OlderRows::OlderRows(const ImageView* view, const Overlay* overlay) : view(view), overlay_(overlay) {
    // Two cursors walk the lengths and the names together; each name starts where the one before
    // it ended, and no offset has to be looked up.
    if (view != nullptr) {
        lengths_ = view->section(kNameLengths).data();
        names_ = view->section(kNames).data();
    }
}

// The older index's values are read unchecked: they are only compared
// with what the walk found, and kept only when they are the same.
bool ImageWriter::OlderRows::next(std::string_view& dirPath, std::string_view& name, FileValues& values) {
    // Goes on to the next directory once the current one's rows are used up, whether they come
    // from the journal or the index. It is a loop because a directory may have no rows at all, as
    // when the journal has emptied it.
    while (rows_ != nullptr ? row_ == rows_->size() : file_ == dirEnd_) {
        if (dir_ == view->dirs())
            return false;
        const ImageView::Dir dir = view->dir(dir_);
        const auto overlaid = overlay_ != nullptr ? overlay_->find(dir_) : Overlay::const_iterator();
        ++dir_;
        dirPath_ = dir.path;
        dirEnd_ = dir.firstFile + dir.fileCount;
        rows_ = overlay_ != nullptr && overlaid != overlay_->end() ? &overlaid->second : nullptr;
        row_ = 0;
        // The cursors must still pass the replaced files, or every later directory would read the
        // wrong lengths, names and values.
        for (; rows_ != nullptr && file_ < dirEnd_; ++file_) // the journal's rows stand in for these
            names_ += static_cast<unsigned char>(*lengths_++);
    }
    dirPath = dirPath_;
    if (rows_ != nullptr) {
        const Row& row = (*rows_)[row_++];
        name = row.name;
        values = row.values;
        return true;
    }
    const auto length = static_cast<unsigned char>(*lengths_++);
    name = std::string_view(names_, length);
    names_ += length;
    // The file number moves on together with the two cursors; the three have to stay in step.
    values = view->values(file_++);
    return true;
}

// A differing row clears older_.view, so this holds only when each row matched in order and none
// of the older index's rows is still to come.
bool ImageWriter::repeatsOlder() const { return older_.view != nullptr && repeated_ == olderFiles_; }

// A row that differs ends the comparison: keepOlderRows then copies in
// the rows before it.
bool ImageWriter::repeatsOlderRow(std::string_view dirPath, std::string_view name, const FileValues& values) {
    std::string_view olderPath, olderName;
    FileValues olderValues;
    // The count is tested first: a row beyond the older index's last is a difference in itself.
    // next() moves the cursor even when the row then differs, which does no harm because the
    // comparison ends there.
    if (repeated_ == olderFiles_ || !older_.next(olderPath, olderName, olderValues) || dirPath != olderPath ||
        name != olderName || values != olderValues)
        return false;
    ++repeated_;
    return true;
}

// Matching rows are only counted, not stored, so that a walk that finds nothing changed builds
// nothing. Here the counted rows are read again from the start and stored, after which the writer
// goes on as if it had never compared.
void ImageWriter::keepOlderRows() {
    if (older_.view == nullptr)
        return;
    const ImageView& older = *older_.view;
    // Taken before older_ is cleared, since the new cursor is made from it. The reference above is
    // to the view itself and stays good.
    OlderRows rows = older_.fromStart();
    const std::uint64_t repeated = repeated_;
    // Cleared before the loop, because add() would otherwise compare the rows again and come back
    // here.
    older_ = OlderRows(nullptr, nullptr);
    reserveLike(older);
    std::string_view dirPath, name;
    FileValues values;
    for (std::uint64_t file = 0; file < repeated && rows.next(dirPath, name, values); ++file)
        add(dirPath, name, values);
}

// Values from 0 to 4294967294 go into the column as they are. Negative ones, such as a time before
// the epoch, and those from 4294967295 on leave kWide there and go to the wide values with their
// file and column.
void ImageWriter::column(std::vector<std::uint32_t>& values, Column which, std::uint64_t file, std::int64_t value) {
    if (value >= 0 && value < std::int64_t{kWide}) {
        values.push_back(static_cast<std::uint32_t>(value));
        return;
    }
    values.push_back(kWide);
    wide_.push_back({file, which, 0, value});
}

// Rows must come in walk order, a directory's files together. A name that does not fit its length
// byte is turned down before anything has changed, so the caller may go on with the next row.
bool ImageWriter::add(std::string_view dirPath, std::string_view name, const FileValues& values) {
    if (name.empty() || name.size() > 255)
        return false;
    if (older_.view != nullptr) {
        if (repeatsOlderRow(dirPath, name, values))
            return true;
        keepOlderRows();
    }
    // The last directory's path is the tail of dirPaths_, so the substring from its offset is
    // exactly that path. Only the last one is compared: a directory that came back later would get
    // a second record.
    if (dirs_.empty() || std::string_view(dirPaths_).substr(dirs_.back().pathOffset) != dirPath) {
        dirs_.push_back({files_, dirPaths_.size(), 0, static_cast<std::uint32_t>(dirPath.size())});
        dirPaths_.append(dirPath);
    }
    ++dirs_.back().fileCount;
    nameLengths_.push_back(static_cast<char>(name.size()));
    names_.append(name);
    const std::uint64_t file = files_++;
    // The calls follow the order of Column, which keeps wide_ sorted by (file, column) without a
    // sort; column lookups and checkWideValues() depend on that order.
    column(sizes_, kSizeColumn, file, values.size);
    column(writeTimes_, kWriteColumn, file, values.writeTime);
    column(accessTimes_, kAccessColumn, file, values.accessTime);
    column(birthTimes_, kBirthColumn, file, values.birthTime);
    readOnly(file, values.readOnly);
    return true;
}

// Must be called once for each file in turn, since every eighth call starts a new byte. File 10
// sets bit 2 of byte 1.
void ImageWriter::readOnly(std::uint64_t file, bool set) {
    if (file % 8 == 0)
        readOnly_.push_back(0);
    if (set)
        readOnly_.back() |= static_cast<unsigned char>(1u << (file % 8));
}

// Takes over the directories [firstDir, endDir) of the older index without copying their names and
// columns: those are borrowed as views, so the older image must stay mapped until this writer has
// put out its own. `nameAt` is where the first of these files' names starts in the older names
// section.
void ImageWriter::copyDirs(const ImageView& older, std::uint64_t firstDir, std::uint64_t endDir,
                           std::uint64_t nameAt) {
    // Rows matched so far must be stored first, or the copied files would land ahead of them.
    keepOlderRows();
    if (firstDir >= endDir)
        return;
    const ImageView::Dir last = older.dir(endDir - 1);
    // Directories hold consecutive files, so the first and last record give the whole range.
    const std::uint64_t from = older.dir(firstDir).firstFile, to = last.firstFile + last.fileCount;
    const std::uint64_t here = files_;
    copyDirRecords(older, firstDir, endDir);
    const std::string_view lengths = older.section(kNameLengths).substr(from, to - from);
    std::uint64_t nameBytes = 0;
    for (const char length : lengths)
        nameBytes += static_cast<unsigned char>(length);
    // The counts of own files and own name bytes mark where the run goes in between. sizes_ holds
    // only own files, unlike files_, which counts the borrowed ones as well.
    Borrowed run{sizes_.size(), names_.size(), {}};
    run.parts[0] = lengths;
    run.parts[1] = older.section(kNames).substr(nameAt, nameBytes);
    // Relies on the four columns standing one after the other in Section, in the order of Column.
    for (unsigned column = 0; column < kColumnCount; ++column)
        run.parts[2 + column] = older.section(static_cast<Section>(kSizes + column)).substr(from * 4, (to - from) * 4);
    borrow(run);
    files_ += to - from;
    copyWideValues(older, from, to, here);
    // The bits are copied one at a time, because a file's new number may fall on another bit of
    // its byte than the old one did.
    const std::string_view bits = older.section(kReadOnly);
    for (std::uint64_t file = from; file < to; ++file)
        readOnly(here + file - from, (static_cast<unsigned char>(bits[file / 8]) >> (file % 8)) & 1);
}

// A run that goes on from the one before, with no own files between,
// lengthens it.
void ImageWriter::borrow(const Borrowed& run) {
    if (!borrowed_.empty()) {
        Borrowed& before = borrowed_.back();
        // Equal counts mean that no own file came between the two runs, but the bytes must also
        // follow on in every one of the six parts, or the longer view would take in bytes of files
        // that were not copied.
        bool goesOn = before.ownFiles == run.ownFiles && before.ownNameBytes == run.ownNameBytes;
        for (unsigned i = 0; i < run.parts.size(); ++i)
            goesOn = goesOn && before.parts[i].data() + before.parts[i].size() == run.parts[i].data();
        if (goesOn) {
            for (unsigned i = 0; i < run.parts.size(); ++i)
                before.parts[i] = {before.parts[i].data(), before.parts[i].size() + run.parts[i].size()};
            return;
        }
    }
    borrowed_.push_back(run);
}

// A directory's files may already have begun with add(): the copied ones
// follow them in its record.
void ImageWriter::copyDirRecords(const ImageView& older, std::uint64_t firstDir, std::uint64_t endDir) {
    if (dirs_.capacity() == 0) { // the first run of a refresh: the new index is about as large as the old
        dirs_.reserve(older.dirs());
        dirPaths_.reserve(older.section(kDirPaths).size());
    }
    // files_ still has its value from before the run here; copyDirs() raises it only afterwards.
    std::uint64_t file = files_;
    for (std::uint64_t d = firstDir; d < endDir; ++d) {
        const ImageView::Dir dir = older.dir(d);
        if (dir.fileCount == 0)
            continue;
        // The path is compared with the last record only, so that a directory split between added
        // and copied files stays one record.
        if (dirs_.empty() || std::string_view(dirPaths_).substr(dirs_.back().pathOffset) != dir.path) {
            dirs_.push_back({file, dirPaths_.size(), 0, static_cast<std::uint32_t>(dir.path.size())});
            dirPaths_.append(dir.path);
        }
        dirs_.back().fileCount += dir.fileCount;
        file += dir.fileCount;
    }
}

// The older index's wide values of files [from, to), at their new places.
void ImageWriter::copyWideValues(const ImageView& older, std::uint64_t from, std::uint64_t to, std::uint64_t here) {
    const std::string_view all = older.section(kWideValues);
    const std::uint64_t count = all.size() / sizeof(WideValue);
    // Finds the first wide value whose file is at least `from`; they are sorted by file, so the
    // loop after it can stop at the first one past the range.
    std::uint64_t low = 0, high = count;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (load<WideValue>(all.data() + middle * sizeof(WideValue)).file < from)
            low = middle + 1;
        else
            high = middle;
    }
    for (std::uint64_t i = low; i < count; ++i) {
        WideValue value = load<WideValue>(all.data() + i * sizeof(WideValue));
        if (value.file >= to)
            break;
        // File 105 of a run that began at 100 and now begins at 40 becomes file 45.
        value.file = value.file - from + here;
        wide_.push_back(value);
    }
}

void ImageWriter::reserveLike(const ImageView& older) {
    // A sixteenth more than the older index plus 64, so that moderate growth needs no
    // reallocation: 1600 files reserve room for 1764.
    const auto more = [](std::uint64_t n) { return static_cast<std::size_t>(n + n / 16 + 64); };
    dirs_.reserve(more(older.dirs()));
    dirPaths_.reserve(more(older.section(kDirPaths).size()));
    nameLengths_.reserve(more(older.files()));
    names_.reserve(more(older.section(kNames).size()));
    for (auto* values : {&sizes_, &writeTimes_, &accessTimes_, &birthTimes_})
        values->reserve(more(older.files()));
    readOnly_.reserve(more(older.files() / 8));
}

// A section's bytes in file order: own bytes up to a borrowed run, the run, the own bytes after
// it, and so on. It works only for the sections from kNameLengths to kBirthTimes, whose order
// `own` and Borrowed::parts both follow.
std::vector<std::string_view> ImageWriter::pieces(Section which) const {
    const std::string_view own[] = {nameLengths_, names_, bytesOf(sizes_), bytesOf(writeTimes_),
                                    bytesOf(accessTimes_), bytesOf(birthTimes_)};
    const unsigned part = which - kNameLengths;
    const std::uint64_t perFile = which == kNameLengths ? 1 : 4;
    std::vector<std::string_view> pieces;
    std::uint64_t at = 0;
    for (const Borrowed& run : borrowed_) {
        // Names vary in length, so their boundary is kept in bytes; for the others it follows from
        // the file count. Three own files ahead of a run end at byte 3 of the lengths and at byte
        // 12 of a column.
        const std::uint64_t ownEnd = which == kNames ? run.ownNameBytes : run.ownFiles * perFile;
        pieces.push_back(own[part].substr(at, ownEnd - at));
        pieces.push_back(run.parts[part]);
        at = ownEnd;
    }
    // The own files after the last run, or all of them when nothing was borrowed. This piece and
    // those above may be empty.
    pieces.push_back(own[part].substr(at));
    return pieces;
}

// In the order of Section, up to but without the value checksums, which can only be worked out
// from the rest. The views last until the writer is next changed.
std::array<std::vector<std::string_view>, kValueChecksums> ImageWriter::sections() const {
    return {{{root_}, {bytesOf(dirs_)}, {dirPaths_}, pieces(kNameLengths), pieces(kNames), pieces(kSizes),
             pieces(kWriteTimes), pieces(kAccessTimes), pieces(kBirthTimes), {bytesOf(readOnly_)}, {bytesOf(wide_)}}};
}

// Each overlaid directory counts with its journal rows instead of its own: 1000 files, with a
// directory of 10 replaced by 12 rows, make 1002.
std::uint64_t filesWith(const ImageView& view, const Overlay& overlay) {
    std::uint64_t files = view.files();
    for (const auto& [dir, rows] : overlay)
        files = files - view.dir(dir).fileCount + rows.size();
    return files;
}

// Compares section by section, without putting the image together. The header is left out, so a
// different owner or build time does not count as a difference. Rows that have only been matched
// against an older index are not in the sections yet.
bool ImageWriter::sameFilesAs(const ImageView& other) const {
    const auto mine = sections();
    for (unsigned i = 0; i < mine.size(); ++i) {
        const std::string_view theirs = other.section(static_cast<Section>(i));
        std::uint64_t at = 0;
        for (const std::string_view piece : mine[i]) {
            // `at` never passes the end of `theirs`, so the subtraction cannot wrap.
            if (piece.size() > theirs.size() - at || theirs.substr(at, piece.size()) != piece)
                return false;
            at += piece.size();
        }
        // Every piece may match while the other section still goes on.
        if (at != theirs.size())
            return false;
    }
    return true;
}

// Sets everything but the checksums, which stay zero until sealFrom() fills them in. It depends
// only on the rows and the two arguments, so putImage() and seal() come to the same offsets when
// called with the same ones.
Header ImageWriter::layout(std::uint32_t owner, std::int64_t builtAt) const {
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.byteOrder = kByteOrderMark;
    header.version = kVersion;
    header.headerSize = sizeof(Header);
    header.owner = owner;
    header.files = files_;
    header.dirs = dirs_.size();
    header.builtAt = builtAt;
    std::uint64_t end = sizeof(Header);
    const auto sections = this->sections();
    for (unsigned i = 0; i < sections.size(); ++i) {
        std::uint64_t size = 0;
        for (const std::string_view piece : sections[i])
            size += piece.size();
        header.sections[i] = {roundUp(end), size};
        end = header.sections[i].offset + size;
    }
    // Placed by its size alone, four bytes for each block, since its content is not known yet.
    header.sections[kValueChecksums] = {roundUp(end), blocksOf(files_) * 4};
    header.fileSize = header.sections[kValueChecksums].offset + header.sections[kValueChecksums].size;
    return header;
}

namespace {

// Hands `count` zero bytes to `put`.
int putZeros(const std::function<int(std::string_view)>& put, std::uint64_t count) {
    static constexpr char kZeros[4096] = {};
    int error = 0;
    for (; count > 0 && error == 0; count -= std::min<std::uint64_t>(count, sizeof kZeros))
        error = put({kZeros, static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof kZeros))});
    return error;
}

} // namespace

// Hands the image to `put` front to back and stops at the first result that is not 0, which it
// returns. The header and the value checksums go out as zeros where checksums belong; what seal()
// returns has to be written over them before a reader accepts the file.
int ImageWriter::putImage(const std::function<int(std::string_view)>& put, std::uint32_t owner,
                          std::int64_t builtAt) const {
    const Header header = layout(owner, builtAt);
    std::uint64_t at = sizeof header;
    int error = put({reinterpret_cast<const char*>(&header), sizeof header});
    const auto sections = this->sections();
    for (unsigned i = 0; i < sections.size() && error == 0; ++i) {
        // Fills the gap to the next multiple of 8 with zeros, as layoutProblem() demands; often
        // the count is 0 and nothing is put.
        error = putZeros(put, header.sections[i].offset - at);
        at = header.sections[i].offset;
        for (auto piece = sections[i].begin(); piece != sections[i].end() && error == 0; ++piece) {
            error = piece->empty() ? 0 : put(*piece);
            at += piece->size();
        }
    }
    // Up to the value blocks' checksums, and they, as zeros.
    return error != 0 ? error : putZeros(put, header.fileSize - at);
}

std::string ImageWriter::image(std::uint32_t owner, std::int64_t builtAt) const {
    std::string out;
    putImage([&](std::string_view piece) {
        out.append(piece);
        return 0;
    }, owner, builtAt);
    const Seal sealed = seal(owner, builtAt);
    // The string already has its full length, so header and checksums are replaced in place and no
    // offset moves.
    out.replace(sealed.blockChecksumsAt, sealed.blockChecksums.size(), sealed.blockChecksums);
    std::memcpy(out.data(), &sealed.header, sizeof sealed.header);
    return out;
}

namespace {

// The shape (up to the name lengths) and the names (from there to the
// sizes) of an image's body, by its header's offsets cut to the image, as
// (offset, size).
struct PartRanges {
    ImageBytes::Range shape, names;
};

PartRanges partRangesOf(std::uint64_t size, const Header& header) {
    // The image must be at least as long as the header, or the clamp's bounds would be the wrong
    // way round.
    const auto at = [&](std::uint64_t offset) { return std::clamp<std::uint64_t>(offset, sizeof(Header), size); };
    const std::uint64_t names = at(header.sections[kNameLengths].offset);
    // Never before the names' start, so that even a header with its sections out of order gives a
    // length of 0 and not a wrapped one.
    const std::uint64_t values = std::max(names, at(header.sections[kSizes].offset));
    return {{sizeof(Header), names - sizeof(Header)}, {names, values - names}};
}

// Views into the image, good for as long as its bytes are.
struct Parts {
    std::string_view shape, names;
};

Parts partsOf(std::string_view image, const Header& header) {
    const PartRanges ranges = partRangesOf(image.size(), header);
    return {image.substr(ranges.shape.first, ranges.shape.second), image.substr(ranges.names.first, ranges.names.second)};
}

// The checksums of an image's bytes, whose header is `header` short of
// them; the value blocks' only when the sections lie as they should.
Seal sealFrom(const ImageBytes& image, std::uint64_t size, const Header& header, bool laidOut) {
    Seal seal;
    seal.header = header;
    seal.blockChecksumsAt = header.sections[kValueChecksums].offset;
    // Skipped for a bad layout, because blockChecksum() uses the header's offsets and counts as
    // they are.
    for (std::uint64_t block = 0; laidOut && block < blocksOf(header.files); ++block) {
        const std::uint32_t crc = blockChecksum(header, image, block);
        seal.blockChecksums.append(reinterpret_cast<const char*>(&crc), sizeof crc);
    }
    const PartRanges parts = partRangesOf(size, header);
    seal.header.shapeChecksum = image.crc(parts.shape.first, parts.shape.second);
    // The split must be the one crc32cInParts makes, since checkNameChecksums() compares against
    // that: of 4099 bytes the first three parts take 1024 each and the last 1027.
    const std::uint64_t quarter = parts.names.second / 4, from = parts.names.first;
    const auto names = image.crcOfFour({ImageBytes::Range{from, quarter}, {from + quarter, quarter},
                                        {from + 2 * quarter, quarter},
                                        {from + 3 * quarter, parts.names.second - 3 * quarter}},
                                       {0, 0, 0, 0});
    std::copy(names.begin(), names.end(), seal.header.nameChecksums);
    const SectionRef& wide = header.sections[kWideValues];
    // Cut to the image like the other ranges, because sealOf() also comes here with headers whose
    // layout failed.
    const std::uint64_t wideAt = std::clamp<std::uint64_t>(wide.offset, sizeof(Header), size);
    seal.header.wideChecksum = image.crc(wideAt, std::min<std::uint64_t>(wide.size, size - wideAt));
    // Last, since it covers the checksums set above.
    seal.header.headerChecksum = headerChecksum(seal.header);
    return seal;
}

} // namespace

Seal sealOf(std::string_view image) {
    // Without a whole header there is nothing to seal, and the clamps further on need at least
    // that many bytes.
    if (image.size() < sizeof(Header))
        return {};
    const auto header = load<Header>(image.data());
    return sealFrom(ImageBytes(image), image.size(), header, layoutProblem(header, image).empty());
}

// Gives the checksums of the image that putImage() writes for the same arguments, without building
// it: the pieces are placed at their offsets and the gaps read as zeros, just as they are written.
// The header's bytes are not placed, since no checksum reads them through `image`.
Seal ImageWriter::seal(std::uint32_t owner, std::int64_t builtAt) const {
    const Header header = layout(owner, builtAt);
    ImageBytes image(header.fileSize);
    const auto sections = this->sections();
    for (unsigned i = 0; i < sections.size(); ++i) {
        std::uint64_t at = header.sections[i].offset;
        for (const std::string_view piece : sections[i]) {
            image.place(at, piece);
            at += piece.size();
        }
    }
    return sealFrom(image, header.fileSize, header, true);
}

// Makes the checksums fit whatever the image now holds. The value checksums can be replaced after
// the others are worked out, because none of those covers them.
void sealImage(std::string& image) {
    if (image.size() < sizeof(Header))
        return;
    const Seal seal = sealOf(image);
    if (!seal.blockChecksums.empty()) // the sections lie as they should
        image.replace(seal.blockChecksumsAt, seal.blockChecksums.size(), seal.blockChecksums);
    std::memcpy(image.data(), &seal.header, sizeof seal.header);
}

// ------------------------------------------------------------ reading

std::string readHeader(std::string_view bytes, Header& header) {
    // A file shorter than the magic counts as truncated if it matches as far as it goes, and so
    // does an empty one.
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return bytes.size() < sizeof kMagic && bytes == std::string_view(kMagic, bytes.size()) ? "is truncated"
                                                                                              : "is not an index file";
    if (bytes.size() < sizeof(Header))
        return "is truncated";
    header = load<Header>(bytes.data());
    // Tested before the checksum, because a header of another version or byte order may keep its
    // checksum elsewhere, and would then be reported as damaged.
    if (header.byteOrder != kByteOrderMark || header.version != kVersion || header.headerSize != sizeof(Header))
        return "was written by another version or machine";
    if (header.headerChecksum != headerChecksum(header))
        return "is damaged (header checksum mismatch)";
    return {};
}

// The order matters: sizes and layout come first, so that section() stays within the bytes, then
// the checksums, then the checks of content. The view keeps pointing at `bytes`, which must
// outlive it.
std::string ImageView::open(std::string_view bytes, NameChecksums names) {
    bytes_ = bytes;
    if (std::string problem = readHeader(bytes, header_); !problem.empty())
        return problem;
    if (bytes.size() < header_.fileSize)
        return "is truncated";
    if (bytes.size() > header_.fileSize)
        return "is damaged (longer than it should be)";
    body_ = bytes.substr(sizeof(Header));
    std::string problem = layoutProblem(header_, bytes);
    if (!problem.empty())
        return "is damaged (" + problem + ")";
    const Parts parts = partsOf(bytes, header_);
    platform::prefault(bytes.substr(0, parts.names.data() + parts.names.size() - bytes.data()));
    // Cleared for a view that is opened again, or the flag from its earlier image would count for
    // this one.
    namesChecked_ = false;
    if (crc32c(parts.shape) != header_.shapeChecksum)
        return "is damaged (checksum mismatch)";
    // When the caller puts this off, checkNameChecksums() is left for later, but checkNames()
    // below still runs, so the lengths add up to the names section either way.
    if (names == NameChecksums::AtOpen && !(problem = checkNameChecksums()).empty())
        return problem;
    problem = checkDirs();
    if (problem.empty())
        problem = checkNames();
    if (!problem.empty())
        return "is damaged (" + problem + ")";
    root_ = section(kRoot);
    sizes_ = section(kSizes).data();
    writeTimes_ = section(kWriteTimes).data();
    // One flag per block, all false at first. Atomics cannot be copied, so the vector is made anew
    // and moved in.
    checkedBlocks_ = std::vector<std::atomic<bool>>(blocksOf(header_.files));
    wideChecked_ = false;
    return {};
}

std::string ImageView::checkNameChecksums() const {
    if (namesChecked())
        return {};
    const auto names = crc32cInParts(partsOf(bytes_, header_).names);
    if (!std::equal(names.begin(), names.end(), header_.nameChecksums))
        return "is damaged (checksum mismatch)";
    // Set only after a match, so a failed check is done again at the next call instead of passing.
    namesChecked_.store(true, std::memory_order_release);
    return {};
}

std::string_view ImageView::section(Section which) const {
    const SectionRef& ref = header_.sections[which];
    return bytes_.substr(ref.offset, ref.size);
}

// Goes through every block by way of its first file, and stops at the first problem.
std::string ImageView::checkValues() const {
    for (std::uint64_t block = 0; block < checkedBlocks_.size(); ++block)
        if (std::string problem = checkValuesOf(block * kValueBlockFiles); !problem.empty())
            return problem;
    return {};
}

// Marks everything as checked without reading it. The order of the wide values, which
// checkValuesOf() would test, is then not tested either.
void ImageView::trustChecksums() {
    namesChecked_ = true;
    wideChecked_ = true;
    for (auto& block : checkedBlocks_)
        block.store(true, std::memory_order_relaxed);
}

std::string ImageView::checkValuesOf(std::uint64_t file) const {
    // The wide values have one checksum for all blocks, so they are checked along with the first
    // block asked for. Their order is tested too, as the binary search in column() needs it.
    if (!wideChecked_) {
        platform::prefault(bytes_.substr(header_.sections[kSizes].offset));
        if (crc32c(section(kWideValues)) != header_.wideChecksum)
            return "is damaged (checksum mismatch)";
        if (const std::string problem = checkWideValues(); !problem.empty())
            return "is damaged (" + problem + ")";
        wideChecked_ = true;
    }
    // File 600 lies in block 2, whose checksum is at bytes 8 to 11 of the section.
    const std::uint64_t block = file / kValueBlockFiles;
    const auto stored = load<std::uint32_t>(section(kValueChecksums).data() + block * 4);
    if (blockChecksum(header_, ImageBytes(bytes_), block) != stored)
        return "is damaged (checksum mismatch)";
    checkedBlocks_[block].store(true, std::memory_order_relaxed);
    return {};
}

std::string ImageView::checkDirs() const {
    const std::string_view records = section(kDirs);
    const std::uint64_t pathBytes = header_.sections[kDirPaths].size;
    // Each directory must start at the file where the one before it ended, so that together they
    // hold every file exactly once and in order.
    std::uint64_t nextFile = 0;
    for (std::uint64_t i = 0; i < header_.dirs; ++i) {
        const auto record = load<DirRecord>(records.data() + i * sizeof(DirRecord));
        // The offset is tested first, so that the subtraction after it cannot wrap. Passing this
        // is what lets dir() cut out paths without tests of its own.
        if (record.firstFile != nextFile || record.pathOffset > pathBytes ||
            record.pathLength > pathBytes - record.pathOffset)
            return "directory " + std::to_string(i) + " out of place";
        nextFile += record.fileCount;
    }
    return nextFile == header_.files ? std::string() : "directories do not hold every file";
}

// Sums the lengths in runs short enough for a 32-bit sum, which the
// compiler turns into vector additions.
std::string ImageView::checkNames() const {
    const std::string_view lengths = section(kNameLengths);
    // 65536 lengths of at most 255 add up to 16711680, far below what 32 bits hold.
    constexpr std::size_t kRun = 1 << 16;
    std::uint64_t total = 0;
    bool empty = false;
    for (std::size_t at = 0; at < lengths.size(); at += kRun) {
        std::uint32_t sum = 0;
        // Keeps the smallest length instead of testing each for zero, which would put a branch
        // into the loop.
        unsigned char least = 255;
        for (const char c : lengths.substr(at, kRun)) {
            const auto length = static_cast<unsigned char>(c);
            sum += length;
            least = std::min(least, length);
        }
        total += sum;
        empty = empty || least == 0;
    }
    if (empty)
        return "a name is empty";
    return total == section(kNames).size() ? std::string() : "names do not fill their section";
}

std::string ImageView::checkWideValues() const {
    const std::string_view wide = section(kWideValues);
    std::tuple<std::uint64_t, std::uint32_t> previous{0, 0};
    for (std::uint64_t at = 0; at < wide.size(); at += sizeof(WideValue)) {
        const auto value = load<WideValue>(wide.data() + at);
        const std::tuple<std::uint64_t, std::uint32_t> key{value.file, value.column};
        // Strictly rising keys also rule out two values for one file and column. The first entry
        // is let off, because its key may be (0, 0), which is what `previous` starts with.
        if (value.file >= header_.files || value.column >= kColumnCount || (at > 0 && !(previous < key)))
            return "wide values out of order";
        previous = key;
    }
    return {};
}

// `index` must be below the directory count; nothing here tests it.
ImageView::Dir ImageView::dir(std::uint64_t index) const {
    const auto record = load<DirRecord>(section(kDirs).data() + index * sizeof(DirRecord));
    return {section(kDirPaths).substr(record.pathOffset, record.pathLength), record.firstFile, record.fileCount};
}

// A value marked wide but missing from the wide values reads as 0: only a
// file forged with valid checksums can hold one.
std::int64_t ImageView::column(Section which, Column wide, std::uint64_t file) const {
    // Most values end here; only kWide leads to the search, which finds its entry by file and
    // column together.
    const auto value = load<std::uint32_t>(section(which).data() + file * 4);
    if (value != kWide)
        return value;
    const std::string_view all = section(kWideValues);
    std::uint64_t low = 0, high = all.size() / sizeof(WideValue);
    const std::tuple<std::uint64_t, std::uint32_t> key{file, wide};
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        const auto entry = load<WideValue>(all.data() + middle * sizeof(WideValue));
        const std::tuple<std::uint64_t, std::uint32_t> here{entry.file, entry.column};
        if (here == key)
            return entry.value;
        if (here < key)
            low = middle + 1;
        else
            high = middle;
    }
    return 0;
}

FileValues ImageView::values(std::uint64_t file) const {
    FileValues values;
    values.size = column(kSizes, kSizeColumn, file);
    values.writeTime = column(kWriteTimes, kWriteColumn, file);
    values.accessTime = column(kAccessTimes, kAccessColumn, file);
    values.birthTime = column(kBirthTimes, kBirthColumn, file);
    // A signed char may shift in ones from the left, but only the lowest bit is kept.
    values.readOnly = (section(kReadOnly)[file / 8] >> (file % 8)) & 1;
    return values;
}

} // namespace sifterly::index
