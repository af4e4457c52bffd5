// An index's journal: its records read back in order, a later one standing
// in for an earlier; a torn tail is dropped wherever it is cut, and cut off
// by the next record written; damage and another index's journal are told
// apart; and a writer compares a walk with the index and its journal.
#include "support/other_user.h"
#include "support/temp_tree.h"

#include "engine/index/checksum.h"
#include "engine/index/journal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using sifterly::index::ImageView;
using sifterly::index::ImageWriter;
using sifterly::index::Journal;
using sifterly::index::JournalHeader;
using sifterly::index::Overlay;
using sifterly::index::Row;

// Pairs a row with the directory it lies in, since a Row holds a name and values but no path.
struct DirRow {
    std::string dir;
    Row row;
};

// Directories 0 "", 1 "a/", 2 "a/b/", 3 "d/".
const std::vector<DirRow> kRows = {
    {"", {"top.txt", {5, 1700000000, 1700000001, 1600000000, false}}},
    {"a/", {"one", {1, 2, 3, 4, false}}},
    {"a/", {"two", {5'000'000'000, -1, 7, 8, true}}},
    {"a/b/", {"deep", {9, 10, 11, 12, false}}},
    {"d/", {"last", {13, 14, 15, 16, true}}},
};

// Gives the plain image that other writers are measured against. It uses EXPECT because ASSERT
// cannot stand in a function that returns a value.
std::string imageOf(const std::vector<DirRow>& rows) {
    ImageWriter writer("/drive/");
    for (const DirRow& row : rows)
        EXPECT_TRUE(writer.add(row.dir, row.row.name, row.row.values));
    return writer.image(static_cast<std::uint32_t>(::geteuid()), 1234);
}

class JournalTest : public ::testing::Test {
protected:
    // A failure here keeps the test body from running, so each test may count on an open view.
    void SetUp() override { ASSERT_EQ(view.open(image), ""); }

    std::string read() const {
        std::ifstream in(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string path() const { return store.root() + "/" + sifterly::index::journalFileName("/drive/"); }

    const std::string image = imageOf(kRows);
    ImageView view;
    TempTree store;
    // An overlay maps a directory's number to the full list of its rows, not to changes in it.
    // Here directory 1 ("a/") holds "one" and "three", so the index's "two" is gone, and the empty
    // list for directory 3 ("d/") says that "last" is gone too.
    const Overlay first = {{1, {{"one", {1, 2, 3, 5, false}}, {"three", {6, 6, 6, 6, false}}}}, {3, {}}};
    const Overlay second = {{1, {{"renamed", {1, 1, 1, 1, true}}}}, {2, {{"deep", {99, 10, 11, 12, false}}}}};
    // What remains when second follows first: directory 1 is taken whole from second, so neither
    // "one" nor "three" survives, 2 comes from second, and 3 stays empty from first.
    const Overlay both = {{1, second.at(1)}, {2, second.at(2)}, {3, {}}};
};

TEST_F(JournalTest, LaterRecordsStandInForEarlierOnes) {
    const std::string header = sifterly::index::journalHeader(view);
    const std::string bytes = header + sifterly::index::journalRecord(first) + sifterly::index::journalRecord(second);
    const Journal journal = sifterly::index::parseJournal(bytes, view);
    EXPECT_EQ(journal.problem, "");
    EXPECT_EQ(journal.overlay, both);
    EXPECT_EQ(journal.soundEnd, bytes.size());
    // The index's 5 rows lose two in "a/", one in "a/b/" and one in "d/", then gain "renamed" and
    // the new "deep". With "top.txt", which no record touches, that makes 3.
    EXPECT_EQ(sifterly::index::filesWith(view, journal.overlay), 3u); // 5 - 2 - 1 - 1 + 1 + 1 + 0

    // No bytes at all means no journal yet, which is no problem, while a header cut short is
    // damage.
    const Journal none = sifterly::index::parseJournal("", view);
    EXPECT_EQ(none.problem, "");
    EXPECT_TRUE(none.overlay.empty());
    EXPECT_EQ(none.soundEnd, 0u);
}

// A crash while a record is written, or a reader while it is, leaves any
// part of it, or zeros where the file grew before its bytes landed.
TEST_F(JournalTest, TornTailIsDroppedWhereverItIsCut) {
    const std::string sound = sifterly::index::journalHeader(view) + sifterly::index::journalRecord(first);
    const std::string last = sifterly::index::journalRecord(second);
    std::vector<std::pair<std::string, std::string>> tails;
    // Starts at 0, where nothing of the record was written, and stops one byte short of the whole,
    // which would be a sound record.
    for (std::size_t cut = 0; cut < last.size(); ++cut)
        tails.emplace_back("cut to " + std::to_string(cut), last.substr(0, cut));
    for (std::size_t at = 0; at < last.size(); ++at) {
        std::string flipped = last;
        // Exclusive or with 0x04 changes any byte, 0 to 4 or 4 to 0, so every flipped tail differs
        // from the sound record in exactly one bit.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x04);
        tails.emplace_back("byte " + std::to_string(at) + " flipped", flipped);
    }
    tails.emplace_back("zeros", std::string(last.size(), '\0'));
    for (const auto& [what, tail] : tails) {
        const Journal journal = sifterly::index::parseJournal(sound + tail, view);
        EXPECT_EQ(journal.problem, "") << what;
        // The torn record must be dropped whole: if any of second were applied, directory 1 or 2
        // would differ from first. The sound end stays where first ends, which is where the next
        // record belongs.
        EXPECT_EQ(journal.overlay, first) << what;
        EXPECT_EQ(journal.soundEnd, sound.size()) << what;
    }
}

TEST_F(JournalTest, NextRecordCutsATornTailOff) {
    const std::string& directory = store.root();
    // An empty Journal stands for a file not yet begun. Only the record is passed, so the header
    // that the later read needs must come from appendJournal.
    ASSERT_EQ(sifterly::index::appendJournal(directory, view, Journal{}, sifterly::index::journalRecord(first)), 0);
    // The unnamed stream is closed at the end of this statement, so the 20 bytes are in the file
    // before it is read again.
    std::ofstream(path(), std::ios::app | std::ios::binary) << sifterly::index::journalRecord(second).substr(0, 20);
    const Journal torn = sifterly::index::readJournal(directory, view);
    ASSERT_EQ(torn.overlay, first);
    // The torn journal is passed because its soundEnd tells where the good bytes stop. Written
    // after the 20 stray bytes instead, the record would lie behind a torn one and be dropped with
    // it.
    ASSERT_EQ(sifterly::index::appendJournal(directory, view, torn, sifterly::index::journalRecord(second)), 0);
    const Journal whole = sifterly::index::readJournal(directory, view);
    EXPECT_EQ(whole.overlay, both);
    // The sound part reaches the end of the file, so nothing of the torn tail is left behind or
    // after the new record.
    EXPECT_EQ(whole.soundEnd, read().size());

    ASSERT_EQ(sifterly::index::removeJournal(directory, "/drive/"), 0);
    EXPECT_TRUE(sifterly::index::readJournal(directory, view).overlay.empty());
    EXPECT_EQ(sifterly::index::removeJournal(directory, "/drive/"), 0) << "none is no error";
}

// Damage is told (the index cannot answer without what it held); a
// journal left of an index since replaced adds nothing to the new one.
TEST_F(JournalTest, DamageAndOtherIndexesAreToldApart) {
    const std::string header = sifterly::index::journalHeader(view);
    // Changes one 32-bit field and then computes the checksum anew over the bytes before it.
    // Without that, every case would fail on the checksum and the field itself would go untested.
    const auto withField = [&](std::size_t offset, std::uint32_t value) {
        std::string changed = header;
        std::memcpy(changed.data() + offset, &value, sizeof value);
        const std::uint32_t checksum =
            sifterly::index::crc32c(std::string_view(changed).substr(0, offsetof(JournalHeader, headerChecksum)));
        std::memcpy(changed.data() + offsetof(JournalHeader, headerChecksum), &checksum, sizeof checksum);
        return changed;
    };
    std::string flipped = header;
    // Here the checksum is left as it was, so it no longer fits the header.
    flipped[20] ^= 1;
    // The record is built by journalRecord and so is well formed; only what it says can be
    // refused. Directory 4, for instance, is one past the last number, 3.
    const auto nonsense = [&](const Overlay& overlay) { return header + sifterly::index::journalRecord(overlay); };
    const std::string damaged = "is damaged (not a sound journal header)";
    const std::string senseless = "is damaged (a record makes no sense)";
    const struct {
        std::string what, bytes, problem;
    } cases[] = {
        {"a header cut short", header.substr(0, 30), damaged},
        {"a header with a flipped bit", flipped, damaged},
        {"another version", withField(offsetof(JournalHeader, version), 99), damaged},
        {"another user's", withField(offsetof(JournalHeader, owner), ::geteuid() + 1), "belongs to another user"},
        {"another index's", withField(offsetof(JournalHeader, indexIdentity), view.identity() + 1) +
                                sifterly::index::journalRecord(first), ""},
        {"a directory the index lacks", nonsense({{4, {}}}), senseless},
        {"a name with a slash", nonsense({{1, {{"a/b", {}}}}}), senseless},
        {"an empty name", nonsense({{1, {{"", {}}}}}), senseless},
    };
    for (const auto& c : cases) {
        const Journal journal = sifterly::index::parseJournal(c.bytes, view);
        EXPECT_EQ(journal.problem, c.problem) << c.what;
        // For another index's journal the problem is empty, as for a good one, so only the empty
        // overlay shows that its sound record was left out.
        EXPECT_TRUE(journal.overlay.empty()) << c.what;
    }
}

// A journal that another user put in the store is not read, whatever it
// holds.
TEST_F(JournalTest, AnotherUsersJournalIsNotRead) {
    // Only a privileged process may give a file away, so chown would fail for an ordinary user.
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to hand a file to another user";
    ASSERT_EQ(sifterly::index::appendJournal(store.root(), view, Journal{}, sifterly::index::journalRecord(first)), 0);
    // The header still names the present user as owner, so it is the owner of the file itself that
    // must be noticed.
    ASSERT_EQ(::chown(path().c_str(), kOtherUser, kOtherUser), 0);
    const Journal journal = sifterly::index::readJournal(store.root(), view);
    EXPECT_EQ(journal.problem, "the journal " + path() + " belongs to another user");
    EXPECT_TRUE(journal.overlay.empty());
}

// A walk that finds what the index and its journal hold repeats them;
// whatever it finds, the writer writes the image a writer without them
// would.
TEST_F(JournalTest, WriterComparesWithTheIndexAndItsJournal) {
    // The rows a walk would find if the drive matched the index with both laid over it, in the
    // order the writer is given them: "top.txt", "renamed", "deep", and nothing from "d/".
    std::vector<DirRow> journaled = {kRows[0]};
    for (const Row& row : both.at(1))
        journaled.push_back({"a/", row});
    journaled.push_back({"a/b/", both.at(2)[0]});
    std::vector<DirRow> renamedBack = journaled;
    // The index does hold "one" in "a/", but the journal has replaced that directory's rows, so
    // the name must not count as a repeat.
    renamedBack[1].row.name = "one";
    const struct {
        std::string what;
        std::vector<DirRow> rows;
        bool repeats;
    } cases[] = {
        {"the index with its journal", journaled, true},
        {"the index alone", kRows, false},
        {"a journaled row changed", renamedBack, false},
        {"a row past the journaled ones", [&] {
             // Works on a copy, so the first case keeps its rows. All rows but the last agree, so
             // the extra one alone must end the repeat.
             auto rows = journaled;
             rows.push_back({"e/", {"new", {}}});
             return rows;
         }(), false},
    };
    for (const auto& c : cases) {
        // The writer is given pointers to the fixture's view and overlay, which outlive it.
        ImageWriter writer("/drive/", &view, &both);
        for (const DirRow& row : c.rows)
            ASSERT_TRUE(writer.add(row.dir, row.row.name, row.row.values)) << c.what;
        // Asked only after the last row, since a walk may agree at first and differ later: kRows
        // shares "top.txt" and then departs at "a/".
        EXPECT_EQ(writer.repeatsOlder(), c.repeats) << c.what;
        EXPECT_EQ(writer.files(), c.rows.size()) << c.what;
        writer.keepOlderRows();
        // Compared inside EXPECT_TRUE, so a failure does not print two binary images.
        EXPECT_TRUE(writer.image(static_cast<std::uint32_t>(::geteuid()), 1234) == imageOf(c.rows)) << c.what;
    }
}

} // namespace
