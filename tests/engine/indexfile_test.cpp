// An index file's bytes: what is written reads back exactly, values that do
// not fit a column included, and no damage to the bytes goes unnoticed.
#include "engine/index/checksum.h"
#include "engine/index/indexfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

using sifterly::index::FileValues;
using sifterly::index::ImageView;
using sifterly::index::ImageWriter;

struct Row {
    std::string dir;
    std::string name;
    FileValues values;
};

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();

const std::vector<Row> kRows = {
    {"", "top.txt", {5, 1700000000, 1700000001, 1600000000, false}},
    {"", "ro", {0, 0, 0, 0, true}},
    {"a/", "big.iso", {5'000'000'000, 4'294'967'295, 4'294'967'294, -1, false}},
    {"a/b/", std::string(255, 'n'), {kLargest, kLargest, kSmallest, kSmallest, true}},
    {"a/c/", "x", {4'294'967'294, 1, 2, 3, false}},
    {"d/", "\xff\x01 odd name", {7, 8, 9, 10, true}},
    {"d/", "second", {11, 12, 13, 14, false}},
};

std::string imageOf(const std::vector<Row>& rows) {
    ImageWriter writer("/drive/");
    for (const Row& row : rows)
        EXPECT_TRUE(writer.add(row.dir, row.name, row.values));
    return writer.image(1000, 1234);
}

std::vector<Row> readBack(const ImageView& view) {
    std::vector<Row> rows;
    ImageView::Names names = view.names();
    for (std::uint64_t d = 0; d < view.dirs(); ++d) {
        const ImageView::Dir dir = view.dir(d);
        for (std::uint64_t file = dir.firstFile; file < dir.firstFile + dir.fileCount; ++file)
            rows.push_back({std::string(dir.path), std::string(names.next()), view.values(file)});
    }
    return rows;
}

bool operator==(const FileValues& a, const FileValues& b) {
    return a.size == b.size && a.writeTime == b.writeTime && a.accessTime == b.accessTime &&
           a.birthTime == b.birthTime && a.readOnly == b.readOnly;
}
bool operator==(const Row& a, const Row& b) { return a.dir == b.dir && a.name == b.name && a.values == b.values; }

TEST(IndexFile, ReadsBackWhatWasWrittenInOrder) {
    const std::string image = imageOf(kRows);
    ImageView view;
    ASSERT_EQ(view.open(image), "");
    ASSERT_EQ(view.checkValues(), "");
    EXPECT_EQ(view.root(), "/drive/");
    EXPECT_EQ(view.owner(), 1000u);
    EXPECT_EQ(view.files(), kRows.size());
    EXPECT_EQ(view.dirs(), 5u);
    EXPECT_TRUE(readBack(view) == kRows);
}

TEST(IndexFile, EmptyDriveAndRefusedNames) {
    ImageWriter writer("/empty/");
    EXPECT_FALSE(writer.add("", "", {}));
    EXPECT_FALSE(writer.add("", std::string(256, 'x'), {}));
    const std::string image = writer.image(0, 0);
    ImageView view;
    ASSERT_EQ(view.open(image), "");
    EXPECT_EQ(view.files(), 0u);
    EXPECT_EQ(view.dirs(), 0u);
}

TEST(IndexFile, EveryFlippedByteAndEveryCutIsNoticed) {
    const std::string image = imageOf(kRows);
    for (std::size_t at = 0; at < image.size(); ++at) {
        std::string damaged = image;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        ImageView view;
        const std::string opened = view.open(damaged);
        EXPECT_TRUE(opened != "" || view.checkValues() != "") << "byte " << at;
    }
    for (std::size_t size = 0; size < image.size(); ++size) {
        ImageView view;
        EXPECT_NE(view.open(std::string_view(image).substr(0, size)), "") << "cut to " << size;
    }
    ImageView longer;
    EXPECT_EQ(longer.open(image + "x"), "is damaged (longer than it should be)");
}

TEST(IndexFile, ChecksumIsCrc32c) {
    // The check value of CRC-32C (RFC 3720), and a length past the 8-byte steps.
    EXPECT_EQ(sifterly::index::crc32c("123456789"), 0xE3069283u);
    EXPECT_EQ(sifterly::index::crc32c(""), 0u);
    std::string zeros(32, '\0');
    EXPECT_EQ(sifterly::index::crc32c(zeros), 0x8A9136AAu);
    // In parts: each quarter on its own, the last with the rest, at every
    // length around the 8-byte steps.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text.push_back(static_cast<char>('a' + i * 7 % 26));
    for (std::size_t size = 0; size <= text.size(); ++size) {
        const std::string_view bytes = std::string_view(text).substr(0, size);
        const std::size_t part = size / 4;
        const auto parts = sifterly::index::crc32cInParts(bytes);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(parts[i], sifterly::index::crc32c(bytes.substr(i * part, i < 3 ? part : size - 3 * part)))
                << size << " part " << i;
    }
}

} // namespace
