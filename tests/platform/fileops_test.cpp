// Copying and deleting single files: what reaches the disk, what is
// refused, and what a failed copy leaves behind.
#include "platform/fileops.h"
#include "support/filesizelimit.h"
#include "support/forked_child.h"
#include "support/syscall_trace.h"
#include "support/temp_tree.h"
#include "support/tmpfs_mount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace sifterly::platform;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::string& path, const std::string& data, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// The data regions of a file, as lseek finds them.
std::vector<std::pair<off_t, off_t>> dataRegions(int fd) {
    std::vector<std::pair<off_t, off_t>> regions;
    for (off_t data = 0; (data = ::lseek(fd, data, SEEK_DATA)) >= 0;) {
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        regions.emplace_back(data, hole);
        data = hole;
    }
    return regions;
}

// Byte for byte, but reading only where either file holds data: outside
// their data regions both read as zeros, so gigabytes of holes compare at
// once.
::testing::AssertionResult sameContents(const std::string& a, const std::string& b) {
    const int fdA = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fdB = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat infoA {}, infoB {};
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (fdA < 0 || fdB < 0 || ::fstat(fdA, &infoA) != 0 || ::fstat(fdB, &infoB) != 0)
        result = ::testing::AssertionFailure() << "cannot open both";
    else if (infoA.st_size != infoB.st_size)
        result = ::testing::AssertionFailure() << "sizes " << infoA.st_size << " and " << infoB.st_size;
    std::vector<char> bufferA(1 << 20), bufferB(1 << 20);
    for (const int fd : {fdA, fdB}) {
        for (const auto& [start, end] : result ? dataRegions(fd) : decltype(dataRegions(fd)){}) {
            for (off_t at = start; at < end && result; at += static_cast<off_t>(bufferA.size())) {
                const std::size_t size = static_cast<std::size_t>(std::min<off_t>(end - at, bufferA.size()));
                if (::pread(fdA, bufferA.data(), size, at) != static_cast<ssize_t>(size) ||
                    ::pread(fdB, bufferB.data(), size, at) != static_cast<ssize_t>(size) ||
                    !std::equal(bufferA.begin(), bufferA.begin() + static_cast<std::ptrdiff_t>(size), bufferB.begin()))
                    result = ::testing::AssertionFailure() << "they differ from byte " << at << " on";
            }
        }
    }
    ::close(fdA);
    ::close(fdB);
    return result;
}

// A file of `size` bytes, all holes but the given pieces of data.
void writeSparse(const std::string& path, off_t size, const std::vector<std::pair<off_t, std::string>>& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    for (const auto& [offset, data] : pieces)
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), offset), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

blkcnt_t bytesUsed(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_blocks * 512;
}

// A tree with a source file "src/a.txt" and a target directory "dst".
class FileOps : public ::testing::Test {
protected:
    void SetUp() override {
        tree.dir("src");
        tree.dir("dst");
        writeBytes(source(), kSourceData);
    }
    std::string source() const { return tree.path("src/a.txt"); }
    std::string target() const { return tree.path("dst/a.txt"); }

    static inline const std::string kSourceData = "source bytes\n";
    TempTree tree;
};

TEST(TargetPath, PutsExactlyOneSlashBeforeTheName) {
    const struct {
        const char* directory;
        const char* expected;
    } cases[] = {
        {"/", "/a.txt"},           {"", "/a.txt"},           {"/data", "/data/a.txt"},
        {"/data/", "/data/a.txt"}, {"/data//", "/data/a.txt"}, {"rel", "rel/a.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(targetPath(c.directory, "a.txt"), c.expected) << '"' << c.directory << '"';
}

TEST_F(FileOps, FindEntrySeesEveryKindOfEntry) {
    tree.file("dst/.hidden");
    tree.dir("dst/sub");
    tree.symlink("nowhere", "dst/dangling");
    for (const char* name : {".hidden", "sub", "dangling"})
        EXPECT_TRUE(findEntry(tree.path("dst/") + name)) << name;
    EXPECT_FALSE(findEntry(tree.path("dst/absent")));
    struct stat info {};
    ASSERT_EQ(::lstat(tree.path("dst/dangling").c_str(), &info), 0);
    EXPECT_EQ(findEntry(tree.path("dst/dangling"))->id(), (EntryId{info.st_dev, info.st_ino})) << "the link itself";
}

TEST_F(FileOps, ClearReadOnlyAddsOnlyTheOwnersWrite) {
    writeBytes(target(), "x", 0404);
    EXPECT_TRUE(clearReadOnly(target()));
    EXPECT_EQ(modeOf(target()), 0604u);
    EXPECT_TRUE(clearReadOnly(target())) << "an already writable file";
    EXPECT_EQ(modeOf(target()), 0604u);
}

TEST_F(FileOps, ClearReadOnlyLeavesAllButRegularFilesAlone) {
    writeBytes(target(), "x", 0444);
    tree.symlink(target(), "dst/link");
    ASSERT_EQ(::chmod(tree.path("dst").c_str(), 0555), 0);
    EXPECT_FALSE(clearReadOnly(tree.path("dst/link")));
    EXPECT_FALSE(clearReadOnly(tree.path("dst")));
    EXPECT_FALSE(clearReadOnly(tree.path("dst/absent")));
    EXPECT_EQ(modeOf(target()), 0444u) << "the link's target";
    EXPECT_EQ(modeOf(tree.path("dst")), 0555u);
}

TEST_F(FileOps, CopyKeepsDataPermissionsAndTimestamps) {
    const std::string data(300000, 'q'); // more than one read-and-write buffer
    writeBytes(source(), data, 0640);
    const timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source().c_str(), times, 0), 0);

    ASSERT_EQ(copyFile(source(), target()), 0);

    struct stat copied {};
    ASSERT_EQ(::stat(target().c_str(), &copied), 0);
    EXPECT_EQ(readBytes(target()), data);
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(copied.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_EQ(copied.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(copied.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(namesIn(tree.path("dst")), std::set<std::string>{"a.txt"});
}

TEST_F(FileOps, CopyReplacesAReadOnlyOrHiddenTarget) {
    for (const char* name : {"a.txt", ".a.txt"}) {
        const std::string target = tree.path("dst/") + name;
        writeBytes(target, "old target", 0444);
        EXPECT_EQ(copyFile(source(), target, findEntry(target)), 0) << name;
        EXPECT_EQ(readBytes(target), kSourceData) << name;
    }
}

TEST_F(FileOps, CopyFromAnEmptyKernelFileReadsItsData) {
    const std::string target = tree.path("dst/status");
    ASSERT_EQ(copyFile("/proc/self/status", target), 0);
    EXPECT_NE(readBytes(target).find("Pid:"), std::string::npos);
}

TEST_F(FileOps, CopyToTheLongestNameFits) {
    const std::string name(255, 'n');
    writeBytes(tree.path("src/") + name, kSourceData);
    ASSERT_EQ(copyFile(tree.path("src/") + name, tree.path("dst/") + name), 0);
    EXPECT_EQ(namesIn(tree.path("dst")), std::set<std::string>{name});
}

// Holes stay holes: the copy of a sparse file uses no more room than it.
// Across file systems (a tmpfs mounted where root may) the kernel declines
// to copy and read and write do it.
TEST_F(FileOps, CopyKeepsHoles) {
    constexpr off_t kMiB = 1 << 20;
    writeSparse(source(), 100 * kMiB, {{50 * kMiB, std::string(4096, 'd')}});
    ASSERT_LE(bytesUsed(source()), 64 * 1024) << "this file system fills holes";
    tree.dir("other");
    const TmpfsMount other(tree.path("other"), "16m");
    for (const std::string& directory : {tree.path("dst"), tree.path("other")}) {
        SCOPED_TRACE(directory);
        if (directory == tree.path("other") && !other.mounted())
            continue; // a plain directory would repeat the first case
        const std::string target = directory + "/a.txt";
        ASSERT_EQ(copyFile(source(), target), 0);
        EXPECT_LE(bytesUsed(target), 64 * 1024);
        EXPECT_TRUE(sameContents(source(), target));
    }
}

// A file of gigabytes of holes fits a file system of megabytes, as it
// would with cp. The holes need a file system that keeps them: a tmpfs
// mounted for the test where that works, else the temporary directory.
TEST(SparseCopy, AHugeSparseFileFitsASmallFileSystem) {
    constexpr off_t kMiB = 1 << 20;
    constexpr off_t kSize = off_t{5} << 30;
    TempTree tree;
    tree.dir("small");
    const TmpfsMount small(tree.path("small"), "64m");
    const std::string source = tree.path("small/huge");
    const std::string target = tree.path("small/copy");
    std::string pattern(kMiB, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>('a' + i % 26);
    writeSparse(source, kSize, {{0, "head"}, {2048 * kMiB + 12345, pattern}, {kSize - 8192, "tail"}});
    if (bytesUsed(source) > 16 * kMiB)
        GTEST_SKIP() << "no file system at hand keeps holes (mounting a tmpfs needs root)";

    ASSERT_EQ(copyFile(source, target), 0);

    EXPECT_LE(bytesUsed(target), 16 * kMiB);
    EXPECT_TRUE(sameContents(source, target));
}

// A new name is durable only once its directory is synced: the copy syncs
// the target directory after its rename, before it reports success (and a
// Move deletes its source).
TEST_F(FileOps, CopySyncsTheTargetDirectoryAfterTheRename) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing" : "new");
        if (existing)
            writeBytes(target(), "old target");
        const SyscallTrace trace = traceSyscalls([&] { return copyFile(source(), target(), findEntry(target())); });
        ASSERT_EQ(trace.exitStatus, 0);
        EXPECT_TRUE(syncedAfterNaming(trace, std::filesystem::canonical(tree.path("dst")).string()));
        EXPECT_EQ(readBytes(target()), kSourceData);
    }
}

// Every refusal leaves the source and the target's directory as they were.
TEST_F(FileOps, CopyRefusals) {
    const struct {
        const char* what;
        std::function<void(const TempTree&)> prepare;
        std::string source;
        std::string target;
        int error;
    } cases[] = {
        {"same path", {}, "src/a.txt", "src/a.txt", kSameFileError},
        {"hard link",
         [](const TempTree& t) { EXPECT_EQ(::link(t.path("src/a.txt").c_str(), t.path("dst/a.txt").c_str()), 0); },
         "src/a.txt", "dst/a.txt", kSameFileError},
        {"linked directory", [](const TempTree& t) { t.symlink(t.path("src"), "dst/via"); }, "src/a.txt",
         "dst/via/a.txt", kSameFileError},
        {"link to the source", [](const TempTree& t) { t.symlink(t.path("src/a.txt"), "dst/a.txt"); },
         "src/a.txt", "dst/a.txt", kSameFileError},
        {"directory target", [](const TempTree& t) { t.dir("dst/a.txt"); }, "src/a.txt", "dst/a.txt", EISDIR},
        {"FIFO target", [](const TempTree& t) { EXPECT_EQ(::mkfifo(t.path("dst/a.txt").c_str(), 0644), 0); },
         "src/a.txt", "dst/a.txt", EEXIST},
        {"link elsewhere", [](const TempTree& t) { t.symlink("/dev/null", "dst/a.txt"); }, "src/a.txt",
         "dst/a.txt", EEXIST},
        {"directory source", {}, "src", "dst/src", EISDIR},
        {"FIFO source", [](const TempTree& t) { EXPECT_EQ(::mkfifo(t.path("src/fifo").c_str(), 0644), 0); }, "src/fifo",
         "dst/fifo", EINVAL},
        {"link source", [](const TempTree& t) { t.symlink("a.txt", "src/link"); }, "src/link", "dst/link", EINVAL},
        {"absent source", {}, "src/absent", "dst/absent", ENOENT},
        {"absent directory", {}, "src/a.txt", "nowhere/a.txt", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.dir("src");
        t.dir("dst");
        writeBytes(t.path("src/a.txt"), kSourceData, 0444);
        if (c.prepare)
            c.prepare(t);
        const std::set<std::string> sourcesBefore = namesIn(t.path("src"));
        const std::set<std::string> targetsBefore = namesIn(t.path("dst"));

        EXPECT_EQ(copyFile(t.path(c.source), t.path(c.target)), c.error);

        EXPECT_EQ(readBytes(t.path("src/a.txt")), kSourceData);
        EXPECT_EQ(modeOf(t.path("src/a.txt")), 0444u);
        EXPECT_EQ(namesIn(t.path("src")), sourcesBefore);
        EXPECT_EQ(namesIn(t.path("dst")), targetsBefore);
    }
}

// A target is replaced only where that was agreed, and then only the entry
// examined when it was: one that takes the target's place while the copy
// runs (made here just before the final rename) stays, and the copy fails
// with EEXIST, leaving no temporary file and the source as it was.
TEST_F(FileOps, OnlyTheEntryAgreedOnIsReplaced) {
    const auto putIntruder = [](const std::string& target) {
        writeBytes(target + ".new", "intruder");
        EXPECT_EQ(::rename((target + ".new").c_str(), target.c_str()), 0);
    };
    const struct {
        const char* what;
        bool existing;
        bool agreed;
        std::function<void(const std::string&)> meanwhile;
        int error;
        std::string result;
    } cases[] = {
        {"appears, none agreed", false, false, putIntruder, EEXIST, "intruder"},
        {"exists, none agreed", true, false, {}, EEXIST, "old target"},
        {"agreed", true, true, {}, 0, kSourceData},
        {"agreed, then replaced", true, true, putIntruder, EEXIST, "intruder"},
        {"agreed, then removed", true, true, [](const std::string& t) { EXPECT_EQ(::unlink(t.c_str()), 0); }, 0,
         kSourceData},
        {"agreed, then a link in its place", true, true,
         [](const std::string& t) {
             EXPECT_EQ(::unlink(t.c_str()), 0);
             EXPECT_EQ(::symlink("/dev/null", t.c_str()), 0);
         },
         EEXIST, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(target().c_str());
        if (c.existing)
            writeBytes(target(), "old target");
        const std::optional<Entry> examined = findEntry(target());
        const std::optional<Entry> none;
        ASSERT_EQ(examined.has_value(), c.existing);
        setBeforeRenameHook(c.meanwhile ? std::function<void()>([&] { c.meanwhile(target()); }) : nullptr);

        EXPECT_EQ(copyFile(source(), target(), c.agreed ? examined : none), c.error);

        setBeforeRenameHook(nullptr);
        EXPECT_EQ(readBytes(target()), c.result);
        EXPECT_EQ(namesIn(tree.path("dst")), std::set<std::string>{"a.txt"});
        EXPECT_EQ(readBytes(source()), kSourceData);
    }
}

// True while the process sleeps in an open(2) (the reading of
// /proc/PID/syscall is "NR args..." then; "running" or another NR when not).
bool sleepsInOpen(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_openat;
}

// A FIFO given as the source is refused without being opened: a writer
// waiting on it is not woken, and its data reaches the reader it waits for.
TEST_F(FileOps, AFifoSourceIsRefusedUnopened) {
    const std::string fifo = tree.path("src/fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    static constexpr char kPayload[] = "for the real reader";
    ForkedChild writer(::geteuid(), [&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY); // waits for a reader
        return fd >= 0 && ::write(fd, kPayload, sizeof kPayload) == sizeof kPayload ? 0 : 1;
    });
    ASSERT_TRUE(writer.started());
    for (int waited = 0; !sleepsInOpen(writer.pid()) && waited < 10000; ++waited)
        ::usleep(1000);
    ASSERT_TRUE(sleepsInOpen(writer.pid())) << "the writer never came to wait";

    EXPECT_EQ(copyFile(fifo, tree.path("dst/fifo")), EINVAL);

    // A reader that came and went would have woken the writer for good.
    EXPECT_TRUE(sleepsInOpen(writer.pid())) << "the writer was woken";
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "the writer is gone";
    char got[sizeof kPayload] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), static_cast<ssize_t>(sizeof got));
    EXPECT_STREQ(got, kPayload);
    ::close(reader);
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_TRUE(namesIn(tree.path("dst")).empty());
}

// Within one file system the kernel copies; a kernel file comes by read
// and write. Either way the write that fails leaves no trace.
TEST_F(FileOps, AFailedCopyLeavesTheOldTargetAndNoTemporaryFile) {
    const std::string data(64 * 1024, 'd');
    writeBytes(source(), data);
    for (const std::string& from : {source(), std::string("/proc/self/status")}) {
        SCOPED_TRACE(from);
        writeBytes(target(), "old target", 0444);
        int error = 0;
        {
            FileSizeLimit limit(512);
            error = copyFile(from, target(), findEntry(target()));
        }
        EXPECT_EQ(error, EFBIG);
        EXPECT_EQ(readBytes(target()), "old target");
        EXPECT_EQ(modeOf(target()), 0444u);
        EXPECT_EQ(namesIn(tree.path("dst")), std::set<std::string>{"a.txt"});
    }
    EXPECT_EQ(readBytes(source()), data);
}

TEST_F(FileOps, DeleteRemovesAReadOnlyFileOrALinkAlone) {
    writeBytes(target(), "x", 0444);
    tree.symlink(source(), "dst/link");
    ASSERT_EQ(::chmod(source().c_str(), 0444), 0);
    EXPECT_EQ(deleteFile(target()), 0);
    EXPECT_EQ(deleteFile(tree.path("dst/link")), 0);
    EXPECT_TRUE(namesIn(tree.path("dst")).empty());
    EXPECT_EQ(modeOf(source()), 0444u) << "the link's target";
}

// A delete that fails in a directory the deleter may not write clears at
// most the read-only mark of the very file named, by adding the owner's
// write permission to its own mode; a link's target is never changed. As
// root the deleter is another user, for whom the directory is closed.
TEST_F(FileOps, AFailedDeleteChangesNothingButTheFilesOwnWritePermission) {
    const struct {
        const char* name;
        mode_t expected;
    } cases[] = {{"link", 0444}, {"setid", 04755}, {"writable", 0640}};
    const uid_t deleter = runningAsRoot() ? kNobody : ::geteuid();
    writeBytes(source(), "victim", 0444);
    writeBytes(tree.path("dst/setid"), "x", 04555);
    writeBytes(tree.path("dst/writable"), "x", 0640);
    tree.symlink(source(), "dst/link");
    for (const char* name : {"src/a.txt", "dst/setid", "dst/writable"})
        ASSERT_EQ(::chown(tree.path(name).c_str(), deleter, deleter), 0) << name;
    ASSERT_EQ(::chmod(tree.path("dst/setid").c_str(), 04555), 0) << "chown clears set-id bits";
    ASSERT_EQ(::chmod(tree.path("dst").c_str(), 0555), 0);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tree.path("dst/") + c.name;
        ForkedChild child(deleter, [&] { return deleteFile(path) == EACCES ? 0 : 1; });
        EXPECT_EQ(child.wait(), 0) << "the delete fails with EACCES";
        EXPECT_TRUE(findEntry(path));
        EXPECT_EQ(modeOf(c.name == std::string("link") ? source() : path), c.expected);
    }
    EXPECT_EQ(modeOf(source()), 0444u);
}

// Whoever owns a directory can swap a name for a symbolic link to a file of
// the deleter at any moment. The delete that fails there, tried again and
// again, must never change that file.
TEST(DeleteRace, ASwappedNameNeverChangesTheDeletersFiles) {
    if (!runningAsRoot())
        GTEST_SKIP() << "the race needs two user ids, which only root can take";
    TempTree tree;
    tree.dir("owned");
    const std::string victim = tree.path("victim");
    const std::string name = tree.path("owned/x");
    const std::string swapped = tree.path("owned/s");
    writeBytes(victim, "victim", 0600);
    writeBytes(name, "decoy", 04557);
    tree.symlink(victim, "owned/s");
    ASSERT_EQ(::chown(victim.c_str(), kNobody, kNobody), 0);
    for (const std::string& path : {tree.path("owned"), name, swapped})
        ASSERT_EQ(::lchown(path.c_str(), kOtherNobody, kOtherNobody), 0) << path;
    ASSERT_EQ(::chmod(name.c_str(), 04557), 0);

    ForkedChild swapper(kOtherNobody, [&] {
        for (;;)
            ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE);
        return 0;
    });
    ForkedChild deleter(kNobody, [&] {
        for (int attempt = 0; attempt < 50000; ++attempt) {
            if (deleteFile(name) != EACCES)
                return 1;
            struct stat info {};
            if (::stat(victim.c_str(), &info) != 0 || (info.st_mode & 07777) != 0600)
                return 2;
        }
        return 0;
    });
    ASSERT_TRUE(swapper.started());
    EXPECT_EQ(deleter.wait(), 0) << "1: the delete did not fail as expected; 2: the victim's mode changed";
    swapper.stop();
    EXPECT_EQ(modeOf(victim), 0600u);
}

TEST_F(FileOps, DeleteReportsTheErrorOfTheUnlink) {
    tree.dir("dst/sub");
    EXPECT_EQ(deleteFile(tree.path("dst/sub")), EISDIR);
    EXPECT_EQ(deleteFile(tree.path("dst/absent")), ENOENT);
    EXPECT_TRUE(findEntry(tree.path("dst/sub")));
}

} // namespace
