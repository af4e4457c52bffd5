// cmdtavel -i against the walk: after scripted changes to a tree and an
// --update-index, the index must give the walk's bytes, errors and exit
// status; a missing, damaged or foreign index is walked instead; and no
// user ever reads a name through an index that the walk would not show.
#include "console/console_test.h"
#include "support/cache_files.h"
#include "support/other_user.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

struct Search {
    std::vector<std::string> masks;
    std::string query;
};

// Every kind of query the index must answer as the walk does: names only,
// sizes and dates, several templates, access times (inspected again), and
// a query error at the first file whose name matches.
const std::vector<Search> kSearches = {
    {{"*"}, "1"},
    {{"*.txt", "*"}, "SIZE > 3"},
    {{"f*"}, "WDATE >= 01.01.2020 AND SIZE < 100"},
    {{"*.TXT"}, "ADATE > 0 OR ATIME > 0"},
    {{"*.c"}, "SIZE >"},
    {{"f1*", "nomatch"}, "CDATE > 0"},
};

class IndexTest : public ConsoleTest {
protected:
    void SetUp() override {
        if (runningAsRoot()) {
            ASSERT_EQ(::chown(cache.root().c_str(), kOtherUser, kOtherUser), 0);
        }
    }

    // Runs as the other user when the tests run as root, so that a
    // directory of mode 0 keeps the program out.
    RunResult cmdtavel(std::vector<std::string> args, const std::string& input, const std::string& cacheHome) const {
        RunOptions options;
        options.args = std::move(args);
        options.env["SIFTERLY_DRIVES"] = driveT();
        options.env["XDG_CACHE_HOME"] = cacheHome;
        options.input = input;
        options.unprivileged = runningAsRoot();
        return runProgram(options);
    }
    RunResult cmdtavel(std::vector<std::string> args, const std::string& input = "1\n") const {
        return cmdtavel(std::move(args), input, cache.root());
    }

    void updateIndex() const {
        const RunResult update = cmdtavel({"--update-index", "T"}, "");
        ASSERT_TRUE(update.exited && update.exitCode == 0) << describeEnd(update) << update.err;
        ASSERT_EQ(update.err, "");
    }

    void expectSameAsWalk(const std::string& step) const {
        for (const Search& search : kSearches) {
            std::vector<std::string> walkArgs = search.masks;
            walkArgs.insert(walkArgs.begin(), "T");
            std::vector<std::string> indexArgs = walkArgs;
            indexArgs.insert(indexArgs.begin(), "-i");
            const RunResult walk = cmdtavel(walkArgs, search.query + "\n");
            const RunResult indexed = cmdtavel(indexArgs, search.query + "\n");
            const std::string what = step + ", masks " + search.masks[0] + "..., query '" + search.query + "'";
            EXPECT_EQ(indexed.out, walk.out) << what;
            EXPECT_EQ(indexed.err, walk.err) << what;
            EXPECT_EQ(indexed.exitCode, walk.exitCode) << what << describeEnd(indexed);
        }
    }

    std::string indexFile() const {
        const std::string file = cacheFileIn(cache.path("sifterly"), ".index");
        if (file.empty())
            ADD_FAILURE() << "no index file";
        return file;
    }

    void writeFile(const std::string& relative, const std::string& bytes) const {
        std::ofstream(tree.path(relative), std::ios::binary | std::ios::app) << bytes;
    }

    TempTree cache;
};

TEST_F(IndexTest, AnswersAsTheWalkAfterEveryBurstOfChanges) {
    tree.file("f1.txt", 5);
    tree.file("f2.TXT", 0);
    tree.file("a/f3.c", 40);
    tree.file("a/b/f4.txt", 2);
    tree.file("a/b/deep/f5.txt", 7);
    tree.file(".hidden/f6.txt", 9);
    tree.file("a/.f7.txt", 9);
    tree.file("c/g1.txt", 12);
    tree.symlink("a", "link");
    tree.touch("a/f3.c", 2019, 5, 1);
    handToOtherUser(tree.root());

    const std::vector<std::pair<std::string, std::function<void()>>> bursts = {
        {"as made", [] {}},
        {"after creating files and directories",
         [&] {
             tree.file("a/new.txt", 3);
             tree.file("d/e/f8.txt", 30);
             tree.file("d/f9", 1);
         }},
        {"after deleting", [&] {
             std::filesystem::remove(tree.path("f2.TXT"));
             std::filesystem::remove_all(tree.path("c"));
         }},
        {"after renaming", [&] {
             std::filesystem::rename(tree.path("f1.txt"), tree.path("a/b/f1moved.txt"));
             std::filesystem::rename(tree.path("d"), tree.path("a/d2"));
         }},
        {"after growing and touching", [&] {
             writeFile("a/b/f4.txt", std::string(100, 'x'));
             tree.touch("a/b/deep/f5.txt", 2021, 2, 3);
             tree.touch("a/new.txt", 2018, 7, 8);
         }},
        {"with a directory of mode 0", [&] { ASSERT_EQ(::chmod(tree.path("a/b").c_str(), 0), 0); }},
        {"with that directory readable again", [&] { ASSERT_EQ(::chmod(tree.path("a/b").c_str(), 0755), 0); }},
    };
    for (const auto& [step, change] : bursts) {
        change();
        handToOtherUser(tree.root());
        if (runningAsRoot() && step == "with a directory of mode 0") {
            ASSERT_EQ(::chown(tree.path("a/b").c_str(), kOtherUser, kOtherUser), 0);
        }
        updateIndex();
        expectSameAsWalk(step);
    }
}

// A drive whose file system keeps no creation times fails at the first
// file whose name matches, from the index as in the walk, after the files
// of the drives before it.
TEST_F(IndexTest, FatDriveFailsAtTheSameFile) {
    tree.file("first.txt", 1);
    tree.file("sub/second.txt", 1);
    handToOtherUser(tree.root());
    TempTree other;
    other.file("before.txt", 1);
    handToOtherUser(other.root());
    RunOptions options;
    options.env = {{"SIFTERLY_DRIVES", "F:vfat=" + tree.root() + ";O=" + other.root()},
                   {"XDG_CACHE_HOME", cache.root()}};
    options.unprivileged = runningAsRoot();
    options.args = {"--update-index", "FO"};
    ASSERT_EQ(runProgram(options).exitCode, 0);

    options.input = "CDATE > 0\n";
    options.args = {"OF", "*.txt"};
    const RunResult walk = runProgram(options);
    options.args = {"-i", "OF", "*.txt"};
    const RunResult indexed = runProgram(options);

    EXPECT_EQ(walk.out, other.path("before.txt") + "\n");
    EXPECT_EQ(indexed.out, walk.out);
    EXPECT_EQ(indexed.err, walk.err);
    EXPECT_NE(walk.err.find("FAT does not support this function"), std::string::npos) << walk.err;
    EXPECT_EQ(indexed.exitCode, 1);
}

TEST_F(IndexTest, AccessTimesAreReadAfresh) {
    tree.file("seen.txt", 1);
    tree.touch("seen.txt", 2020, 1, 1);
    handToOtherUser(tree.root());
    updateIndex();
    tree.touch("seen.txt", 2024, 6, 1); // as a read would move it, without a refresh

    const RunResult indexed = cmdtavel({"-i", "T", "*"}, "ADATE >= 06.01.24\n");

    expectCleanSearch(indexed);
    EXPECT_EQ(indexed.out, tree.path("seen.txt") + "\n");
}

TEST_F(IndexTest, DriveWithoutAUsableIndexIsWalkedWithANote) {
    tree.file("one.txt", 1);
    handToOtherUser(tree.root());
    const std::string walked = tree.path("one.txt") + "\n";
    const std::string note = ": T: ";

    RunResult none = cmdtavel({"-i", "T", "*"});
    EXPECT_EQ(none.out, walked);
    EXPECT_NE(none.err.find("cmdtavel: T: no index of " + tree.root() + "/ yet; walking it instead"),
              std::string::npos) << none.err;
    EXPECT_EQ(none.exitCode, 0);

    updateIndex();
    const std::string file = indexFile();
    const auto size = std::filesystem::file_size(file);
    // (name, damage done to the file, what the note says)
    const std::vector<std::tuple<std::string, std::function<void()>, std::string>> damages = {
        {"byte flipped", [&] {
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(static_cast<std::streamoff>(size - 3));
             f.put('\x7f');
         }, "is damaged (checksum mismatch)"},
        {"a name changed", [&] {
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
             f.seekp(static_cast<std::streamoff>(bytes.find("one.txt")));
             f.put('p');
         }, "is damaged (checksum mismatch)"},
        {"cut short", [&] { std::filesystem::resize_file(file, size - 8); }, "is truncated"},
        {"empty", [&] { std::filesystem::resize_file(file, 0); }, "is truncated"},
        {"not an index", [&] { std::ofstream(file) << "hello, this is not an index at all......"; },
         "is not an index file"},
    };
    for (const auto& [name, damage, says] : damages) {
        updateIndex();
        damage();
        const RunResult run = cmdtavel({"-i", "T", "*"}, "SIZE >= 0\n");
        EXPECT_EQ(run.out, walked) << name;
        EXPECT_NE(run.err.find(says), std::string::npos) << name << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << name << ": " << run.err;
        EXPECT_EQ(run.exitCode, 0) << name;
    }
}

// An index checks the values of a block of files only when a search first
// needs one of them. A damaged block, wherever it lies, must give the
// walk's answer with one note: never rows from the index and then the walk.
// A query that reads no value reads no block, and its answer stands.
TEST_F(IndexTest, DamagedValueBlockIsWalkedWithoutRepeatingRows) {
    constexpr int kFiles = 700; // three blocks of values
    for (int i = 0; i < kFiles; ++i)
        tree.file("f" + std::to_string(i), 1);
    tree.file("rare1", 2);
    tree.file("sub/rare2", 3);
    handToOtherUser(tree.root());
    const std::vector<std::string> masks = {"rare*", "*"};
    std::vector<std::string> walked;
    for (const std::string& mask : masks)
        walked.push_back(cmdtavel({"T", mask}).out);
    updateIndex();
    const std::string file = indexFile();
    const auto size = std::filesystem::file_size(file);
    std::string pristine(size, '\0');
    std::ifstream(file, std::ios::binary).read(pristine.data(), static_cast<std::streamsize>(size));

    int noted = 0;
    for (int block = 0; block < 3; ++block) {
        // The file ends with the blocks' checksums, four bytes each.
        std::string damaged = pristine;
        damaged[size - 4 * (3 - block)] ^= 0x01;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        for (std::size_t m = 0; m < masks.size(); ++m) {
            const std::string what = "block " + std::to_string(block) + ", mask " + masks[m];
            const RunResult run = cmdtavel({"-i", "T", masks[m]}, "SIZE >= 0\n");
            EXPECT_EQ(run.out, walked[m]) << what;
            EXPECT_EQ(run.exitCode, 0) << what;
            const bool note = run.err.find("is damaged (checksum mismatch)") != std::string::npos;
            EXPECT_EQ(run.err.empty(), !note) << what << ": " << run.err;
            noted += note;
            const RunResult namesOnly = cmdtavel({"-i", "T", masks[m]}, "1\n");
            EXPECT_EQ(namesOnly.out, walked[m]) << what << ", names only";
            EXPECT_EQ(namesOnly.err, "") << what << ", names only";
        }
    }
    EXPECT_GE(noted, 3 + 1) << "'*' meets every damaged block; 'rare*' at least one";

    // The tree is as it was: an update must still write the damaged index anew.
    updateIndex();
    const RunResult repaired = cmdtavel({"-i", "T", "*"});
    EXPECT_EQ(repaired.out, walked[1]);
    EXPECT_EQ(repaired.err, "");
}

// The files' contents are read on the walk's threads: with -e a drive is
// walked even when its index is usable, so a file made since the last
// update is found.
TEST_F(IndexTest, SearchByContentsWalksWithANote) {
    tree.file("old.txt", 1);
    handToOtherUser(tree.root());
    updateIndex();
    writeFile("new.txt", "needle\n");
    handToOtherUser(tree.root());

    const RunResult run = cmdtavel({"-i", "-e", "needle", "T", "*"});
    EXPECT_EQ(run.out, tree.path("new.txt") + "\n");
    EXPECT_EQ(run.err, "cmdtavel: -e reads the files themselves, so the drives are walked, not answered from "
                       "their indexes\n");
    EXPECT_EQ(run.exitCode, 0) << describeEnd(run);
}

TEST_F(IndexTest, UpdateReportsEachDriveAndRefusesMasks) {
    tree.file("one.txt", 1);
    handToOtherUser(tree.root());
    RunResult first = cmdtavel({"--update-index", "TZ"}, "");
    EXPECT_NE(first.out.find("T: " + tree.root() + "/: 1 files, written to "), std::string::npos) << first.out;
    EXPECT_NE(first.err.find("Z names no drive"), std::string::npos) << first.err;
    RunResult again = cmdtavel({"--update-index", "T"}, "");
    EXPECT_NE(again.out.find("1 files, unchanged in "), std::string::npos) << again.out;

    const auto mode = std::filesystem::status(cache.path("sifterly")).permissions();
    EXPECT_EQ(mode, std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(indexFile()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(std::filesystem::exists(cache.path("sifterly/CACHEDIR.TAG")));

    RunResult masks = cmdtavel({"--update-index", "T", "*"}, "");
    EXPECT_EQ(masks.exitCode, 2);
    RunResult bare = cmdtavel({"--update-index"}, "");
    EXPECT_EQ(bare.exitCode, 2);
}

// The index of one user never shows another user what that user's walk
// would not: a name inside a directory the other cannot list.
TEST_F(IndexTest, NamesInADirectoryAnotherUserCannotListNeverReachThem) {
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to act as two users";
    tree.file("open/visible.txt", 1);
    tree.file("private/secret.txt", 1);
    ASSERT_EQ(::chmod(tree.path("private").c_str(), 0700), 0); // root's own
    TempTree rootCache;
    RunOptions asRoot;
    asRoot.args = {"--update-index", "T"};
    asRoot.env = {{"SIFTERLY_DRIVES", driveT()}, {"XDG_CACHE_HOME", rootCache.root()}};
    ASSERT_EQ(runProgram(asRoot).exitCode, 0);
    asRoot.args = {"-i", "T", "*"};
    asRoot.input = "1\n";
    ASSERT_NE(runProgram(asRoot).out.find("secret.txt"), std::string::npos); // root may see it

    // Another user pointed at root's cache cannot read it, and walks.
    const RunResult throughRoots = cmdtavel({"-i", "T", "*"}, "1\n", rootCache.root());
    EXPECT_EQ(throughRoots.out, tree.path("open/visible.txt") + "\n");
    EXPECT_NE(throughRoots.err.find("walking it instead"), std::string::npos);

    // Root's index handed over as the other user's own is still not theirs.
    updateIndex();
    const std::string theirs = indexFile();
    std::filesystem::copy_file(rootCache.path("sifterly/" + std::filesystem::path(theirs).filename().string()),
                               theirs, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    const RunResult handed = cmdtavel({"-i", "T", "*"});
    EXPECT_EQ(handed.out, tree.path("open/visible.txt") + "\n");
    EXPECT_NE(handed.err.find("belongs to another user"), std::string::npos) << handed.err;

    // Their own index, built with their rights, lacks it as their walk does.
    updateIndex();
    const RunResult own = cmdtavel({"-i", "T", "*"});
    expectCleanSearch(own);
    EXPECT_EQ(own.out, tree.path("open/visible.txt") + "\n");
}

} // namespace
