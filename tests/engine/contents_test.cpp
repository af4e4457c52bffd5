// Searching files by what they hold: the matcher on files made for each
// case (window edges, holes, case, anchors, bad patterns), and the search
// with a contents filter (walk order on any number of threads, files that
// cannot or must not be read, files that change while read, a stop in the
// middle of a file).
#include "engine/contents.h"
#include "recorder.h"
#include "support/other_user.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace engine_test;
using sifterly::ContentsOptions;
using sifterly::kContentsWindow;

// The first flag makes the text a regular expression, the second folds case. With neither, the
// text is matched byte for byte.
constexpr ContentsOptions kText{};
constexpr ContentsOptions kCaseless{false, true};
constexpr ContentsOptions kRegex{true, false};

// Writes `pieces` at their offsets; what lies between stays a hole.
void writeAt(const std::string& path, const std::vector<std::pair<off_t, std::string>>& pieces) {
    // Parents are made on demand, so a case can name a file several directories deep without
    // preparing them.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // O_TRUNC lets cases reuse one path: nothing of the previous case's bytes or length remains.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT returns from the enclosing function without a value, so this helper has to
    // return void.
    ASSERT_GE(fd, 0) << path;
    // An empty piece writes nothing and doesn't lengthen the file, whatever its offset. A case
    // that wants a hole at the end has to set the length itself.
    for (const auto& [offset, bytes] : pieces)
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Empty `bytes` still leave a file of length 0, since opening it creates it.
void writeFile(const std::string& path, const std::string& bytes) { writeAt(path, {{0, bytes}}); }

// Whether the file holds the text, read as the walk's threads read it.
bool fileHolds(const TempTree& tree, const std::string& relative, std::string_view text, ContentsOptions options,
               std::string* line = nullptr) {
    // compile() returns no message on success and hands the matcher over through its last
    // argument. The checks here are EXPECTs because ASSERT can't be used in a function that
    // returns a value.
    std::unique_ptr<sifterly::ContentsMatcher> matcher;
    EXPECT_EQ(sifterly::ContentsMatcher::compile(text, options, matcher), std::nullopt);
    // The device and inode taken here tell the reader which file it is meant to find under the
    // name.
    struct stat st {};
    EXPECT_EQ(::stat(tree.path(relative).c_str(), &st), 0);
    // The file is named relative to this descriptor, so the reader gets `relative` and not the
    // full path.
    const int dir = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    sifterly::ContentsReader reader;
    std::string found;
    const bool holds = reader.fileHolds(*matcher, dir, relative, {st.st_dev, st.st_ino}, true,
                                        [] { return false; }, found);
    ::close(dir);
    // The line is copied whether or not the text was found, so a caller should look at it only
    // after a true result.
    if (line != nullptr)
        *line = found;
    return holds;
}

// Fixed cases come first, then cases generated around each window edge. All are written in turn to
// the same file and run through fileHolds().
TEST(ContentsMatcher, FindsWhatTheFileHolds) {
    // The filler has to be longer than the largest edge, 2 * kContentsWindow + 4099. Otherwise
    // substr() would stop at its end and the needle would no longer straddle that edge.
    const std::string filler(3 * kContentsWindow, 'x');
    // Window edges: the first window of each kind of matcher ends at one of
    // these, the later ones shifted by what was carried.
    const std::size_t edges[] = {kContentsWindow, kContentsWindow + 4096, kContentsWindow + 4096 + 12,
                                 2 * kContentsWindow, 2 * kContentsWindow + 4096 + 3};
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        ContentsOptions options;
        bool holds;
    };
    // In the ASCII folding case the file's first letter is c3 89 and the text's is c3 a9: the two
    // cases of one accented letter, which must stay different. The literal "\xff\xfe" is split
    // from "abc" because a, b and c are hex digits and would be taken into the escape.
    std::vector<Case> cases = {
        {"at the end without a line end", "first\nlast needle", "needle", kText, true},
        {"the whole file", "needle", "needle", kText, true},
        {"not there", "need le\nneedl", "needle", kText, false},
        {"empty file, text", "", "needle", kText, false},
        {"empty text in an empty file", "", "", kText, true},
        {"case differs", "NeEdLe", "needle", kText, false},
        {"case folded", "a NeEdLe", "nEEDle", kCaseless, true},
        {"only ASCII letters fold", "\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", kCaseless, false},
        {"UTF-8 text byte for byte", "caf\xc3\xa9 au lait", "\xc3\xa9 au", kText, true},
        {"bytes that are not UTF-8", "\xff\xfe" "abc\x80", "abc\x80", kText, true},
        {"anchored line", "x needle\nneedle\ny", "^needle$", kRegex, true},
        {"anchored, not alone on its line", "x needle\nneedle y\n", "^needle$", kRegex, false},
        {"anchor at the file's end", "a\nb needle", "needle$", kRegex, true},
        {"anchor before a line end", "needle\n", "needle$", kRegex, true},
        {"regex, caseless", "NEEDLE42", "needle\\d+", ContentsOptions{true, true}, true},
        {"regex over a line end", "nee\ndle", "nee\\ndle", kRegex, true},
        {"regex dot stops at a line end", "nee\ndle", "nee.dle", kRegex, false},
        {"text holding regex characters", "a (b)*", "(b)*", kText, true},
    };
    // Five edges and three positions give 15 files' worth of bytes, each used by four cases: the
    // needle with three kinds of options, and one longer pattern.
    for (const std::size_t edge : edges)
        for (const std::size_t before : {1, 3, 5}) {
            // With `before` at 3, "nee" ends exactly at the edge and "dle" starts after it, so a
            // matcher that looked at each window alone would miss the text.
            std::string bytes = filler.substr(0, edge - before) + "needle";
            for (const ContentsOptions options : {kText, kCaseless, kRegex})
                cases.push_back({"across a window's edge", bytes, "needle", options, true});
            // The x is the filler's last byte, so the match starts one byte earlier than the
            // needle does. The `$` holds because the added line end closes the file.
            cases.push_back({"pattern across a window's edge", bytes + "\n", "xnee[d]le$", kRegex, true});
        }
    // `x+` can start at the file's first byte, three windows before the needle. A single x next to
    // the needle is enough, so the match must be found even if the early bytes are no longer held.
    cases.push_back({"a pattern that could match from far before", filler + "needle", "x+needle", kRegex, true});
    TempTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trace gives the length and not the bytes, which run to several windows in the
        // generated cases.
        SCOPED_TRACE(testing::Message() << "file of " << c.bytes.size() << " bytes, text " << c.text);
        writeFile(tree.path("f"), c.bytes);
        EXPECT_EQ(fileHolds(tree, "f", c.text, c.options), c.holds);
    }
}

TEST(ContentsMatcher, HolesReadAsZerosWithoutBeingRead) {
    // The shift is done in off_t because 1 << 33 doesn't fit a 32-bit int.
    constexpr off_t kHole = off_t{1} << 33; // 8 GiB, never read
    // A hole reads as zero bytes, so "nee" at 0 and "dle" at 8 GiB are not adjacent and must not
    // match. For the same reason "a" followed by a hole does match `a\x00{100}`. The backslash is
    // doubled so that the pattern gets the escape and not a zero byte.
    const struct {
        const char* name;
        std::vector<std::pair<off_t, std::string>> pieces;
        std::string text;
        ContentsOptions options;
        bool holds;
    } cases[] = {
        {"data after a hole", {{kHole, "the needle"}}, "needle", kText, true},
        {"data between holes", {{kHole, "needle"}, {2 * kHole, "x"}}, "needle", kCaseless, true},
        {"a hole splits the text", {{0, "nee"}, {kHole, "dle"}}, "needle", kText, false},
        {"zeros of a hole", {{0, "a"}, {kHole, "b"}}, "a\\x00{100}", kRegex, true},
        {"a hole at the end", {{0, "a"}, {kHole, ""}}, "a\\x00+$", kRegex, true},
    };
    TempTree tree;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAt(tree.path("sparse"), c.pieces);
        // An empty last piece stands for a hole at the end. writeAt() leaves that file one byte
        // long, so truncate() extends it to the piece's offset, 8 GiB.
        if (c.pieces.back().second.empty()) {
            ASSERT_EQ(::truncate(tree.path("sparse").c_str(), c.pieces.back().first), 0);
        }
        EXPECT_EQ(fileHolds(tree, "sparse", c.text, c.options), c.holds);
    }
}

// The kept line comes without its "\r\n", and the later line that also matches is not the one
// returned.
TEST(ContentsMatcher, KeepsTheFirstMatchingLine) {
    TempTree tree;
    writeFile(tree.path("f"), "one\r\ntwo needle three\r\nneedle again\n");
    std::string line;
    ASSERT_TRUE(fileHolds(tree, "f", "needle", kText, &line));
    EXPECT_EQ(line, "two needle three");
    // This is one line of 10006 bytes with the needle at offset 5000. What is kept has exactly the
    // limit's length and must still contain the match.
    writeFile(tree.path("long"), std::string(5000, 'a') + "needle" + std::string(5000, 'b'));
    ASSERT_TRUE(fileHolds(tree, "long", "needle", kText, &line));
    EXPECT_EQ(line.size(), sifterly::kMatchingLineLimit);
    EXPECT_NE(line.find("needle"), std::string::npos);
}

// Wording and offset are compared exactly, so a change in the library's messages shows up here.
// The offset counts pattern bytes: 4 for "fo(o" is the end of the pattern.
TEST(ContentsMatcher, BadPatternsGiveTheLibrarysMessage) {
    const struct {
        const char* pattern;
        const char* message;
    } cases[] = {
        {"fo(o", "missing closing parenthesis at offset 4"},
        {"[a-", "missing terminating ] for character class at offset 3"},
        {"a{2,1}", "numbers out of order in {} quantifier at offset 5"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<sifterly::ContentsMatcher> matcher;
        EXPECT_EQ(sifterly::ContentsMatcher::compile(c.pattern, kRegex, matcher), c.message) << c.pattern;
        // A failed compile leaves the matcher null, so a caller can't go on with half a pattern.
        EXPECT_EQ(matcher, nullptr);
        // As fixed texts they are plain text.
        EXPECT_EQ(sifterly::ContentsMatcher::compile(c.pattern, kCaseless, matcher), std::nullopt);
    }
    // Setting the search's filter reports a bad pattern in the same way, through its return value.
    EXPECT_NE(sifterly::setContentsFilter("(", kRegex, nullptr), std::nullopt);
}

// ------------------------------------------------------------ the search

class ContentsSearch : public ::testing::Test {
protected:
    // The recorder is shared by the tests, so reports of an earlier one must go first.
    void SetUp() override { recorder().reset(); }
    // Filter, thread count and hook are global to the engine. Left set, they would act on the
    // searches of later tests.
    void TearDown() override {
        sifterly::clearContentsFilter();
        sifterly::scanThreads = 0;
        sifterly::afterContentsRead = nullptr;
    }

    // Sets the filter and runs a whole search for every name on drive T. The filter stays set
    // afterwards, so a later scan in the same test is filtered too until TearDown() clears it.
    static std::vector<std::string> search(std::string_view text, ContentsOptions options = kText,
                                           sifterly::QueryVerdict verdict = nullptr) {
        recorder().reset();
        EXPECT_EQ(sifterly::setContentsFilter(text, options, verdict), std::nullopt);
        return pathsOf(runSearch("*", "T"));
    }
};

// Files with the text here and there in a tree of many directories, so
// that the walk's threads read many at once.
void makeMixedTree(const TempTree& tree, std::vector<std::string>& holding) {
    // 40 directories of 25 files make 1000 files, of which every third, 334 in all, holds the
    // text.
    for (int d = 0; d < 40; ++d) {
        const std::string dir = "d" + std::to_string(d) + "/sub" + std::to_string(d % 3) + "/";
        for (int f = 0; f < 25; ++f) {
            const std::string name = dir + "f" + std::to_string(f);
            // The files are numbered through all directories: d = 1, f = 2 is number 27, divisible
            // by 3, so it holds the text.
            const bool holds = (d * 25 + f) % 3 == 0;
            // Sizes run from 0 to 160000 bytes of filler in steps of 40000, so files handed to
            // different threads take unequal time to read.
            const std::size_t size = static_cast<std::size_t>((f % 5) * 40000);
            // Both endings are six bytes long and differ in the last letter alone, so neither the
            // size nor the start of the word tells them apart. The text is at the end, so the
            // whole file has to be read.
            writeFile(tree.path(name), std::string(size, 'x') + (holds ? "needle" : "needlx"));
            if (holds)
                holding.push_back(tree.path(name));
        }
    }
}

TEST_F(ContentsSearch, WalkOrderOnAnyNumberOfThreads) {
    TempTree tree;
    std::vector<std::string> holding;
    makeMixedTree(tree, holding);
    setDriveMap("T=" + tree.root());
    sifterly::scanThreads = 1;
    // The expected order comes from an unfiltered search on one thread. It has to run before the
    // first search(), which leaves a filter set. `holding` can't serve, since it is in the order
    // of creation.
    std::vector<std::string> walkOrder = pathsOf(runSearch("*", "T"));
    std::erase_if(walkOrder, [&](const std::string& path) {
        return std::find(holding.begin(), holding.end(), path) == holding.end();
    });
    // Equal sizes show that the walk reported each file that holds the text, so the comparison
    // below can't pass on a shortened list.
    ASSERT_EQ(walkOrder.size(), holding.size());
    for (const unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        sifterly::scanThreads = threads;
        EXPECT_EQ(search("needle"), walkOrder);
        EXPECT_EQ(search("NEEDLE$", ContentsOptions{true, true}), walkOrder);
    }
}

// Files offered and read ahead are left behind cleanly: no report after
// the end, and what came is the start of the whole search.
TEST_F(ContentsSearch, EndingAtRandomMoments) {
    TempTree tree;
    std::vector<std::string> holding;
    makeMixedTree(tree, holding);
    setDriveMap("T=" + tree.root());
    // Besides giving the full result, this call sets the filter that the scans in the loop run
    // with.
    const std::vector<std::string> whole = search("needle");
    ASSERT_EQ(whole.size(), holding.size());
    // The seed is fixed, so each run draws the same thread counts and end points. Only the timing
    // differs.
    std::mt19937 random(18);
    for (int round = 0; round < 25; ++round) {
        // The range includes 0, ending without waiting for a report, and whole.size(), ending
        // after the last one.
        const std::size_t endAfter = random() % (whole.size() + 1);
        const unsigned threads = 1 + random() % 8;
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << threads << " threads, end after "
                                        << endAfter);
        recorder().reset();
        sifterly::scanThreads = threads;
        ASSERT_TRUE(sifterly::scanAll("*", "T"));
        ASSERT_TRUE(recorder().waitForReports(endAfter));
        sifterly::endScan();
        // The reports are copied once endScan() has returned. The short sleep then gives a thread
        // still at work time to add one, which the second count would show.
        const std::vector<std::string> seen = pathsOf(recorder().reports());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(recorder().reports().size(), seen.size()) << "a report after the end";
        // std::equal is given no end for `whole`, so a longer `seen` would make it read past the
        // end.
        ASSERT_LE(seen.size(), whole.size());
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), whole.begin())) << "not the start of the search";
    }
}

// The hook that fills the set may be called from several of the walk's threads at once, hence the
// lock.
std::mutex readMutex;
std::set<std::string> filesRead;

// A file the query fails for is never opened.
TEST_F(ContentsSearch, FilesAreReadOnlyWhenTheQueryHolds) {
    TempTree tree;
    writeFile(tree.path("small"), "needle");
    writeFile(tree.path("big"), std::string(100, 'x') + "needle");
    writeFile(tree.path("dir/small2"), "needle");
    setDriveMap("T=" + tree.root());
    filesRead.clear();
    sifterly::afterContentsRead = [](std::string_view path, std::int64_t) {
        std::lock_guard lock(readMutex);
        filesRead.emplace(path);
    };
    // SIZE < 50, as a front end's verdict.
    const auto smallOnly = [] { return sifterly::currSize < 50; };
    // "big" holds the text as well, but with 106 bytes it fails the verdict, so only the verdict
    // can keep it out. "small" has 6 bytes and passes.
    EXPECT_EQ(search("needle", kText, smallOnly),
              (std::vector<std::string>{tree.path("small"), tree.path("dir/small2")}));
    // The hook is given paths relative to the drive's root, unlike the full paths in the reports.
    EXPECT_EQ(filesRead, (std::set<std::string>{"small", "dir/small2"}));
    EXPECT_EQ(recorder().reports().front().matchingLine, "needle");
}

TEST_F(ContentsSearch, FilesThatCannotBeReadHoldNothing) {
    TempTree tree;
    writeFile(tree.path("a"), "needle");
    writeFile(tree.path("locked"), "needle");
    // Mode 0 doesn't stop root from reading, so the search below runs as another user.
    ASSERT_EQ(::chmod(tree.path("locked").c_str(), 0), 0);
    ASSERT_EQ(::mkfifo(tree.path("pipe").c_str(), 0666), 0);
    // The link leads to a file that holds the text, so following it would add a third path to the
    // result.
    tree.symlink(tree.path("a"), "link");
    writeFile(tree.path("z"), "needle");
    setDriveMap("T=" + tree.root());
    ASSERT_EQ(sifterly::setContentsFilter("needle", kText, nullptr), std::nullopt);
    // A writer (a process: the test forks again below) waits until someone
    // opens the FIFO for reading.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child leaves by _exit() so that it doesn't run the exit handlers or flush the buffers it
    // shares a copy of with the test program.
    if (writer == 0)
        ::_exit(::open(tree.path("pipe").c_str(), O_WRONLY) >= 0 ? 0 : 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the writer waits by then, as a rule
    // In directory order, which is the file system's own.
    const auto found = runAsOtherUser([] {
        std::string joined;
        for (const Report& report : runSearch("*", "T"))
            joined += report.path + "\n";
        return joined;
    });
    EXPECT_TRUE(found == tree.path("a") + "\n" + tree.path("z") + "\n" ||
                found == tree.path("z") + "\n" + tree.path("a") + "\n")
        << testing::PrintToString(found);
    // WNOHANG makes waitpid() return 0 while the child still runs, which means it is still blocked
    // in open(). Had the search opened the FIFO, the writer would have finished and its process id
    // would come back.
    EXPECT_EQ(::waitpid(writer, nullptr, WNOHANG), 0) << "the FIFO was opened";
    // Opening for reading completes the writer's open(), and O_NONBLOCK keeps this side from
    // waiting. Without it the waitpid() that follows would never return.
    const int reader = ::open(tree.path("pipe").c_str(), O_RDONLY | O_NONBLOCK); // lets the writer go
    ::waitpid(writer, nullptr, 0);
    ::close(reader);
}

TEST_F(ContentsSearch, AccessTimesStayAsTheyWere) {
    TempTree tree;
    writeFile(tree.path("f"), "needle");
    tree.touch("f", 2020, 1, 1);
    // The first entry is the access time, left alone, and the second the modification time, set to
    // now. On a file modified after its last access, Linux's usual relatime rule lets a plain read
    // update the access time, so the test would notice one.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}}; // written after last access
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.path("f").c_str(), times, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(tree.path("f").c_str(), &before), 0);
    setDriveMap("T=" + tree.root());
    ASSERT_EQ(search("needle"), std::vector<std::string>{tree.path("f")});
    struct stat after {};
    ASSERT_EQ(::stat(tree.path("f").c_str(), &after), 0);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
}

TEST_F(ContentsSearch, LongPathsAreReadToo) {
    TempTree tree;
    std::string relative;
    for (int i = 0; i < 400; ++i)
        relative += "directory" + std::to_string(i % 10) + "/";
    // Each step adds 11 characters, so 400 of them make 4400, above Linux's PATH_MAX of 4096.
    ASSERT_GT(relative.size(), std::size_t{PATH_MAX});
    // Made step by step: the whole path is too long for one call.
    int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 400; ++i) {
        const std::string name = "directory" + std::to_string(i % 10);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        // Only the descriptor of the deepest directory is kept open, so the depth doesn't use up
        // descriptors.
        fd = next;
    }
    const int file = ::openat(fd, "deep", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "needle", 6), 6);
    ::close(file);
    ::close(fd);
    setDriveMap("T=" + tree.root());
    EXPECT_EQ(search("needle"), std::vector<std::string>{tree.path(relative + "deep")});
    std::error_code ignored;
    // Removing the top directory takes the whole chain with it. A failure here is ignored because
    // it says nothing about the search.
    std::filesystem::remove_all(tree.path("directory0"), ignored);
}

// Another file takes the name after the walk inspected it: it is not read
// in the inspected one's place.
TEST_F(ContentsSearch, OnlyTheFileInspectedIsRead) {
    TempTree tree;
    // The verdict lambda captures nothing, so the paths it needs are static.
    static std::string swapFrom, swapTo;
    writeFile(tree.path("a"), "needle");
    writeFile(tree.path("b"), "needle");
    // The replacement also holds the text, so reading it under the name "b" would give a second
    // result. It is 20 bytes long, so its own verdict never triggers the swap.
    writeFile(tree.path("other"), "needle, another file");
    swapFrom = tree.path("other");
    swapTo = tree.path("b");
    setDriveMap("T=" + tree.root());
    sifterly::scanThreads = 1;
    // The verdict runs after the inspection and before the read.
    const auto swapping = [] {
        // Size 6 means "a" or "b" is being judged. After the rename `swapFrom` no longer exists,
        // so the swap happens once.
        if (sifterly::currSize == 6 && std::filesystem::exists(swapFrom))
            std::filesystem::rename(swapFrom, swapTo);
        return true;
    };
    EXPECT_EQ(search("needle", kText, swapping), std::vector<std::string>{tree.path("a")});
}

TEST_F(ContentsSearch, FilesGrowingOrShrinkingWhileRead) {
    TempTree tree;
    // Three windows of filler keep either file from being read in one step, so the hook can change
    // it while bytes remain.
    const std::string long_(3 * kContentsWindow, 'x');
    writeFile(tree.path("grows"), long_);
    writeFile(tree.path("shrinks"), long_ + "needle");
    static std::string grows, shrinks;
    grows = tree.path("grows");
    shrinks = tree.path("shrinks");
    static std::atomic<bool> grown, shrunk;
    grown = shrunk = false;
    sifterly::afterContentsRead = [](std::string_view path, std::int64_t) {
        // exchange() returns the old value, so the append happens at the first read of this file
        // and not at later ones. The needle then lies behind the length the file had at the start,
        // and must still be found.
        if (path == "grows" && !grown.exchange(true)) {
            const int fd = ::open(grows.c_str(), O_WRONLY | O_APPEND);
            EXPECT_EQ(::write(fd, "needle", 6), 6);
            ::close(fd);
        } else if (path == "shrinks" && !shrunk.exchange(true)) {
            // Ten filler bytes remain and the needle is cut off, so this file must end quietly
            // without a match.
            EXPECT_EQ(::truncate(shrinks.c_str(), 10), 0);
        }
    };
    setDriveMap("T=" + tree.root());
    EXPECT_EQ(search("needle"), std::vector<std::string>{tree.path("grows")});
}

// A stop request ends the read of a file in the middle.
TEST_F(ContentsSearch, StopEndsAReadInTheMiddleOfAFile) {
    TempTree tree;
    constexpr std::int64_t kSize = 16 * 1024 * 1024;
    writeFile(tree.path("huge"), std::string(kSize, 'x') + "needle");
    setDriveMap("T=" + tree.root());
    static std::atomic<std::int64_t> mostRead{0};
    static std::atomic<bool> reading{false};
    // Static objects are initialised once per process, so both are set again in case the test is
    // repeated in the same one.
    mostRead = 0;
    reading = false;
    sifterly::afterContentsRead = [](std::string_view, std::int64_t bytesRead) {
        mostRead = std::max<std::int64_t>(mostRead, bytesRead);
        reading = true;
        reading.notify_all();
        // At 5 ms a read, the scan is still near the start of the 16 MiB when endScan() is called.
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a slow disk
    };
    // The filter is set and the scan started directly, because search() would return only when the
    // search is over.
    ASSERT_EQ(sifterly::setContentsFilter("needle", kText, nullptr), std::nullopt);
    ASSERT_TRUE(sifterly::scanAll("*", "T"));
    // Blocks until the hook has run once, so the end comes during the read and not before the file
    // is opened.
    reading.wait(false);
    sifterly::endScan();
    // Less than 8 MiB may have been read. The needle lies after 16 MiB of filler, so no report can
    // have come either.
    EXPECT_LT(mostRead.load(), kSize / 2);
    EXPECT_TRUE(recorder().reports().empty());
    // A scan ended by endScan() does not announce a stop of its own.
    EXPECT_EQ(recorder().stops(), 0);
}

} // namespace
