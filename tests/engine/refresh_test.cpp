// Refreshing an index from the directories that changed: after each burst
// of changes the refreshed index holds exactly what a whole walk finds
// (updateIndex then has nothing to write), and only the changed
// directories were read, with those on the way down to them when a
// directory came, went or moved.
#include "recorder.h"
#include "support/other_user.h"
#include "support/temp_tree.h"

#include "engine/engine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace {

using sifterly::DriveChanges;
using sifterly::IndexUpdate;

// Notes every directory read; refuses `refused` when it is set.
class NotingWatcher final : public sifterly::DirectoryWatcher {
public:
    bool entering(int, std::string_view path, std::string& why) override {
        if (path == refused) {
            why = "refused " + refused;
            return false;
        }
        entered.emplace(path);
        return true;
    }
    std::set<std::string> entered;
    std::string refused = "-";
};

struct Burst {
    std::string step;
    std::function<void(const TempTree&)> change;
    DriveChanges changes; // as a watch reports them
    std::set<std::string> entered; // the directories the refresh reads; empty: not checked
};

void grow(const TempTree& tree, const std::string& file) {
    std::ofstream(tree.path(file), std::ios::app) << std::string(70, 'g');
}

const std::vector<Burst>& bursts() {
    static const std::vector<Burst> all = {
        {"a file created deep down", [](const TempTree& t) { t.file("a/b/c/new.txt", 3); },
         {{"a/b/c/"}, {}}, {"", "a/", "a/b/", "a/b/c/"}},
        {"a file grown, one touched, one deleted", [](const TempTree& t) {
             grow(t, "a/f1.txt");
             t.touch("e/f5", 2019, 4, 5);
             std::filesystem::remove(t.path("a/b/c/new.txt"));
         },
         {{"a/", "e/", "a/b/c/"}, {}}, {"a/", "e/", "a/b/c/"}}, // files only: no way down is read
        {"two directories with files made side by side", [](const TempTree& t) {
             t.file("g/x/1.txt", 1);
             t.file("g/y/2.txt", 2);
             t.file("g/0.txt", 3);
         },
         {{""}, {"g/"}}, {"", "g/", "g/x/", "g/y/"}},
        {"their directory grown past a block", [](const TempTree& t) {
             for (int i = 0; i < 300; ++i)
                 t.file("g/grown-" + std::to_string(i) + ".txt", 1);
         },
         // read in place, or the whole way down where the file system lists a
         // grown directory in another order
         {{"g/"}, {}}, {}},
        {"a directory with files made in an empty one", [](const TempTree& t) { t.file("empty/made/m.txt", 1); },
         {{"empty/"}, {"empty/made/"}}, {"", "empty/", "empty/made/"}},
        {"a directory renamed across the tree", [](const TempTree& t) {
             std::filesystem::rename(t.path("a/b"), t.path("e/b2"));
         },
         {{"a/", "e/"}, {"a/b/", "e/b2/"}}, {"", "a/", "e/", "e/b2/", "e/b2/c/"}},
        {"a directory replaced by a file of its name", [](const TempTree& t) {
             std::filesystem::remove_all(t.path("e/b2"));
             t.file("e/b2", 9);
         },
         {{"e/"}, {"e/b2/"}}, {"", "e/"}},
        {"a directory made unreadable", [](const TempTree& t) { ::chmod(t.path("d/deep").c_str(), 0); },
         {{"d/"}, {"d/deep/"}}, {"", "d/"}}, // entered only if it can be opened
        {"and readable again", [](const TempTree& t) { ::chmod(t.path("d/deep").c_str(), 0755); },
         {{"d/"}, {"d/deep/"}}, {"", "d/", "d/deep/", "d/deep/er/"}},
        {"a hidden directory renamed visible", [](const TempTree& t) {
             std::filesystem::rename(t.path(".hid"), t.path("shown"));
         },
         {{""}, {"shown/"}}, {"", "shown/", "shown/inside/"}},
        {"files in the drive's own directory", [](const TempTree& t) {
             t.file("top2.txt", 4);
             std::filesystem::remove(t.path("top.txt"));
         },
         {{""}, {}}, {""}},
    };
    return all;
}

void makeTree(const TempTree& tree) {
    tree.file("top.txt", 1);
    tree.file("a/f1.txt", 10);
    tree.file("a/f2.c", 20);
    tree.file("a/b/f3", 30);
    tree.dir("a/b/c");
    tree.file("d/f4.txt", 40);
    tree.file("d/deep/er/f6.txt", 60);
    tree.file("e/f5", 50);
    tree.dir("empty");
    tree.file(".hid/inside/h.txt", 7);
}

class IndexRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        makeTree(tree);
        engine_test::setDriveMap("T=" + tree.root());
        ASSERT_EQ(::setenv("XDG_CACHE_HOME", cache.root().c_str(), 1), 0);
    }
    void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

    TempTree tree, cache;
};

// Run as another user, so that a directory of mode 0 keeps the walk out.
TEST_F(IndexRefresh, RefreshedIndexIsWhatAWholeWalkWrites) {
    handToOtherUser(tree.root());
    handToOtherUser(cache.root());
    const auto report = runAsOtherUser([&] {
        std::string failures;
        if (sifterly::updateIndex('T', true).outcome != IndexUpdate::Written)
            return std::string("no first index");
        const std::atomic<bool> never{false};
        for (const Burst& burst : bursts()) {
            burst.change(tree);
            NotingWatcher watcher;
            const IndexUpdate refreshed = sifterly::refreshIndex('T', burst.changes, watcher, never);
            if (refreshed.outcome != IndexUpdate::Written)
                failures += burst.step + ": not written: " + refreshed.error + "\n";
            if (!burst.entered.empty() && watcher.entered != burst.entered)
                failures += burst.step + ": read other directories than those changed or on the way\n";
            if (sifterly::updateIndex('T', true).outcome != IndexUpdate::Unchanged)
                failures += burst.step + ": differs from a whole walk\n";
        }
        return failures;
    });
    EXPECT_EQ(report, "");
}

// Its other names sit in directories that saw no change: a refresh cannot
// know where, and says so.
TEST_F(IndexRefresh, FileWithOtherNamesChangedIsReported) {
    std::filesystem::create_hard_link(tree.path("a/f1.txt"), tree.path("d/same-file.txt"));
    ASSERT_EQ(sifterly::updateIndex('T', true).outcome, IndexUpdate::Written);
    const std::atomic<bool> never{false};
    NotingWatcher watcher;
    const struct {
        std::string step;
        std::function<void()> change;
        bool stale;
    } cases[] = {
        {"touched through its other name", [&] { tree.touch("d/same-file.txt", 2001, 2, 3); }, true},
        {"only read", [&] { std::ifstream(tree.path("a/f1.txt")).get(); }, false},
        {"a third name made", [&] { std::filesystem::create_hard_link(tree.path("a/f1.txt"), tree.path("e/third")); }, false},
        {"grown", [&] { grow(tree, "a/f1.txt"); }, true},
    };
    for (const auto& c : cases) {
        c.change();
        const IndexUpdate refreshed = sifterly::refreshIndex('T', {{"a/", "d/", "e/"}, {}}, watcher, never);
        EXPECT_EQ(refreshed.otherNamesStale, c.stale) << c.step;
    }
}

// A watch names the entries that changed: only those, and files the
// index does not hold, are examined again; the rest keep their values.
// Where no entry made since is there, the directory is not listed again.
TEST_F(IndexRefresh, NamedEntriesAloneAreExaminedAgain) {
    ASSERT_EQ(sifterly::updateIndex('T', true).outcome, IndexUpdate::Written);
    const std::atomic<bool> never{false};
    using sifterly::EntryEvent;
    struct Named {
        std::string dir, name;
        EntryEvent event = EntryEvent::Made;
    };
    const struct {
        std::string step;
        std::function<void()> change;
        std::vector<Named> named;
        bool asTheWalk; // else the unnamed change is not in the index yet
        bool listed;    // a directory was listed again
    } cases[] = {
        {"created, grown and deleted, each named", [&] {
             tree.file("a/new.txt", 5);
             grow(tree, "a/f1.txt");
             std::filesystem::remove(tree.path("a/f2.c"));
         },
         {{"a/", "new.txt"}, {"a/", "f1.txt"}, {"a/", "f2.c"}}, true, true},
        {"created and deleted, named elsewhere", [&] {
             tree.file("a/late.txt", 6);
             std::filesystem::remove(tree.path("a/new.txt"));
         },
         {{"a/", "f1.txt"}}, true, true},
        {"grown unnamed beside a named one", [&] {
             grow(tree, "a/f1.txt");
             tree.touch("a/late.txt", 2011, 1, 1);
         },
         {{"a/", "late.txt"}}, false, true},
        {"grown, touched and deleted, none made", [&] {
             grow(tree, "a/f1.txt");
             tree.touch("a/late.txt", 2012, 1, 1);
             std::filesystem::remove(tree.path("a/new.txt"));
         },
         {{"a/", "f1.txt", EntryEvent::Changed},
          {"a/", "late.txt", EntryEvent::Changed},
          {"a/", "new.txt", EntryEvent::Changed}},
         true, false},
        {"made and gone again", [&] {
             tree.file("a/brief.txt", 1);
             std::filesystem::remove(tree.path("a/brief.txt"));
             grow(tree, "a/f1.txt");
         },
         {{"a/", "brief.txt"}, {"a/", "f1.txt", EntryEvent::Changed}}, true, false},
        {"deleted and made again under its name", [&] {
             std::filesystem::remove(tree.path("a/f1.txt"));
             tree.file("a/f1.txt", 11);
         },
         {{"a/", "f1.txt", EntryEvent::Changed}, {"a/", "f1.txt"}}, true, true},
        {"made as a directory", [&] { tree.dir("a/sub"); }, {{"a/", "sub"}}, true, true},
        {"made and gone where no files are", [&] {
             tree.file("empty/brief.txt", 1);
             std::filesystem::remove(tree.path("empty/brief.txt"));
         },
         {{"empty/", "brief.txt"}}, true, false},
        {"made and kept where no files were", [&] { tree.file("empty/kept.txt", 1); }, {{"empty/", "kept.txt"}}, true,
         true},
    };
    for (const auto& c : cases) {
        c.change();
        DriveChanges changes;
        for (const auto& [dir, name, event] : c.named)
            changes.noteEntry(dir, name, event);
        NotingWatcher watcher;
        EXPECT_NE(sifterly::refreshIndex('T', changes, watcher, never).outcome, IndexUpdate::Failed) << c.step;
        EXPECT_EQ(!watcher.entered.empty(), c.listed) << c.step;
        EXPECT_EQ(sifterly::updateIndex('T', true).outcome == IndexUpdate::Unchanged, c.asTheWalk) << c.step;
    }
}

// Past its bounds a directory's names give way to reading it whole.
TEST_F(IndexRefresh, ManyNamedEntriesReadTheDirectoryWhole) {
    const struct {
        std::string step;
        int directories, namesEach;
        std::size_t named; // directories still read by name
    } cases[] = {
        {"a few", 3, 10, 3},
        {"too many in one directory", 1, 65, 0},
        {"too many in all", 400, 50, 327},
    };
    for (const auto& c : cases) {
        DriveChanges changes;
        for (int dir = 0; dir < c.directories; ++dir)
            for (int name = 0; name < c.namesEach; ++name)
                changes.noteEntry("d" + std::to_string(dir) + "/", "n" + std::to_string(name));
        changes.noteEntry("d0/", "again");
        EXPECT_EQ(changes.listed.size(), static_cast<std::size_t>(c.directories)) << c.step;
        EXPECT_EQ(changes.names.size(), c.named) << c.step;
        std::size_t held = 0;
        for (const auto& [dir, names] : changes.names)
            held += names.size();
        EXPECT_EQ(changes.namesHeld, held) << c.step;
    }
}

TEST_F(IndexRefresh, NothingChangedRefusedOrUnsound) {
    ASSERT_EQ(sifterly::updateIndex('T', true).outcome, IndexUpdate::Written);
    const std::atomic<bool> never{false};
    NotingWatcher watcher;
    EXPECT_EQ(sifterly::refreshIndex('T', {{"a/"}, {}}, watcher, never).outcome, IndexUpdate::Unchanged);

    tree.file("a/b/late.txt", 2);
    watcher.refused = "a/b/";
    const IndexUpdate refused = sifterly::refreshIndex('T', {{"a/b/"}, {}}, watcher, never);
    EXPECT_EQ(refused.outcome, IndexUpdate::Failed);
    EXPECT_EQ(refused.error, "refused a/b/");
    EXPECT_EQ(sifterly::updateIndex('T', true).outcome, IndexUpdate::Written) << "the refused refresh wrote";

    // The index a refresh found sound is kept for the next, unless the
    // file in its place changed since.
    const std::string indexFile = sifterly::updateIndex('T', true).path;
    ASSERT_EQ(sifterly::refreshIndex('T', {{"a/"}, {}}, watcher, never).outcome, IndexUpdate::Unchanged);
    {
        std::fstream file(indexFile, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(indexFile) / 2));
        file.put('\x5a');
    }
    EXPECT_EQ(sifterly::refreshIndex('T', {{"a/"}, {}}, watcher, never).outcome, IndexUpdate::Failed);

    std::filesystem::resize_file(indexFile, std::filesystem::file_size(indexFile) - 8);
    const IndexUpdate unsound = sifterly::refreshIndex('T', {{"a/"}, {}}, watcher, never);
    EXPECT_EQ(unsound.outcome, IndexUpdate::Failed);
    EXPECT_NE(unsound.error.find("is truncated"), std::string::npos) << unsound.error;
}

// Changed files of directories the index holds go to its journal, and the
// index is left as it was; a journal grown past its share is written anew
// with each directory once, or, when that is still too long, folded into a
// new index, which leaves it behind. Throughout, the index with its
// journal holds what a whole walk finds.
TEST_F(IndexRefresh, ChangedFilesGoToTheJournalUntilItIsFoldedIn) {
    for (int dir = 0; dir < 4; ++dir)
        for (int file = 0; file < 200; ++file)
            tree.file("big" + std::to_string(dir) + "/file-" + std::to_string(file) + ".txt", 1);
    const IndexUpdate first = sifterly::updateIndex('T', true);
    ASSERT_EQ(first.outcome, IndexUpdate::Written);
    const std::string journalFile = first.path.substr(0, first.path.rfind('.')) + ".journal";
    const auto inodeOf = [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const ino_t index = inodeOf(first.path);
    const std::atomic<bool> never{false};
    NotingWatcher watcher;
    bool grew = false, rewritten = false, folded = false;
    std::uintmax_t journalSize = 0;
    // Ten changes in one directory, then in each of the four by turns.
    for (int step = 0; step < 40 && !folded; ++step) {
        const std::string dir = "big" + std::to_string(step < 10 ? 0 : step % 4) + "/";
        const std::string name = "file-" + std::to_string(step) + ".txt";
        grow(tree, dir + name);
        DriveChanges changes;
        changes.noteEntry(dir, name, sifterly::EntryEvent::Changed);
        ASSERT_EQ(sifterly::refreshIndex('T', changes, watcher, never).outcome, IndexUpdate::Written) << step;
        const std::uintmax_t size = std::filesystem::exists(journalFile) ? std::filesystem::file_size(journalFile) : 0;
        folded = inodeOf(first.path) != index;
        if (folded) {
            EXPECT_EQ(size, 0u) << step;
        }
        (size > journalSize ? grew : rewritten) = true;
        journalSize = size;
        ASSERT_EQ(sifterly::updateIndex('T', true).outcome, IndexUpdate::Unchanged) << step;
    }
    EXPECT_TRUE(watcher.entered.empty()) << "a directory was listed";
    EXPECT_TRUE(grew && rewritten && folded) << grew << rewritten << folded;
}

// A journal that cannot be written fails the refresh and leaves the index
// with its journal as they were, so that the same change taken in later
// holds what a walk finds. Run as another user, so that the store's mode
// keeps the refresh out.
TEST_F(IndexRefresh, JournalThatCannotBeWrittenLeavesAllAsItWas) {
    handToOtherUser(tree.root());
    handToOtherUser(cache.root());
    const auto report = runAsOtherUser([&] {
        const IndexUpdate first = sifterly::updateIndex('T', true);
        if (first.outcome != IndexUpdate::Written)
            return std::string("no first index");
        const std::string store = first.path.substr(0, first.path.rfind('/'));
        grow(tree, "a/f1.txt");
        DriveChanges changes;
        changes.noteEntry("a/", "f1.txt", sifterly::EntryEvent::Changed);
        NotingWatcher watcher;
        const std::atomic<bool> never{false};
        ::chmod(store.c_str(), 0500);
        const IndexUpdate refused = sifterly::refreshIndex('T', changes, watcher, never);
        ::chmod(store.c_str(), 0700);
        std::string failures;
        if (refused.outcome != IndexUpdate::Failed || refused.error.find(".journal") == std::string::npos)
            failures += "not refused: " + refused.error + "\n";
        if (sifterly::refreshIndex('T', changes, watcher, never).outcome != IndexUpdate::Written)
            failures += "not taken in later\n";
        if (sifterly::updateIndex('T', true).outcome != IndexUpdate::Unchanged)
            failures += "differs from a whole walk\n";
        return failures;
    });
    EXPECT_EQ(report, "");
}

} // namespace
