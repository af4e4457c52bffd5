// A drive the running service marks changed in the files of some
// directories alone: a search answers it from the index and those
// directories as they are now, as a walk would; where that cannot be
// right (a directory the index holds no files of, a file with other
// names, the service gone) it walks.
#include "recorder.h"
#include "support/temp_tree.h"

#include "engine/engine.h"
#include "engine/index/mark.h"
#include "engine/index/store.h"
#include "platform/ownerlock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

namespace {

using sifterly::IndexMark;
using sifterly::IndexUpdate;

int walksInstead = 0;
void noteWalk(char, const std::string&, sifterly::WalkReason) { ++walksInstead; }

class ChangedInTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.file("top.txt", 1);
        tree.file("a/f1.txt", 10);
        tree.file("a/f2.c", 20);
        tree.file("a/b/f3", 30);
        tree.file("d/f4.txt", 40);
        tree.dir("empty");
        engine_test::setDriveMap("T=" + tree.root());
        ASSERT_EQ(::setenv("XDG_CACHE_HOME", cache.root().c_str(), 1), 0);
        sifterly::searchIndex.walkingInstead = noteWalk;
    }
    void TearDown() override {
        sifterly::searchIndex = {};
        ::unsetenv("XDG_CACHE_HOME");
    }

    // The paths and sizes found, from the index or by a walk.
    std::vector<std::pair<std::string, std::int64_t>> search(bool fromIndex) {
        sifterly::searchIndex.use = fromIndex;
        engine_test::recorder().reset();
        std::vector<std::pair<std::string, std::int64_t>> found;
        for (const engine_test::Report& report : engine_test::runSearch("*", "T"))
            found.emplace_back(report.path, report.size);
        return found;
    }

    TempTree tree, cache;
};

TEST_F(ChangedInTest, DirectoriesNamedAreReadAsTheyAreNow) {
    ASSERT_EQ(sifterly::updateIndex('T', true).outcome, IndexUpdate::Written);
    std::optional<sifterly::platform::OwnerLock> service(std::in_place);
    ASSERT_EQ(service->claim(sifterly::indexServiceLockPath(), false), 0);
    const struct {
        std::string step;
        std::function<void()> change;
        std::set<std::string> changedIn;
        bool fromIndex;
    } cases[] = {
        {"grown, made and deleted in one directory", [&] {
             std::ofstream(tree.path("a/f1.txt"), std::ios::app) << "more";
             tree.file("a/new.txt", 5);
             std::filesystem::remove(tree.path("a/f2.c"));
         },
         {"a/"}, true},
        {"and in the drive's own directory", [&] { tree.file("top2.txt", 4); }, {"", "a/"}, true},
        {"made where the index holds no files", [&] { tree.file("empty/x.txt", 1); }, {"", "a/", "empty/"}, false},
        {"a second name made for a file", [&] {
             std::filesystem::remove(tree.path("empty/x.txt"));
             std::filesystem::create_hard_link(tree.path("d/f4.txt"), tree.path("a/f4-too.txt"));
         },
         {"", "a/", "empty/"}, false},
        {"the service gone", [&] {
             std::filesystem::remove(tree.path("a/f4-too.txt"));
             service.reset();
         },
         {"", "a/", "empty/"}, false},
    };
    for (const auto& c : cases) {
        c.change();
        ASSERT_EQ(sifterly::markIndex(tree.root() + "/", IndexMark::Changed, {}, c.changedIn), 0) << c.step;
        walksInstead = 0;
        const auto walked = search(false);
        EXPECT_EQ(search(true), walked) << c.step;
        EXPECT_EQ(walksInstead, c.fromIndex ? 0 : 1) << c.step;
    }
}

// A mark names any directory, whatever bytes its path holds; a mark cut
// anywhere reads as one to walk, never as naming fewer directories.
TEST_F(ChangedInTest, MarkNamesAnyDirectoryAndACutOneIsWalked) {
    const std::string root = tree.root() + "/";
    const std::set<std::string> dirs = {"a/", "odd\nname 3:x/", ""};
    ASSERT_EQ(sifterly::updateIndex('T', true).outcome, IndexUpdate::Written);
    ASSERT_EQ(sifterly::markIndex(root, IndexMark::Changed, "", dirs), 0);
    const std::string directory = sifterly::index::storeDirectory();
    const auto read = sifterly::index::readMark(directory, root);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->mark, IndexMark::Changed);
    EXPECT_EQ(std::set<std::string>(read->changedIn.begin(), read->changedIn.end()), dirs);

    const std::string path = directory + "/" + sifterly::index::markFileName(root);
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text.substr(0, cut);
        const auto damaged = sifterly::index::readMark(directory, root);
        ASSERT_TRUE(damaged.has_value()) << cut;
        EXPECT_EQ(damaged->mark, IndexMark::Rescanning) << "cut to " << cut;
    }
}

} // namespace
