// Walking real directory trees: what is reported, in which order, with
// which paths and records, and how a search ends.
#include "engine/outofmemory.h"
#include "recorder.h"
#include "support/btrfs_mount.h"
#include "support/other_user.h"
#include "support/temp_tree.h"
#include "support/tmpfs_mount.h"
#include "support/without_openat2.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace engine_test;
using sifterly::codeDate;
using sifterly::codeTime;
using sifterly::Value;

// Every test starts from a reset recorder. Tests that search more than once reset it again
// themselves, and set query or onReport only after that reset.
class Scanner : public ::testing::Test {
protected:
    void SetUp() override { recorder().reset(); }
};

// Takes the list by value, so the caller's own order survives. It serves comparisons where the
// file system decides the order of siblings.
std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Keeps the trailing slash: "/r/src/x.c" gives "/r/src/". A path without any slash gives an empty
// string, because npos + 1 wraps to 0.
std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Within one walk the files below any directory come as one block, and the
// directory's own files open that block. Sibling order is the file
// system's, so nothing else is fixed.
void expectDepthFirstPreOrder(const std::vector<std::string>& paths) {
    // Collects every ancestor of every path: "/r/src/x.c" adds "/", "/r/" and "/r/src/". The slash
    // at the end matters for the prefix test below, where "/r/src/" must not claim "/r/src2/x.c".
    std::set<std::string> directories;
    for (const std::string& path : paths)
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            directories.insert(path.substr(0, slash + 1));
    for (const std::string& dir : directories) {
        // afterOwn is one past the last file lying directly in dir, and firstDeeper is the first
        // file further down. With no own files afterOwn stays 0, with no deeper ones firstDeeper
        // stays paths.size(), and the order check then holds by itself. Since dir was cut from one
        // of the paths, count ends at 1 or more.
        std::size_t first = paths.size(), last = 0, count = 0, afterOwn = 0, firstDeeper = paths.size();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!paths[i].starts_with(dir))
                continue;
            first = std::min(first, i);
            last = i;
            ++count;
            if (directoryOf(paths[i]) == dir)
                afterOwn = i + 1;
            else
                firstDeeper = std::min(firstDeeper, i);
        }
        // A block has no gaps: matches at 2, 3 and 4 give 4 - 2 + 1 = 3, equal to the count, while
        // matches at 2, 3 and 5 span 4 places but count only 3.
        EXPECT_EQ(last - first + 1, count) << "files below " << dir << " are not one block";
        // Own files at 0 and 1 with the first deeper one at 2 give 2 <= 2 and pass. Own files at 0
        // and 2 around a deeper one at 1 give 3 > 1 and fail.
        EXPECT_LE(afterOwn, firstDeeper) << "files of " << dir << " come after its subdirectories";
    }
}

struct Stamp {
    Value date, time;
};

// Converts in the local time zone of the test process. tm_mon counts from 0 and needs the + 1,
// while tm_year goes to codeDate as it is, counted from 1900.
Stamp localCodes(std::time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    return {codeDate(local.tm_year, local.tm_mon + 1, local.tm_mday),
            codeTime(local.tm_hour, local.tm_min, local.tm_sec)};
}

// Birth time where the file system keeps one, else the last write.
Stamp creationOf(const std::string& path) {
    struct statx info {};
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info), 0);
    // statx succeeds even where a requested field is not available; only the returned mask tells
    // whether stx_btime was filled in. Without this check a missing birth time would be coded as
    // if it were a real one.
    const bool hasBirth = (info.stx_mask & STATX_BTIME) != 0;
    return localCodes(hasBirth ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec);
}

TEST_F(Scanner, ReportCarriesPathEntryAndRecord) {
    TempTree tree;
    tree.file("ReadMe.txt", 10);
    tree.touch("ReadMe.txt", 2007, 6, 15, 14, 7, 31);
    tree.file("sub/locked.txt");
    // Taking away all write permission is what should turn up as FILE_READONLY in the second
    // report; ReadMe.txt keeps attribute 0 for contrast.
    ASSERT_EQ(::chmod(tree.path("sub/locked.txt").c_str(), 0444), 0);
    setDriveMap("T=" + tree.root());

    // The drive is mapped as "T" but asked for as "t": lookup ignores case, while scanDisk and the
    // disk field of the report keep the letter as the caller wrote it.
    std::string templates = "*.txt", drives = "t";
    ASSERT_TRUE(sifterly::scanAll(templates, drives));
    // Both strings are overwritten straight after scanAll() returns, when the search may still be
    // running, so an engine holding references to them would search for the wrong thing.
    templates.assign("nothing"); // the engine keeps its own copies
    drives.assign("Q");
    EXPECT_EQ(sifterly::exten, "*.TXT");
    EXPECT_EQ(sifterly::scanDisk, "t");
    sifterly::waitScan();
    EXPECT_EQ(recorder().stops(), 1);
    EXPECT_TRUE(recorder().tiWasZeroAtStop());
    EXPECT_TRUE(recorder().errors().empty());

    const std::vector<Report> reports = recorder().reports();
    // Compared without sorting, as the order is fixed here: the root's own file comes before
    // anything in its subdirectory.
    ASSERT_EQ(pathsOf(reports),
              (std::vector<std::string>{tree.path("ReadMe.txt"), tree.path("sub/locked.txt")}));
    const Report& readme = reports[0];
    EXPECT_EQ(readme.name, "ReadMe.txt");
    EXPECT_TRUE(readme.pathNulTerminated);
    EXPECT_EQ(readme.size, 10);
    // The code of 15 June 2007, the date set by touch above. Written as a number, it also catches
    // a mistake in codeDate itself, which an expectation computed with codeDate would share.
    EXPECT_EQ(readme.wdate, 39248);
    EXPECT_EQ(readme.wtime, codeTime(14, 7, 31));
    EXPECT_EQ(readme.adate, 39248);
    EXPECT_EQ(readme.atime, codeTime(14, 7, 31));
    // The creation time cannot be chosen by the test, so it is read back from the file system and
    // put through the same coding.
    const Stamp created = creationOf(readme.path);
    EXPECT_EQ(readme.cdate, created.date);
    EXPECT_EQ(readme.ctime, created.time);
    EXPECT_EQ(readme.attr, 0u);
    EXPECT_EQ(readme.disk, 't');
    EXPECT_FALSE(readme.fat);
    EXPECT_TRUE(readme.searchRunning);
    EXPECT_FALSE(readme.onTestThread);
    EXPECT_EQ(reports[1].attr, unsigned{sifterly::FILE_READONLY});
}

TEST_F(Scanner, OrderIsDriveByDriveTemplateByTemplateDepthFirst) {
    TempTree t, u;
    // src and other hold files both directly and further down, so the check for directory order
    // has something to catch in each of them.
    for (const char* file : {"top.c", "top.h", "src/x.c", "src/w.c", "src/sub/y.c", "src/sub/y.h",
                             "other/o.c", "other/deeper/d.c", "other/deeper/d.h"})
        t.file(file);
    u.file("u.c");
    u.file("lib/u.h");
    setDriveMap("T=" + t.root() + ";U=" + u.root());

    const std::vector<Report> reports = runSearch("*.c *.h", "TU");

    // A run of successive reports with the same drive and extension.
    struct Walk {
        char disk;
        std::string extension;
        std::vector<std::string> paths;
    };
    std::vector<Walk> walks;
    // A new run starts whenever drive or extension changes. If the engine mixed two templates, say
    // .c, .h, .c on drive T, there would be more runs than the four expected and the size check
    // would fail.
    for (const Report& report : reports) {
        const std::string extension = report.path.substr(report.path.rfind('.'));
        if (walks.empty() || walks.back().disk != report.disk || walks.back().extension != extension)
            walks.push_back({report.disk, extension, {}});
        walks.back().paths.push_back(report.path);
    }
    const std::vector<Walk> expected = {
        {'T', ".c", {t.path("top.c"), t.path("src/x.c"), t.path("src/w.c"), t.path("src/sub/y.c"),
                     t.path("other/o.c"), t.path("other/deeper/d.c")}},
        {'T', ".h", {t.path("top.h"), t.path("src/sub/y.h"), t.path("other/deeper/d.h")}},
        {'U', ".c", {u.path("u.c")}},
        {'U', ".h", {u.path("lib/u.h")}},
    };
    ASSERT_EQ(walks.size(), expected.size()) << testing::PrintToString(pathsOf(reports));
    for (std::size_t i = 0; i < walks.size(); ++i) {
        EXPECT_EQ(walks[i].disk, expected[i].disk);
        EXPECT_EQ(walks[i].extension, expected[i].extension);
        // Which files belong to the walk is compared without regard to order; the order is then
        // judged separately by the rule that holds on any file system.
        EXPECT_EQ(sorted(walks[i].paths), sorted(expected[i].paths));
        expectDepthFirstPreOrder(walks[i].paths);
    }
}

TEST_F(Scanner, DriveStringsMapsAndTemplateLists) {
    TempTree a, b;
    a.file("a.txt");
    b.file("b.txt");
    const std::string aFile = a.path("a.txt"), bFile = b.path("b.txt");
    const std::string both = "T=" + a.root() + ";U=" + b.root();
    struct Case {
        std::string map, templates, drives;
        std::vector<std::string> paths;
    };
    // Drives are searched in the order of the drive string, not of the map, so "UT" gives b.txt
    // first. A repeated drive is searched again, and a file matching two templates is reported
    // once for each: "*.txt" and "a*" both find a.txt. Letters without a mapping are passed over,
    // and an empty drive or template list gives a search that ends with no reports and no errors.
    const Case cases[] = {
        {"T=" + a.root(), "*.txt", "T", {aFile}},
        {"t=" + a.root(), "*.TXT", "T", {aFile}},
        {"T=" + a.root() + "/", "*.txt", "t", {aFile}},
        {both, "*.txt", "UT", {bFile, aFile}},
        {both, "*.txt", "TT", {aFile, aFile}},
        {both, "\t*.txt \t a* ", "T", {aFile, aFile}},
        {both, "*.txt", "QT", {aFile}},
        {both, "*.txt", std::string(30, 'T'), std::vector<std::string>(30, aFile)},
        {both, std::string(300, ' ') + "*.txt", "T", {aFile}},
        {both, "*.txt", "Q1:", {}},
        {both, "*.txt", "", {}},
        {both, " \t ", "T", {}},
        {both, "", "T", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("map \"" + c.map + "\" templates \"" + c.templates + "\" drives \"" + c.drives + "\"");
        recorder().reset();
        setDriveMap(c.map);
        // Each tree holds a single file, so the expected lists fix the exact order and number of
        // reports.
        EXPECT_EQ(pathsOf(runSearch(c.templates, c.drives)), c.paths);
        EXPECT_TRUE(recorder().errors().empty());
    }
}

// A failed ASSERT in a void helper like this leaves only the helper; the calling test is marked as
// failed but runs on.
void makeFifo(const TempTree& tree, const std::string& name) {
    ASSERT_EQ(::mkfifo(tree.path(name).c_str(), 0644), 0);
}

void makeSocket(const TempTree& tree, const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = tree.path(name);
    // Strictly shorter, because copy() adds no terminator: the last byte left over from the zeroed
    // address ends the path.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // the socket file stays
}

TEST_F(Scanner, OnlyVisibleRegularFilesAndDirectoriesTakePart) {
    TempTree tree;
    // The name with \xE9 is not valid UTF-8 and must come back byte for byte. The dot names cover
    // a hidden file, a hidden directory and visible names inside hidden directories, at the root
    // and below it.
    for (const char* file : {"real.txt", "sub/s.txt", "caf\xE9.txt", ".hidden.txt", "sub/.hidden.txt", ".git/in.txt",
                             ".git/deep/in.txt", "sub/.cache/in.txt"})
        tree.file(file);
    tree.symlink("real.txt", "link.txt");
    tree.symlink("sub", "linkdir");
    // Links to "." and ".." lead back into the tree or above it, so a walk that followed them
    // would report files again or stray outside the root.
    tree.symlink(".", "loop");
    tree.symlink("..", "sub/back");
    tree.symlink("nowhere.txt", "dangling.txt");
    makeFifo(tree, "pipe.txt");
    makeSocket(tree, "socket.txt");
    // Making a device node needs root, so other users run the test without this one entry.
    if (runningAsRoot()) {
        ASSERT_EQ(::mknod(tree.path("device.txt").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
    }
    setDriveMap("T=" + tree.root());

    // The template "*" accepts every name, so whatever is left out was left out for its kind or
    // its leading dot.
    EXPECT_EQ(sorted(pathsOf(runSearch("*", "T"))),
              sorted({tree.path("real.txt"), tree.path("sub/s.txt"), tree.path("caf\xE9.txt")}));
}

// The FAT flag follows the drive; on a FAT drive reading a creation or
// access value is a query error at every evaluation.
TEST_F(Scanner, FatFlagFollowsTheDrive) {
    TempTree f, n;
    f.file("f.txt");
    n.file("n.txt");
    const std::string fatError = "FAT does not support this function:  CDATE";
    struct Case {
        std::string fsName;
        bool fat;
    };
    // The names differ in case on purpose: "MSDOS" and "exFAT" must be recognized as well as
    // "vfat".
    for (const Case& c : {Case{"vfat", true}, Case{"MSDOS", true}, Case{"exFAT", true}, Case{"ext4", false}}) {
        SCOPED_TRACE("file system " + c.fsName);
        recorder().reset();
        // "OR 1" makes the query true whatever the creation date is, so a file that does not match
        // can only be the result of the query error.
        recorder().query = "CDATE > 01.01.95 OR 1";
        // F carries a file system name in the map and N does not. N is searched second, so a flag
        // left over from F would show in its report.
        setDriveMap("F:" + c.fsName + "=" + f.root() + ";N=" + n.root());
        const std::vector<Report> reports = runSearch("*.txt", "FN");
        ASSERT_EQ(pathsOf(reports), (std::vector<std::string>{f.path("f.txt"), n.path("n.txt")}));
        EXPECT_EQ(reports[0].fat, c.fat);
        EXPECT_EQ(reports[0].matched, !c.fat);
        EXPECT_EQ(reports[0].errors, c.fat ? std::vector<std::string>{fatError} : std::vector<std::string>{});
        EXPECT_FALSE(reports[1].fat);
        EXPECT_TRUE(reports[1].matched);
        EXPECT_TRUE(reports[1].errors.empty());
    }
}

// Walkers read ahead, so a file deleted after its directory was read may
// still be reported; files gone before are passed over, and what is
// reported keeps the walk's order, each path once.
TEST_F(Scanner, FilesVanishingDuringTheWalkArePassedOver) {
    TempTree tree;
    setDriveMap("T=" + tree.root());
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        // The files are made anew for each thread count, since the previous round deleted most of
        // them.
        for (int d = 0; d < 20; ++d)
            for (int f = 0; f < 30; ++f)
                tree.file("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt");
        recorder().reset();
        // An undisturbed search gives the reference order, which the file system decides, and so
        // has to run before anything is deleted.
        const std::vector<std::string> undisturbed = pathsOf(runSearch("*.txt", "T"));
        ASSERT_EQ(undisturbed.size(), 600u);
        recorder().reset();
        sifterly::scanThreads = threads;
        std::string firstDir;
        // The first report picks the directory to keep and deletes the files of all others, 19 *
        // 30 = 570 of them. Once firstDir is set, later calls return at once.
        recorder().onReport = [&](const Report& report) {
            if (!firstDir.empty())
                return;
            firstDir = directoryOf(report.path);
            for (const std::string& path : undisturbed)
                if (directoryOf(path) != firstDir)
                    ::unlink(path.c_str());
        };
        const std::vector<std::string> paths = pathsOf(runSearch("*.txt", "T"));
        // scanThreads is global, so it is put back before the next round's reference search and
        // before other tests run.
        sifterly::scanThreads = 0;
        // Paths are ordered by their place in the reference list, so includes() asks for a
        // subsequence of it. For a reference A, B, C the list A, C passes, while C, A and A, A
        // fail. A path unknown to the reference ranks behind all others and fails too.
        EXPECT_TRUE(std::includes(undisturbed.begin(), undisturbed.end(), paths.begin(), paths.end(),
                                  [&](const std::string& a, const std::string& b) {
                                      return std::find(undisturbed.begin(), undisturbed.end(), a) <
                                             std::find(undisturbed.begin(), undisturbed.end(), b);
                                  }))
            << "not the walk's order, or a path twice";
        // Nothing was deleted from the first directory, so all 30 of its files must still be
        // reported, however many others vanished.
        EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                                [&](const std::string& p) { return directoryOf(p) == firstDir; }),
                  30);
    }
}

TEST_F(Scanner, EndScanStopsCallbacksAndSkipsStop) {
    TempTree tree;
    const int fileCount = 40;
    for (int i = 0; i < fileCount; ++i)
        tree.file("f" + std::to_string(i) + ".txt");
    // At 20 ms for each report the 40 files need about 800 ms, which leaves endScan() ample time
    // to cut in after the first one.
    recorder().onReport = [](const Report&) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    setDriveMap("T=" + tree.root());

    ASSERT_TRUE(sifterly::scanAll("*.txt", "T"));
    ASSERT_TRUE(recorder().waitForReports(1));
    sifterly::endScan();
    // Counted as soon as endScan() returns: from here on no callback may arrive.
    const std::size_t reported = recorder().reports().size();
    EXPECT_EQ(sifterly::ti.load(), 0u);
    EXPECT_LT(reported, std::size_t{fileCount});
    // Ten times the length of one report, so a walker still at work would give itself away by a
    // higher count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder().reports().size(), reported);
    // A search that is ended this way gets no Stop(), unlike one that runs to its end, which gets
    // exactly one.
    EXPECT_EQ(recorder().stops(), 0);

    // The engine is ready for the next search.
    recorder().reset();
    EXPECT_EQ(runSearch("*.txt", "T").size(), std::size_t{fileCount});
}

TEST_F(Scanner, SizesBeyondFourGigabytes) {
    TempTree tree;
    const int fd = ::open(tree.path("big.dat").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 5000000000), 0); // sparse: takes no disk space
    ::close(fd);
    // Both halves need more than 32 bits: cut to 32 bits the size would be 5000000000 - 4294967296
    // = 705032704, and neither comparison would hold.
    recorder().query = "SIZE = 5000000000 AND SIZE > 4294967296";
    setDriveMap("T=" + tree.root());

    const std::vector<Report> reports = runSearch("*", "T");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].size, 5000000000);
    EXPECT_TRUE(reports[0].matched);
    EXPECT_TRUE(reports[0].errors.empty());
}

// Made through directory handles: the full path is past what mkdir takes.
std::string makeDeepChain(const TempTree& tree, int levels, const std::string& dirName) {
    int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return a string.
    EXPECT_GE(fd, 0);
    std::string relative;
    for (int i = 0; i < levels; ++i) {
        EXPECT_EQ(::mkdirat(fd, dirName.c_str(), 0755), 0);
        // Each level is opened relative to its parent, whose handle is then closed, so no more
        // than two handles of the chain are open at a time, however deep it gets.
        const int child = ::openat(fd, dirName.c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_GE(child, 0);
        ::close(fd);
        fd = child;
        relative += dirName + "/";
    }
    const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(fd);
    return relative + "deep.txt";
}

TEST_F(Scanner, PathsLongerThanPathMaxAreReportedWhole) {
    std::string root;
    {
        // The inner scope destroys the tree before the last check, which looks at whether its
        // removal coped with the deep chain.
        TempTree tree;
        root = tree.root();
        // 600 levels of 12 letters and a slash make 7800 bytes, plus 8 for "deep.txt", well past
        // the 4096 of PATH_MAX on Linux.
        const std::string deep = makeDeepChain(tree, 600, std::string(12, 'd'));
        ASSERT_GT(tree.path(deep).size(), std::size_t{PATH_MAX});
        setDriveMap("T=" + tree.root());

        EXPECT_EQ(pathsOf(runSearch("*.txt", "T")), std::vector<std::string>{tree.path(deep)});
    }
    EXPECT_FALSE(std::filesystem::exists(root)) << "the test tree could not remove the deep chain";
}

TEST_F(Scanner, OtherFileSystemsAreNotEntered) {
    if (!runningAsRoot())
        GTEST_SKIP() << "mounting needs root";
    TempTree tree;
    tree.file("out.txt");
    tree.dir("mnt");
    // Declared after the tree and therefore destroyed before it.
    TmpfsMount mount(tree.path("mnt"), "1m");
    if (!mount.mounted())
        GTEST_SKIP() << "this host refuses mount(2)";
    // Written after mounting, so these files lie on the mounted file system and not in the
    // directory underneath it.
    tree.file("mnt/in.txt");
    tree.file("mnt/sub/in.txt");
    setDriveMap("T=" + tree.root());

    EXPECT_EQ(pathsOf(runSearch("*.txt", "T")), std::vector<std::string>{tree.path("out.txt")});
}

// Ends each path with a newline, so a list of reports can be handed back as one string.
std::string joinedPaths(const std::vector<Report>& reports) {
    std::string joined;
    for (const Report& report : reports)
        joined += report.path + "\n";
    return joined;
}

// A search whose walk finds no memory ends: Stop() follows once, with
// scanFailure() saying why, and nothing is reported from then on, on one
// thread or several. The next search starts afresh.
TEST_F(Scanner, RunningOutOfMemoryEndsTheSearch) {
    TempTree tree;
    tree.file("a/x.txt");
    tree.file("b/y.txt");
    setDriveMap("T=" + tree.root());
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        recorder().reset();
        sifterly::scanThreads = threads;
        sifterly::everyReadOutOfMemory = true;
        // The drive is named twice, so a search that merely gave up one walk and went on to the
        // next would still have work to do after the failure.
        EXPECT_TRUE(runSearch("*.txt", "TT").empty());
        sifterly::everyReadOutOfMemory = false;
        EXPECT_EQ(sifterly::scanFailure(), sifterly::ScanFailure::OutOfMemory);
    }
    sifterly::scanThreads = 0;
    recorder().reset();
    // Both files are found again and the failure is back to None, so neither the lost memory nor
    // its reason carries over.
    EXPECT_EQ(runSearch("*.txt", "T").size(), 2u);
    EXPECT_EQ(sifterly::scanFailure(), sifterly::ScanFailure::None);
}

// A btrfs subvolume has a device number of its own but is no mount point:
// the walk stays out of it as find -xdev does, from the file system's top
// and from a subvolume alike, with openat2 and on kernels without it.
TEST_F(Scanner, NestedSubvolumesAreNotEntered) {
    if (!runningAsRoot())
        GTEST_SKIP() << "mounting needs root";
    TempTree tree;
    tree.dir("fs");
    BtrfsMount btrfs(tree.path("image"), tree.path("fs"));
    if (btrfs.noLoopDevices())
        GTEST_SKIP() << "this host has no loop devices";
    ASSERT_TRUE(btrfs.mounted()) << btrfs.failure();
    tree.file("fs/top.txt");
    tree.file("fs/plain/a.txt");
    ASSERT_TRUE(btrfs.subvolume("sub"));
    tree.file("fs/sub/b.txt");
    tree.file("fs/sub/dir/c.txt");
    ASSERT_TRUE(btrfs.subvolume("sub/nested"));
    tree.file("fs/sub/nested/d.txt");
    // T starts at the top of the file system and U inside the subvolume. b.txt and c.txt may come
    // through U only: if the walk of T entered sub, they would appear twice. d.txt lies in a
    // subvolume below both starting points and must not appear at all.
    setDriveMap("T=" + tree.path("fs") + ";U=" + tree.path("fs/sub"));
    const std::vector<std::string> expected = {tree.path("fs/top.txt"), tree.path("fs/plain/a.txt"),
                                               tree.path("fs/sub/b.txt"), tree.path("fs/sub/dir/c.txt")};

    const auto lines = [](const std::vector<std::string>& paths) {
        std::string joined;
        for (const std::string& path : sorted(paths))
            joined += path + "\n";
        return joined;
    };
    for (const bool withOpenat2 : {true, false}) {
        const auto seen = runInChild(::geteuid(), [&] {
            // openat2 is refused inside the function given to runInChild, right before the search.
            // If that fails, the returned text equals no list of paths, so the round fails instead
            // of quietly repeating the first one.
            if (!withOpenat2 && !refuseOpenat2())
                return std::string("cannot refuse openat2");
            return lines(pathsOf(runSearch("*.txt", "TU")));
        });
        EXPECT_EQ(seen, lines(expected)) << (withOpenat2 ? "with openat2" : "without openat2");
    }
}

TEST_F(Scanner, UnreadableDirectoriesAreSkipped) {
    TempTree tree;
    tree.file("locked/in.txt");
    tree.file("locked/sub/in.txt");
    tree.file("open/o.txt");
    // Mode 0 keeps ordinary users from listing the directory or reaching anything below it,
    // locked/sub included.
    ASSERT_EQ(::chmod(tree.path("locked").c_str(), 0), 0);
    setDriveMap("T=" + tree.root());

    // Root is not held back by permission bits, so the search runs as another user; otherwise the
    // locked files would be reported when the tests run as root.
    EXPECT_EQ(runAsOtherUser([] { return joinedPaths(runSearch("*.txt", "T")); }),
              tree.path("open/o.txt") + "\n");
}

} // namespace
