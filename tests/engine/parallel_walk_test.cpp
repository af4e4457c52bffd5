// The walk on several threads: the same reports in the same order as on
// one, on trees that are deep, wide or changed while they are walked, and
// a clean end when a search is ended at any moment.
#include "engine/readpace.h"
#include "recorder.h"
#include "support/other_user.h"
#include "support/syscall_trace.h"
#include "support/temp_tree.h"
#include "support/tmpfs_mount.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace engine_test;

class ParallelWalk : public ::testing::Test {
protected:
    void SetUp() override { recorder().reset(); }
    void TearDown() override {
        sifterly::scanThreads = 0;
        sifterly::everyReadSlow = false;
    }

    // Paths and sizes, in report order, of one search on `threads` walkers.
    static std::vector<std::string> walk(unsigned threads, std::string_view templates = "*") {
        recorder().reset();
        sifterly::scanThreads = threads;
        std::vector<std::string> seen;
        for (const Report& report : runSearch(templates, "T"))
            seen.push_back(report.path + " " + std::to_string(report.size));
        return seen;
    }
};

// Each level holds a file, a directory with a file beside the way down,
// and the way down, so that many directories stay open to come back to.
void makeDeepComb(const TempTree& tree, int levels) {
    std::string dir;
    for (int i = 0; i < levels; ++i) {
        dir += "l" + std::to_string(i) + "/";
        tree.file(dir + "f.txt", static_cast<std::size_t>(i));
        tree.file(dir + "side/s.txt", 1);
    }
}

void makeWide(const TempTree& tree) {
    for (int i = 0; i < 3000; ++i)
        tree.file("wide/file" + std::to_string(i) + ".txt");
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 3; ++j)
            tree.file("wide/sub" + std::to_string(i) + "/f" + std::to_string(j) + ".dat", 2);
}

// Directories nested at random, with a few files each.
void makeRandom(const TempTree& tree, unsigned seed, int directories) {
    std::mt19937 random(seed);
    std::vector<std::string> dirs = {""};
    for (int i = 0; i < directories; ++i) {
        const std::string& parent = dirs[random() % dirs.size()];
        dirs.push_back(parent + "d" + std::to_string(i) + "/");
        tree.dir(dirs.back());
        for (unsigned f = random() % 8; f > 0; --f)
            tree.file(dirs.back() + "f" + std::to_string(f) + (f % 2 ? ".txt" : ".c"), f);
    }
}

TEST_F(ParallelWalk, SameReportsInTheSameOrderAsOneThread) {
    struct Case {
        const char* name;
        void (*make)(const TempTree&);
    };
    const Case cases[] = {
        {"deep comb, deeper than the handles kept open", [](const TempTree& t) { makeDeepComb(t, 150); }},
        {"wide directories", makeWide},
        {"random tree", [](const TempTree& t) { makeRandom(t, 7, 400); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        c.make(tree);
        setDriveMap("T=" + tree.root());
        const std::vector<std::string> one = walk(1);
        ASSERT_FALSE(one.empty());
        for (const unsigned threads : {2u, 3u, 8u})
            EXPECT_EQ(walk(threads), one) << threads << " threads";
        EXPECT_EQ(walk(4, "*.txt *.c"), walk(1, "*.txt *.c"));
        sifterly::everyReadSlow = true; // helpers read as well, as from a cold disk
        for (const unsigned threads : {1u, 2u})
            EXPECT_EQ(walk(threads), one) << threads << " threads and their helpers";
        sifterly::everyReadSlow = false;
    }
}

// What a walk did with directory handles, read from its system calls.
struct HandleUse {
    std::size_t opens = 0; // directories opened, reopenings included
    std::size_t most = 0;  // the most open at once, the root's included
};

HandleUse handleUse(const ThreadSyscallTrace& trace) {
    HandleUse use;
    std::set<long long> open;
    for (const ThreadSyscallEvent& call : trace.events) {
        const bool opensDirectory = call.number == SYS_openat2 ||
                                    (call.number == SYS_openat && (call.args[2] & O_DIRECTORY)) ||
                                    (call.number == SYS_fcntl && call.args[1] == F_DUPFD_CLOEXEC);
        if (opensDirectory && call.returned && call.result >= 0) {
            ++use.opens;
            open.insert(call.result);
            use.most = std::max(use.most, open.size());
        }
        // Counted gone at its entry, a closing handle never inflates the count.
        if (call.number == SYS_close && !call.returned)
            open.erase(static_cast<long long>(call.args[0]));
    }
    return use;
}

// A chain of directories, each level holding side directories made both
// before and after the way down, so that whether the file system lists
// the newest or the oldest first, some wait until the walk comes back up
// from the levels below. Returns how many directories the comb holds.
std::size_t makeComb(const TempTree& tree, const std::string& top, int levels) {
    std::string dir = top + "/";
    for (int i = 0; i < levels; ++i) {
        tree.dir(dir + "a");
        tree.dir(dir + "b");
        tree.dir(dir + "m");
        dir += "m/";
    }
    return static_cast<std::size_t>(levels) * 3 + 1;
}

// Walking back up a comb reopens no level from the top: the handles
// opened grow with the tree, and no more stay open than the budget (64).
TEST_F(ParallelWalk, CombsOpenEachDirectoryAboutOnceWithinTheHandleBudget) {
    TempTree tree;
    tree.dir("comb");
    std::optional<TmpfsMount> newestFirst; // tmpfs lists the newest entry first
    if (runningAsRoot())
        newestFirst.emplace(tree.path("comb"), "64m");
    const std::size_t directories = makeComb(tree, "comb", 1000);
    setDriveMap("T=" + tree.path("comb"));
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const ThreadSyscallTrace trace = traceThreadSyscalls([threads] {
            sifterly::scanThreads = threads;
            return runSearch("*", "T").empty() ? 0 : 1;
        });
        ASSERT_EQ(trace.exitStatus, 0);
        const HandleUse use = handleUse(trace);
        // How often a handle is opened again depends on timing when threads
        // race (up to 4.7 times the directories under a sanitizer on a busy
        // machine); a walk that climbs from the top again opens hundreds of
        // times the directories, so a small multiple still tells the two apart.
        EXPECT_LE(use.opens, (threads == 1 ? 4 : 16) * directories);
        EXPECT_LE(use.most, std::size_t{64});
    }
}

// The reports of a disturbed walk are the undisturbed ones with some of
// the disturbed directories' files left out: in the same order, none twice.
void expectUndisturbedLess(const std::vector<std::string>& seen, const std::vector<std::string>& undisturbed,
                           const std::string& disturbedMark) {
    std::size_t next = 0;
    for (const std::string& path : seen) {
        while (next < undisturbed.size() && undisturbed[next] != path) {
            EXPECT_NE(undisturbed[next].find(disturbedMark), std::string::npos)
                << "left out though not disturbed: " << undisturbed[next];
            ++next;
        }
        ASSERT_LT(next, undisturbed.size()) << "out of order, twice, or never there: " << path;
        ++next;
    }
    for (; next < undisturbed.size(); ++next)
        EXPECT_NE(undisturbed[next].find(disturbedMark), std::string::npos)
            << "left out though not disturbed: " << undisturbed[next];
}

void makeDisturbable(const TempTree& tree) {
    for (int d = 0; d < 30; ++d) {
        const std::string dir = (d % 2 ? "gone" : "kept") + std::to_string(d) + "/";
        for (int f = 0; f < 20; ++f)
            tree.file(dir + "f" + std::to_string(f) + ".txt", 1);
        tree.file(dir + "sub/s.txt", 1);
    }
}

// At the first report, every "gone" directory is moved out of the drive.
TEST_F(ParallelWalk, DirectoriesVanishingDuringTheWalk) {
    for (const unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TempTree tree, elsewhere;
        makeDisturbable(tree);
        setDriveMap("T=" + tree.root());
        const std::vector<std::string> undisturbed = walk(threads);
        recorder().reset();
        recorder().onReport = [&, moved = false](const Report&) mutable {
            for (int d = 1; d < 30 && !moved; d += 2) {
                const std::string name = "gone" + std::to_string(d);
                ::rename(tree.path(name).c_str(), elsewhere.path(name).c_str());
            }
            moved = true;
        };
        sifterly::scanThreads = threads;
        std::vector<std::string> seen;
        for (const Report& report : runSearch("*", "T"))
            seen.push_back(report.path + " " + std::to_string(report.size));
        expectUndisturbedLess(seen, undisturbed, "/gone");
    }
}

// At the first report, every "gone" directory is made unreadable, which
// only keeps out a user without root rights.
TEST_F(ParallelWalk, DirectoriesBecomingUnreadableDuringTheWalk) {
    TempTree tree;
    makeDisturbable(tree);
    handToOtherUser(tree.root());
    setDriveMap("T=" + tree.root());
    const std::vector<std::string> undisturbed = walk(1);
    const auto seen = runAsOtherUser([&] {
        recorder().reset();
        recorder().onReport = [&, locked = false](const Report&) mutable {
            for (int d = 1; d < 30 && !locked; d += 2)
                ::chmod(tree.path("gone" + std::to_string(d)).c_str(), 0);
            locked = true;
        };
        sifterly::scanThreads = 3;
        std::string joined;
        for (const Report& report : runSearch("*", "T"))
            joined += report.path + " " + std::to_string(report.size) + "\n";
        return joined;
    });
    ASSERT_TRUE(seen.has_value());
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = seen->find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(seen->substr(start, end - start));
    expectUndisturbedLess(lines, undisturbed, "/gone");
}

// Ended after a random number of reports, on a random number of threads,
// with helpers joining and stepping back now and then: what came is the
// start of the whole walk, nothing follows the end, and Stop() is not
// called.
TEST_F(ParallelWalk, EndingAtRandomMoments) {
    TempTree tree;
    makeRandom(tree, 11, 150);
    setDriveMap("T=" + tree.root());
    recorder().reset();
    const std::vector<std::string> whole = pathsOf(runSearch("*", "T"));
    ASSERT_GT(whole.size(), 100u);

    std::mt19937 random(2024);
    for (int round = 0; round < 60; ++round) {
        const std::size_t endAfter = random() % (whole.size() + 1);
        const unsigned threads = 1 + random() % 4;
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(threads) + " threads, end after " +
                     std::to_string(endAfter));
        recorder().reset();
        recorder().onReport = [pace = random()](const Report&) mutable {
            pace = pace * 1103515245 + 12345;
            if ((pace >> 16) % 16 == 0)
                sifterly::everyReadSlow = !sifterly::everyReadSlow;
        };
        sifterly::scanThreads = threads;
        ASSERT_TRUE(sifterly::scanAll("*", "T"));
        ASSERT_TRUE(recorder().waitForReports(endAfter));
        sifterly::endScan();
        const std::vector<std::string> seen = pathsOf(recorder().reports());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(recorder().reports().size(), seen.size()) << "a report after the end";
        ASSERT_LE(seen.size(), whole.size());
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), whole.begin())) << "not the start of the walk";
        EXPECT_LE(recorder().stops(), seen.size() == whole.size() ? 1 : 0);
    }
}

} // namespace
