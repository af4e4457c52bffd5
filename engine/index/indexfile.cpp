#include "engine/index/indexfile.h"

#include "engine/index/checksum.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <tuple>

namespace sifterly::index {
namespace {

template <typename T>
T load(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
std::string_view bytesOf(const std::vector<T>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

void padTo8(std::string& out) { out.resize((out.size() + kAlignment - 1) / kAlignment * kAlignment, '\0'); }

std::uint32_t headerChecksum(const Header& header) {
    return crc32c({reinterpret_cast<const char*>(&header), offsetof(Header, headerChecksum)});
}

std::uint64_t bitBytes(std::uint64_t files) { return files / 8 + (files % 8 != 0); }

} // namespace

// ------------------------------------------------------------ writing

ImageWriter::ImageWriter(std::string root) : root_(std::move(root)) {}

void ImageWriter::column(std::vector<std::uint32_t>& values, Column which, std::uint64_t file, std::int64_t value) {
    if (value >= 0 && value < std::int64_t{kWide}) {
        values.push_back(static_cast<std::uint32_t>(value));
        return;
    }
    values.push_back(kWide);
    wide_.push_back({file, which, 0, value});
}

bool ImageWriter::add(std::string_view dirPath, std::string_view name, const FileValues& values) {
    if (name.empty() || name.size() > 255)
        return false;
    if (dirs_.empty() || std::string_view(dirPaths_).substr(dirs_.back().pathOffset) != dirPath) {
        dirs_.push_back({sizes_.size(), dirPaths_.size(), 0, static_cast<std::uint32_t>(dirPath.size())});
        dirPaths_.append(dirPath);
    }
    ++dirs_.back().fileCount;
    names_.push_back(static_cast<char>(name.size()));
    names_.append(name);
    const std::uint64_t file = sizes_.size();
    column(sizes_, kSizeColumn, file, values.size);
    column(writeTimes_, kWriteColumn, file, values.writeTime);
    column(accessTimes_, kAccessColumn, file, values.accessTime);
    column(birthTimes_, kBirthColumn, file, values.birthTime);
    if (file % 8 == 0)
        readOnly_.push_back(0);
    if (values.readOnly)
        readOnly_.back() |= static_cast<unsigned char>(1u << (file % 8));
    return true;
}

void ImageWriter::reserveLike(const ImageView& older) {
    const auto more = [](std::uint64_t n) { return static_cast<std::size_t>(n + n / 16 + 64); };
    dirs_.reserve(more(older.dirs()));
    dirPaths_.reserve(more(older.section(kDirPaths).size()));
    names_.reserve(more(older.section(kNames).size()));
    for (auto* values : {&sizes_, &writeTimes_, &accessTimes_, &birthTimes_})
        values->reserve(more(older.files()));
    readOnly_.reserve(more(older.files() / 8));
}

std::array<std::string_view, kSectionCount> ImageWriter::sections() const {
    return {root_,           bytesOf(dirs_),        dirPaths_,           names_,            bytesOf(sizes_),
            bytesOf(writeTimes_), bytesOf(accessTimes_), bytesOf(birthTimes_), bytesOf(readOnly_), bytesOf(wide_)};
}

bool ImageWriter::sameFilesAs(const ImageView& other) const {
    const auto mine = sections();
    for (unsigned i = 0; i < kSectionCount; ++i)
        if (mine[i] != other.section(static_cast<Section>(i)))
            return false;
    return true;
}

std::string ImageWriter::image(std::uint32_t owner, std::int64_t builtAt) const {
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.byteOrder = kByteOrderMark;
    header.version = kVersion;
    header.headerSize = sizeof(Header);
    header.owner = owner;
    header.files = sizes_.size();
    header.dirs = dirs_.size();
    header.builtAt = builtAt;
    const auto sections = this->sections();
    std::string out(sizeof(Header), '\0');
    std::size_t total = out.size();
    for (const std::string_view section : sections)
        total += section.size() + kAlignment;
    out.reserve(total);
    for (unsigned i = 0; i < kSectionCount; ++i) {
        header.sections[i] = {out.size(), sections[i].size()};
        out.append(sections[i]);
        padTo8(out);
    }
    header.fileSize = out.size();
    std::memcpy(out.data(), &header, sizeof header);
    sealImage(out);
    return out;
}

namespace {

// The three checksummed parts of an image's body, by its header's offsets
// (cut to the image, whatever the header says).
struct Parts {
    std::string_view shape, names, values;
};

Parts partsOf(std::string_view image, const Header& header) {
    const auto at = [&](std::uint64_t offset) { return std::clamp<std::uint64_t>(offset, sizeof(Header), image.size()); };
    const std::uint64_t names = at(header.sections[kNames].offset);
    const std::uint64_t values = std::max(names, at(header.sections[kSizes].offset));
    return {image.substr(sizeof(Header), names - sizeof(Header)), image.substr(names, values - names),
            image.substr(values)};
}

} // namespace

void sealImage(std::string& image) {
    if (image.size() < sizeof(Header))
        return;
    Header header = load<Header>(image.data());
    const Parts parts = partsOf(image, header);
    header.shapeChecksum = crc32c(parts.shape);
    const auto names = crc32cInParts(parts.names);
    std::copy(names.begin(), names.end(), header.nameChecksums);
    const auto values = crc32cInParts(parts.values);
    std::copy(values.begin(), values.end(), header.valueChecksums);
    header.headerChecksum = headerChecksum(header);
    std::memcpy(image.data(), &header, sizeof header);
}

// ------------------------------------------------------------ reading

std::string readHeader(std::string_view bytes, Header& header) {
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return bytes.size() < sizeof kMagic && bytes == std::string_view(kMagic, bytes.size()) ? "is truncated"
                                                                                              : "is not an index file";
    if (bytes.size() < sizeof(Header))
        return "is truncated";
    header = load<Header>(bytes.data());
    if (header.byteOrder != kByteOrderMark || header.version != kVersion || header.headerSize != sizeof(Header))
        return "was written by another version or machine";
    if (header.headerChecksum != headerChecksum(header))
        return "is damaged (header checksum mismatch)";
    return {};
}

std::string ImageView::open(std::string_view bytes) {
    bytes_ = bytes;
    if (std::string problem = readHeader(bytes, header_); !problem.empty())
        return problem;
    if (bytes.size() < header_.fileSize)
        return "is truncated";
    if (bytes.size() > header_.fileSize)
        return "is damaged (longer than it should be)";
    body_ = bytes.substr(sizeof(Header));
    std::string problem = checkLayout();
    if (!problem.empty())
        return "is damaged (" + problem + ")";
    const Parts parts = partsOf(bytes, header_);
    const auto names = crc32cInParts(parts.names);
    if (crc32c(parts.shape) != header_.shapeChecksum ||
        !std::equal(names.begin(), names.end(), header_.nameChecksums))
        return "is damaged (checksum mismatch)";
    problem = checkDirs();
    if (problem.empty())
        problem = checkNames();
    if (!problem.empty())
        return "is damaged (" + problem + ")";
    root_ = section(kRoot);
    sizes_ = section(kSizes).data();
    writeTimes_ = section(kWriteTimes).data();
    return {};
}

std::string_view ImageView::section(Section which) const {
    const SectionRef& ref = header_.sections[which];
    return bytes_.substr(ref.offset, ref.size);
}

std::string ImageView::checkLayout() const {
    const std::uint64_t files = header_.files;
    if (files > bytes_.size() || header_.dirs > bytes_.size())
        return "impossible counts";
    const std::uint64_t expected[kSectionCount] = {
        header_.sections[kRoot].size, header_.dirs * sizeof(DirRecord), header_.sections[kDirPaths].size,
        header_.sections[kNames].size, files * 4, files * 4, files * 4, files * 4, bitBytes(files),
        header_.sections[kWideValues].size};
    std::uint64_t next = sizeof(Header);
    for (unsigned i = 0; i < kSectionCount; ++i) {
        const SectionRef& ref = header_.sections[i];
        if (ref.offset != next || ref.size > bytes_.size() - ref.offset || ref.size != expected[i])
            return "section " + std::to_string(i) + " out of place";
        next = (ref.offset + ref.size + kAlignment - 1) / kAlignment * kAlignment;
    }
    if (next != bytes_.size())
        return "sections end before the file";
    if (header_.sections[kWideValues].size % sizeof(WideValue) != 0)
        return "wide values cut";
    return {};
}

std::string ImageView::checkValues() const {
    const auto values = crc32cInParts(partsOf(bytes_, header_).values);
    if (!std::equal(values.begin(), values.end(), header_.valueChecksums))
        return "is damaged (checksum mismatch)";
    const std::string problem = checkWideValues();
    return problem.empty() ? problem : "is damaged (" + problem + ")";
}

std::string ImageView::checkDirs() const {
    const std::string_view records = section(kDirs);
    const std::uint64_t pathBytes = header_.sections[kDirPaths].size;
    std::uint64_t nextFile = 0;
    for (std::uint64_t i = 0; i < header_.dirs; ++i) {
        const auto record = load<DirRecord>(records.data() + i * sizeof(DirRecord));
        if (record.firstFile != nextFile || record.pathOffset > pathBytes ||
            record.pathLength > pathBytes - record.pathOffset)
            return "directory " + std::to_string(i) + " out of place";
        nextFile += record.fileCount;
    }
    return nextFile == header_.files ? std::string() : "directories do not hold every file";
}

std::string ImageView::checkNames() const {
    const std::string_view names = section(kNames);
    std::uint64_t at = 0;
    for (std::uint64_t file = 0; file < header_.files; ++file) {
        if (at >= names.size() || names[at] == 0)
            return "names cut";
        at += 1 + static_cast<unsigned char>(names[at]);
    }
    return at == names.size() ? std::string() : "names left over";
}

std::string ImageView::checkWideValues() const {
    const std::string_view wide = section(kWideValues);
    std::tuple<std::uint64_t, std::uint32_t> previous{0, 0};
    for (std::uint64_t at = 0; at < wide.size(); at += sizeof(WideValue)) {
        const auto value = load<WideValue>(wide.data() + at);
        const std::tuple<std::uint64_t, std::uint32_t> key{value.file, value.column};
        if (value.file >= header_.files || value.column >= kColumnCount || (at > 0 && !(previous < key)))
            return "wide values out of order";
        previous = key;
    }
    return {};
}

ImageView::Dir ImageView::dir(std::uint64_t index) const {
    const auto record = load<DirRecord>(section(kDirs).data() + index * sizeof(DirRecord));
    return {section(kDirPaths).substr(record.pathOffset, record.pathLength), record.firstFile, record.fileCount};
}

// A value marked wide but missing from the wide values reads as 0: only a
// file forged with valid checksums can hold one.
std::int64_t ImageView::column(Section which, Column wide, std::uint64_t file) const {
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
    values.readOnly = (section(kReadOnly)[file / 8] >> (file % 8)) & 1;
    return values;
}

} // namespace sifterly::index
