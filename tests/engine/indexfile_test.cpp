// An index file's bytes: what is written reads back exactly, values that do
// not fit a column included, and no damage to the bytes goes unnoticed.
#include "engine/index/checksum.h"
#include "engine/index/indexfile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>

namespace {

using sifterly::index::FileValues;
using sifterly::index::Header;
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

// A writer given an older index keeps nothing while the rows repeat it,
// and whatever the rows, writes the very image a writer without it would.
TEST(IndexFile, WriterComparesWithAnOlderIndexAndCopiesItWhenTheRowsDiffer) {
    const std::string olderImage = imageOf(kRows);
    ImageView older;
    ASSERT_EQ(older.open(olderImage), "");
    const auto changed = [](std::size_t at, auto change) {
        std::vector<Row> rows = kRows;
        change(rows, at);
        return rows;
    };
    // (what, the rows of the refresh, whether they repeat the older ones)
    const std::vector<std::tuple<std::string, std::vector<Row>, bool>> cases = {
        {"the same rows", kRows, true},
        {"the first row's size", changed(0, [](auto& rows, auto at) { ++rows[at].values.size; }), false},
        {"a middle row's read-only bit", changed(3, [](auto& rows, auto at) { rows[at].values.readOnly ^= 1; }), false},
        {"a wide value", changed(2, [](auto& rows, auto at) { --rows[at].values.size; }), false},
        {"a name", changed(4, [](auto& rows, auto at) { rows[at].name = "y"; }), false},
        {"a directory", changed(6, [](auto& rows, auto at) { rows[at].dir = "e/"; }), false},
        {"the last row gone", changed(6, [](auto& rows, auto) { rows.pop_back(); }), false},
        {"a row added", changed(0, [](auto& rows, auto) { rows.push_back({"f/", "new", {1, 2, 3, 4, false}}); }),
         false},
        {"no rows", {}, false},
    };
    for (const auto& [what, rows, repeats] : cases) {
        ImageWriter writer("/drive/", &older);
        for (const Row& row : rows)
            ASSERT_TRUE(writer.add(row.dir, row.name, row.values)) << what;
        EXPECT_EQ(writer.repeatsOlder(), repeats) << what;
        EXPECT_EQ(writer.files(), rows.size()) << what;
        writer.keepOlderRows();
        EXPECT_FALSE(writer.repeatsOlder()) << what;
        EXPECT_TRUE(writer.image(1000, 1234) == imageOf(rows)) << what;
    }
}

// Values are checked a block at a time: damage to one block is found when
// a file of it is read, and leaves the other blocks readable.
// A run of directories copied in one go makes the bytes that adding its
// rows one by one makes, wherever the run starts: read-only bits that fall
// on other bit places, wide values at other files, a directory continued.
TEST(IndexFile, DirectoriesCopiedInOneGoAreTheirRowsAdded) {
    const std::string older = imageOf(kRows);
    ImageView view;
    ASSERT_EQ(view.open(older), "");
    ASSERT_EQ(view.checkValues(), "");
    const struct {
        std::string leadDir;
        int leadRows;
        std::uint64_t firstDir, endDir;
    } cases[] = {
        {"z/", 0, 0, 5}, {"z/", 1, 0, 5}, {"z/", 3, 2, 4}, {"z/", 8, 1, 3}, {"z/", 9, 4, 5}, {"", 5, 0, 2},
    };
    for (const auto& c : cases) {
        std::vector<Row> rows;
        for (int i = 0; i < c.leadRows; ++i)
            rows.push_back({c.leadDir, "lead" + std::to_string(i), {i, i, i, i, i % 3 == 0}});
        ImageWriter writer("/drive/");
        for (const Row& row : rows)
            writer.add(row.dir, row.name, row.values);
        std::uint64_t nameAt = 0;
        for (std::uint64_t file = 0; file < view.dir(c.firstDir).firstFile; ++file)
            nameAt += static_cast<unsigned char>(view.section(sifterly::index::kNameLengths)[file]);
        writer.copyDirs(view, c.firstDir, c.endDir, nameAt);
        const std::string first(view.dir(c.firstDir).path), last(view.dir(c.endDir - 1).path);
        for (const Row& row : readBack(view))
            if (row.dir >= first && row.dir <= last)
                rows.push_back(row);
        EXPECT_EQ(writer.image(1000, 1234), imageOf(rows)) << c.leadRows << " rows, then " << c.firstDir;
    }
}

// A refresh writes an index from its own rows and runs of an older one's,
// and works the checksums out from those pieces: blocks of values that
// straddle them must check as a reader checks them.
TEST(IndexFile, ChecksumsWorkedOutFromPiecesHold) {
    std::vector<Row> olderRows;
    for (int i = 0; i < 700; ++i)
        olderRows.push_back(
            {"d" + std::to_string(i / 250) + "/", "old" + std::to_string(i), {i, i + 1, i + 2, i + 3, i % 5 == 0}});
    const std::string older = imageOf(olderRows);
    ImageView view;
    ASSERT_EQ(view.open(older), "");
    for (const int lead : {0, 100, 300}) {
        std::vector<Row> rows;
        for (int i = 0; i < lead; ++i)
            rows.push_back({"a/", "lead" + std::to_string(i), {5'000'000'000 * (i % 2), i, i, i, false}});
        ImageWriter writer("/drive/");
        for (const Row& row : rows)
            writer.add(row.dir, row.name, row.values);
        writer.copyDirs(view, 0, view.dirs(), 0);
        rows.insert(rows.end(), olderRows.begin(), olderRows.end());
        rows.push_back({"z/", "last", {1, 2, 3, 4, true}});
        writer.add(rows.back().dir, rows.back().name, rows.back().values);

        const std::string image = writer.image(1000, 1234);
        ImageView sealed;
        ASSERT_EQ(sealed.open(image), "") << lead << " rows first";
        EXPECT_EQ(sealed.checkValues(), "") << lead << " rows first";
        EXPECT_EQ(image, imageOf(rows)) << lead << " rows first";
    }
}

TEST(IndexFile, ValuesAreCheckedBlockByBlock) {
    using namespace sifterly::index;
    constexpr std::uint64_t kFiles = 2 * kValueBlockFiles + 100; // the last block short
    std::vector<Row> rows;
    for (std::uint64_t i = 0; i < kFiles; ++i)
        rows.push_back({i < 300 ? "" : "d/", "f" + std::to_string(i), {std::int64_t(i), 1, 2, 3, i % 3 == 0}});
    const std::string image = imageOf(rows);
    // (section, byte within it, the block the damage lies in)
    const std::vector<std::tuple<Section, std::uint64_t, std::uint64_t>> damages = {
        {kSizes, 4 * 300, 1},       {kWriteTimes, 4 * (kFiles - 1) + 3, 2}, {kAccessTimes, 0, 0},
        {kBirthTimes, 4 * 511, 1},  {kReadOnly, 64, 2},                     {kReadOnly, 31, 0},
        {kValueChecksums, 5, 1},
    };
    for (const auto& [section, at, block] : damages) {
        ImageView pristine;
        ASSERT_EQ(pristine.open(image), "");
        std::string damaged = image;
        damaged[std::size_t(pristine.section(section).data() - image.data() + at)] ^= 0x40;
        ImageView view;
        ASSERT_EQ(view.open(damaged), "") << "names and shape are untouched";
        for (std::uint64_t b = 0; b < 3; ++b) {
            const std::uint64_t file = b * kValueBlockFiles + 7;
            const std::string what = "section " + std::to_string(section) + " byte " + std::to_string(at) +
                                     ", block " + std::to_string(b);
            EXPECT_EQ(view.checkValuesOf(file), b == block ? "is damaged (checksum mismatch)" : "") << what;
            EXPECT_EQ(view.valuesChecked(file), b != block) << what;
            if (b != block) {
                EXPECT_EQ(view.values(file).size, std::int64_t(file)) << what;
            }
        }
        EXPECT_EQ(view.checkValues(), "is damaged (checksum mismatch)");
    }
}

// A file of another version or byte order is refused as such, sound
// checksums or not, so that the search walks and the update rebuilds it.
TEST(IndexFile, OtherVersionsAndByteOrdersAreForeign) {
    const std::vector<std::function<void(Header&)>> changes = {
        [](Header& header) { ++header.version; },
        [](Header& header) { header.version = 1; },
        [](Header& header) { header.byteOrder = __builtin_bswap32(header.byteOrder); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        std::string image = imageOf(kRows);
        Header header;
        std::memcpy(&header, image.data(), sizeof header);
        changes[i](header);
        std::memcpy(image.data(), &header, sizeof header);
        sifterly::index::sealImage(image);
        ImageView view;
        EXPECT_EQ(view.open(image), "was written by another version or machine") << "change " << i;
    }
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
    // Four runs of their own lengths side by side, each continuing its own
    // CRC: as one after the other.
    const std::string_view all = text;
    for (std::size_t size = 0; size <= 40; ++size) {
        const std::array<std::string_view, 4> runs = {all.substr(0, size), all.substr(1, 40 - size),
                                                      all.substr(2, size / 2), all.substr(3, 17)};
        const std::array<std::uint32_t, 4> previous = {0, 1, 0xE3069283u, 0xFFFFFFFFu};
        const auto crcs = sifterly::index::crc32cOfFour(runs, previous);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(crcs[i], sifterly::index::crc32c(runs[i], previous[i])) << size << " run " << i;
        }
    }
    EXPECT_EQ(sifterly::index::crc32c("56789", sifterly::index::crc32c("1234")), 0xE3069283u);
}

} // namespace
