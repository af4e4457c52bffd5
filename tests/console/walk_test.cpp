// What the walk reaches and how its paths come out: links, hidden entries,
// FIFOs, unreadable directories, other file systems, very deep trees and
// names that are not text.
#include "console/console_test.h"
#include "support/tmpfs_mount.h"

#include <dirent.h>

namespace {

TEST_F(ConsoleTest, SymlinkLoopEndsWithoutDuplicates) {
    tree.file("top.txt", 1);
    tree.file("sub/inner.txt", 1);
    tree.symlink("..", "sub/up"); // sub/up/sub/up/... if links were followed

    RunResult result = run({"T", "*.txt"}, "1\n");

    expectCleanSearch(result);
    PathGroups expected = {{"top.txt"}, {"sub/inner.txt"}};
    EXPECT_EQ(printedRecords(result.out, expected), expectedRecords(expected));
}

TEST_F(ConsoleTest, HiddenEntriesLinksAndFifosAreNotReported) {
    tree.file("plain.txt", 1);
    tree.file(".hidden.txt", 1);
    tree.file(".hiddendir/inside.txt", 1);
    tree.file("real/target.txt", 1);
    tree.symlink("plain.txt", "link.txt");
    tree.symlink("real", "linkdir");
    ASSERT_EQ(::mkfifo(tree.path("fifo.txt").c_str(), 0644), 0);

    RunResult result = run({"T", "*"}, "1\n");

    expectCleanSearch(result);
    PathGroups expected = {{"plain.txt"}, {"real/target.txt"}};
    EXPECT_EQ(printedRecords(result.out, expected), expectedRecords(expected));
}

TEST_F(ConsoleTest, UnreadableDirectoryIsSkippedSilently) {
    tree.file("before/a.txt", 1);
    tree.file("locked/secret.txt", 1);
    tree.file("locked/deeper/secret.txt", 1);
    tree.file("after/b.txt", 1);
    ASSERT_EQ(::chmod(tree.path("locked").c_str(), 0), 0);
    RunOptions options;
    options.args = {"T", "*.txt"};
    options.env["SIFTERLY_DRIVES"] = driveT();
    options.input = "1\n";
    options.unprivileged = runningAsRoot(); // root would read it anyway

    RunResult result = runProgram(options);

    expectCleanSearch(result);
    PathGroups expected = {{"before/a.txt", "after/b.txt"}};
    EXPECT_EQ(printedRecords(result.out, expected), expectedRecords(expected));
}

TEST_F(ConsoleTest, OtherFileSystemIsNotEntered) {
    if (!runningAsRoot())
        GTEST_SKIP() << "mounting needs root";
    tree.file("outside.txt", 1);
    tree.dir("mnt");
    TmpfsMount mount(tree.path("mnt"), "1m");
    if (!mount.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    tree.file("mnt/inside.txt", 1);

    RunResult result = run({"T", "*.txt"}, "1\n");

    expectCleanSearch(result);
    EXPECT_EQ(result.out, tree.path("outside.txt") + "\n");
}

// However little memory cmdtavel gets, it completes, or it cannot start,
// or it says that memory ran out and ends with status 3 after whole paths
// in walk order: it never crashes. A directory of many long names needs a
// few MiB at once, which the lower limits cannot give.
TEST_F(ConsoleTest, RunningOutOfMemoryEndsTheSearchCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than these limits";
#endif
    tree.file("first.txt");
    for (int f = 0; f < 20000; ++f)
        tree.file("many/" + std::to_string(f) + std::string(200, 'n') + ".txt");
    RunOptions options;
    options.args = {"-j", "8", "T", "*"};
    options.env["SIFTERLY_DRIVES"] = driveT();
    options.input = "1\n";
    const RunResult unlimited = runProgram(options);
    expectCleanSearch(unlimited);

    int ranOut = 0;
    for (std::size_t megabytes = 8; megabytes <= 128; megabytes += 8) {
        SCOPED_TRACE(std::to_string(megabytes) + " MiB");
        options.memoryLimit = megabytes << 20;
        const RunResult limited = runProgram(options);
        ASSERT_TRUE(limited.exited) << describeEnd(limited);
        if (limited.exitCode == 0) {
            EXPECT_EQ(limited.out, unlimited.out);
            continue;
        }
        ASSERT_EQ(limited.exitCode, 3) << limited.err;
        EXPECT_TRUE(limited.out.empty() || limited.out.back() == '\n');
        EXPECT_TRUE(unlimited.out.starts_with(limited.out));
        if (limited.err.find("cannot start the search") != std::string::npos)
            continue;
        EXPECT_EQ(limited.err, "cmdtavel: out of memory; the search ended early\n");
        ++ranOut;
    }
    EXPECT_GT(ranOut, 0) << "no limit made the search run out of memory";
}

// Files below directory chains too deep for path-based calls: made and
// removed through directory descriptors only.
class DeepTree {
public:
    explicit DeepTree(std::string base) : base_(std::move(base)) {}
    ~DeepTree() {
        int baseFd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY);
        for (const auto& top : tops_)
            removeBelow(baseFd, top);
        ::close(baseFd);
    }
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    // Makes base/dirs.../name, creating missing directories on the way.
    bool file(const std::vector<std::string>& dirs, const std::string& name) {
        if (!dirs.empty() && std::find(tops_.begin(), tops_.end(), dirs.front()) == tops_.end())
            tops_.push_back(dirs.front());
        int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY);
        for (const auto& dir : dirs) {
            ::mkdirat(fd, dir.c_str(), 0755);
            int next = ::openat(fd, dir.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
        ::close(fd);
        bool made = file >= 0 && ::write(file, "x", 1) == 1;
        ::close(file);
        return made;
    }

private:
    static void removeBelow(int parentFd, const std::string& name) {
        int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) {
            ::unlinkat(parentFd, name.c_str(), 0);
            return;
        }
        std::vector<std::string> children;
        DIR* dir = ::fdopendir(fd);
        while (const dirent* entry = ::readdir(dir)) {
            std::string child = entry->d_name;
            if (child != "." && child != "..")
                children.push_back(child);
        }
        for (const auto& child : children)
            removeBelow(::dirfd(dir), child);
        ::closedir(dir);
        ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
    }

    std::string base_;
    std::vector<std::string> tops_;
};

std::string joined(const std::vector<std::string>& dirs, const std::string& name) {
    std::string path;
    for (const auto& dir : dirs)
        path += dir + "/";
    return path + name;
}

// Deeper than PATH_MAX and than the walk keeps directories open at once,
// with branches the walk reaches only after climbing back up the chain.
TEST_F(ConsoleTest, PathLongerThanPathMaxIsPrintedWhole) {
    std::vector<std::string> chain;
    for (int i = 0; i < 100; ++i)
        chain.push_back("level" + std::to_string(i) + std::string(50, 'd'));
    const std::vector<std::string> shallow(chain.begin(), chain.begin() + 10);
    DeepTree deep(tree.root());
    ASSERT_TRUE(deep.file(chain, "deep.txt"));
    std::vector<std::string> expected = {joined(chain, "deep.txt")};
    for (const char* branch : {"b0", "b1", "b2", "b3"}) {
        std::vector<std::string> dirs = shallow;
        dirs.push_back(branch);
        ASSERT_TRUE(deep.file(dirs, "branch.txt"));
        expected.push_back(joined(dirs, "branch.txt"));
    }
    ASSERT_GT(tree.path(expected.front()).size(), 4096u);

    RunResult result = run({"T", "*.txt"}, "1\n");

    expectCleanSearch(result);
    PathGroups groups = {expected};
    EXPECT_EQ(printedRecords(result.out, groups), expectedRecords(groups));
}

// Whether every line of `part` is a line of `whole`, in the same order and
// none twice.
bool linesInOrder(const std::string& part, const std::string& whole) {
    std::size_t at = 0;
    for (std::size_t start = 0, end; start < part.size(); start = end + 1) {
        end = part.find('\n', start);
        const std::string line = part.substr(start, end - start + 1);
        at = whole.find(line, at);
        if (at == std::string::npos || (at > 0 && whole[at - 1] != '\n'))
            return false;
        at += line.size();
    }
    return true;
}

// Out of file handles the walk gives some back and goes on: the same
// paths in the same order as with handles to spare, on any number of
// threads. The deep branch keeps more directories open than the limit.
// With fewer handles than threads a directory may still find none in
// time and be skipped like an unreadable one, but nothing comes twice or
// out of order.
TEST_F(ConsoleTest, RunningOutOfFileHandlesLosesNothing) {
    for (int d = 0; d < 400; ++d) {
        char dir[8];
        std::snprintf(dir, sizeof dir, "%03d", d);
        tree.file("d" + std::string(dir) + "/x", 1);
        tree.file("d" + std::string(dir) + "/y" + dir, 1);
    }
    std::string level;
    for (int i = 0; i < 60; ++i) {
        level += "l" + std::to_string(i) + "/";
        tree.file(level + "f", 1);
        for (const char* side : {"a", "k", "z"})
            tree.file(level + side + "/s", 1);
    }
    RunOptions options;
    options.args = {"T", "*"};
    options.env["SIFTERLY_DRIVES"] = driveT();
    options.input = "1\n";
    const RunResult unlimited = runProgram(options);
    expectCleanSearch(unlimited);
    ASSERT_EQ(std::count(unlimited.out.begin(), unlimited.out.end(), '\n'), 800 + 60 * 4);

    const struct {
        int fileLimit;
        const char* threads;
        bool everyPath;
    } limits[] = {{16, "1", true}, {16, "2", true}, {16, "4", true}, {8, "8", false}};
    for (const auto& limit : limits) {
        SCOPED_TRACE(std::string(limit.threads) + " threads, " + std::to_string(limit.fileLimit) + " handles");
        options.fileLimit = limit.fileLimit;
        options.args = {"-j", limit.threads, "T", "*"};
        const RunResult limited = runProgram(options);
        expectCleanSearch(limited);
        if (limit.everyPath)
            EXPECT_EQ(limited.out, unlimited.out);
        else
            EXPECT_TRUE(linesInOrder(limited.out, unlimited.out)) << limited.out;
    }
}

// Each name on a drive of its own, so the order of the output is fixed.
TEST_F(ConsoleTest, NamesArePrintedByteForByte) {
    const std::string names[] = {"line\nbreak.txt", "bad\xff\xfe.txt"};
    tree.file("t/" + names[0], 1);
    tree.file("u/" + names[1], 1);
    std::string drives = "T=" + tree.path("t") + ";U=" + tree.path("u");

    for (char separator : {'\n', '\0'}) {
        SCOPED_TRACE(separator == '\0' ? "with -0" : "with line ends");
        std::vector<std::string> args = {"TU", "*.txt"};
        if (separator == '\0')
            args.insert(args.begin(), "-0");
        RunResult result = runCmdtavel(args, drives, "1\n");
        expectCleanSearch(result);
        EXPECT_EQ(result.out,
                  tree.path("t/" + names[0]) + separator + tree.path("u/" + names[1]) + separator);
    }
}

} // namespace
