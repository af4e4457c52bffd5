// sifterly-indexd on a tree the test changes in bursts: while changes are
// pending, cmdtavel -i walks (never an old answer); once the service has
// caught up, -i gives the walk's bytes from the index. A service killed at
// any moment leaves the next search right, and a second copy is refused.
#include "console/console_test.h"
#include "support/cache_files.h"
#include "support/other_user.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The built program, copied where the other user may run it.
class ServiceCopy {
public:
    ServiceCopy() {
        char pattern[] = "/tmp/sifterly-indexd-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        dir_ = pattern;
        std::filesystem::permissions(dir_, std::filesystem::perms(0755));
        std::filesystem::copy_file(INDEXD_PATH, dir_ + "/sifterly-indexd");
        path_ = dir_ + "/sifterly-indexd";
    }
    ~ServiceCopy() { std::filesystem::remove_all(dir_); }
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
};

class IndexdTest : public ConsoleTest {
protected:
    void SetUp() override {
        if (runningAsRoot()) {
            ASSERT_EQ(::chown(cache.root().c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(::chown(outside.root().c_str(), kOtherUser, kOtherUser), 0);
        }
    }
    void TearDown() override {
        if (service_ > 0)
            stopService(SIGKILL);
    }

    // Started as the other user when the tests run as root, like cmdtavel.
    pid_t startService(std::vector<std::string> args = {"T"}) const {
        std::vector<std::string> argv{copy.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"SIFTERLY_DRIVES=" + driveT(), "XDG_CACHE_HOME=" + cacheHome_,
                                     "PATH=/usr/bin:/bin"};
        std::vector<char*> argp, envp;
        for (auto& a : argv)
            argp.push_back(a.data());
        for (auto& e : env)
            envp.push_back(e.data());
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string log = cacheHome_ + "/indexd.log";
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                                     ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0))
                ::_exit(126);
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0)
                ::dup2(fd, 2);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }
    // Returns once the new service has written its first mark: a mark left
    // "current" by a killed one must not pass for the new one's.
    void start(std::vector<std::string> args = {"T"}) {
        const ino_t before = markInode();
        service_ = startService(std::move(args));
        for (const auto end = std::chrono::steady_clock::now() + 5s;
             markInode() == before && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(1ms);
    }
    // The exit status, or -signal.
    int stopService(int signal) {
        ::kill(service_, signal);
        int status = 0;
        ::waitpid(service_, &status, 0);
        service_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    std::string log() const {
        std::ifstream in(cacheHome_ + "/indexd.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string markPath() const { return cacheFileIn(cacheHome_ + "/sifterly", ".mark"); }
    // Every mark is written anew and renamed into place: a new inode.
    ino_t markInode() const {
        struct stat status {};
        return ::stat(markPath().c_str(), &status) == 0 ? status.st_ino : 0;
    }
    // The state word of the drive's mark, "" without one.
    std::string mark() const {
        std::ifstream in(markPath());
        std::string first, state;
        std::getline(in, first);
        std::getline(in, state);
        return state;
    }
    // Polls the mark until `wanted` holds; false after the bound.
    bool waitFor(const std::function<bool(const std::string&)>& wanted, std::chrono::seconds bound = 20s) const {
        for (const auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
            if (wanted(mark()))
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    bool settled() const {
        return waitFor([](const std::string& m) { return m == "current"; });
    }

    RunResult cmdtavel(std::vector<std::string> args, const std::string& input = "1\n") const {
        RunOptions options;
        options.args = std::move(args);
        options.env["SIFTERLY_DRIVES"] = driveT();
        options.env["XDG_CACHE_HOME"] = cacheHome_;
        options.input = input;
        options.unprivileged = runningAsRoot();
        return runProgram(options);
    }

    // -i prints the walk's paths and status; from the index (no note on
    // stderr) when `fromIndex`. Names alone, sizes and dates, a rare name
    // (its rows found first), and a query error at the first file whose
    // name matches.
    void expectSameAsWalk(const std::string& step, bool fromIndex) const {
        const std::pair<std::string, std::string> searches[] = {
            {"*", "1"}, {"*", "SIZE > 3 AND WDATE >= 01.01.2020"}, {"f4.txt", "SIZE > 0"}, {"*.c", "SIZE >"}};
        for (const auto& [mask, query] : searches) {
            const RunResult walk = cmdtavel({"T", mask}, query + "\n");
            const RunResult indexed = cmdtavel({"-i", "T", mask}, query + "\n");
            EXPECT_EQ(indexed.out, walk.out) << step << ", query " << query;
            EXPECT_EQ(indexed.exitCode, walk.exitCode) << step << describeEnd(indexed);
            if (fromIndex) {
                EXPECT_EQ(indexed.err, walk.err) << step;
            }
        }
    }

    // Made by the other user, who owns the tree, when the tests run as
    // root: handing the tree over afterwards would touch every directory
    // and so hide a change the service missed.
    void change(const std::function<void()>& burst) const {
        if (!runningAsRoot())
            return burst();
        ASSERT_TRUE(runAsOtherUser([&] {
            burst();
            return std::string();
        }));
    }

    std::string indexPath() const { return cacheFileIn(cacheHome_ + "/sifterly", ".index"); }
    void changeInBursts(std::vector<std::string> args);

    TempTree cache;
    TempTree outside; // beside the drive, to move directories out to
    std::string cacheHome_ = cache.root();
    ServiceCopy copy;
    pid_t service_ = -1;
};

// The bursts of changes after which the service must catch up, started
// with `args`.
void IndexdTest::changeInBursts(std::vector<std::string> args) {
    tree.file("f1.txt", 5);
    tree.file("a/f3.c", 40);
    tree.file("a/b/f4.txt", 2);
    tree.file(".hidden/f6.txt", 9);
    tree.file("c/g1.txt", 12);
    handToOtherUser(tree.root());
    start(std::move(args));
    ASSERT_TRUE(settled()) << mark() << log();
    expectSameAsWalk("as made", true);

    const std::vector<std::pair<std::string, std::function<void()>>> bursts = {
        {"after creating files and directories", [&] {
             tree.file("a/new.txt", 3);
             tree.file("d/e/f/f8.txt", 30);
             tree.file("d/e/f9", 1);
         }},
        {"after deleting", [&] {
             std::filesystem::remove(tree.path("f1.txt"));
             std::filesystem::remove_all(tree.path("c"));
         }},
        {"after renaming", [&] {
             std::filesystem::rename(tree.path("a/new.txt"), tree.path("a/b/moved.txt"));
             std::filesystem::rename(tree.path("d"), tree.path("a/d2"));
             tree.file("a/d2/e/f/inmoved.txt", 4); // inside a directory that moved
         }},
        {"after growing and touching", [&] {
             std::ofstream(tree.path("a/b/f4.txt"), std::ios::app) << std::string(100, 'x');
             tree.touch("a/f3.c", 2021, 2, 3);
         }},
        {"after a hidden directory is renamed visible", [&] {
             std::filesystem::rename(tree.path(".hidden"), tree.path("shown"));
         }},
        {"with a directory of mode 0", [&] { ASSERT_EQ(::chmod(tree.path("a/b").c_str(), 0), 0); }},
        {"with that directory readable again", [&] { ASSERT_EQ(::chmod(tree.path("a/b").c_str(), 0755), 0); }},
        {"after a file inside it changed", [&] { tree.file("a/b/late.txt", 8); }},
        {"after a burst across many directories", [&] {
             for (int i = 0; i < 60; ++i)
                 tree.file("m" + std::to_string(i % 12) + "/n" + std::to_string(i) + ".txt", static_cast<std::size_t>(i));
             for (int i = 0; i < 60; i += 3)
                 std::filesystem::remove(tree.path("m" + std::to_string(i % 12) + "/n" + std::to_string(i) + ".txt"));
             std::filesystem::rename(tree.path("m1"), tree.path("m2/m1"));
         }},
        {"after a directory was replaced by a file of its name", [&] {
             std::filesystem::remove_all(tree.path("m3"));
             tree.file("m3", 33);
         }},
        {"after a directory moved out of the drive", [&] {
             std::filesystem::rename(tree.path("a/d2"), outside.path("d2"));
         }},
        {"after it changed outside and moved back in elsewhere", [&] {
             std::ofstream(outside.path("d2/e/out.txt")) << "made outside";
             std::filesystem::rename(outside.path("d2"), tree.path("m2/m1/back"));
         }},
        {"after a second name was made for a file", [&] {
             std::filesystem::create_hard_link(tree.path("a/f3.c"), tree.path("m4/other-name.c"));
         }},
        {"after that file shrank through its first name", [&] {
             std::filesystem::resize_file(tree.path("a/f3.c"), 1); // out of SIZE > 3 under both names
         }},
        {"after changes deep inside it", [&] {
             tree.file("m2/m1/back/e/f/deeper/x.txt", 7);
             std::filesystem::remove(tree.path("m2/m1/back/e/f/inmoved.txt"));
         }},
    };
    for (const auto& [step, burst] : bursts) {
        change(burst);
        ASSERT_TRUE(waitFor([](const std::string& m) { return m != "current"; }, 5s))
            << step << ": the change was never seen\n" << log();
        expectSameAsWalk(step + ", pending", false);
        ASSERT_TRUE(settled()) << step << ": " << mark() << log();
        expectSameAsWalk(step, true);
    }
}

TEST_F(IndexdTest, SearchesWalkWhileChangesArePendingAndAnswerAsTheWalkOnceCaughtUp) { changeInBursts({"T"}); }

// Two inotify watches, the root's and one more: every other directory is
// followed by a fanotify mark.
TEST_F(IndexdTest, DirectoriesBeyondTheWatchesAreFollowedByMarks) {
    changeInBursts({"--max-watches", "2", "T"});
    EXPECT_EQ(log().find("more directories"), std::string::npos) << log();
}

// Killed at random moments while refreshing and writing, the service
// leaves an index and a mark from which the next search is right: the
// walk's bytes, from the index or from a walk that says why.
TEST_F(IndexdTest, KilledAtAnyMomentTheNextSearchIsRight) {
    for (int i = 0; i < 40; ++i)
        tree.file("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", static_cast<std::size_t>(i));
    handToOtherUser(tree.root());
    std::mt19937 random(17);
    for (int round = 0; round < 8; ++round) {
        start();
        ASSERT_TRUE(settled()) << round << log();
        change([&] { tree.file("d" + std::to_string(round) + "/new" + std::to_string(round) + ".txt", 9); });
        ASSERT_TRUE(waitFor([](const std::string& m) { return m != "current"; }, 5s)) << round << log();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 400000));
        ASSERT_EQ(stopService(SIGKILL), -SIGKILL);

        const RunResult walk = cmdtavel({"T", "*"});
        const RunResult indexed = cmdtavel({"-i", "T", "*"});
        EXPECT_EQ(indexed.out, walk.out) << "round " << round << ", mark " << mark();
        EXPECT_EQ(indexed.exitCode, 0) << describeEnd(indexed);
        EXPECT_EQ(indexed.err.find("damaged"), std::string::npos) << indexed.err;
    }
    start();
    ASSERT_TRUE(settled()) << log();
    expectSameAsWalk("after the last restart", true);
    for (const auto& entry : std::filesystem::directory_iterator(cache.path("sifterly")))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
}

// Indexes kept inside a watched drive: writing them is no change of it,
// so the service comes to rest instead of refreshing for ever.
TEST_F(IndexdTest, IndexesInsideTheDriveDoNotKeepItBusy) {
    tree.file("one.txt", 1);
    tree.dir("cache");
    handToOtherUser(tree.root());
    cacheHome_ = tree.path("cache");
    start();
    ASSERT_TRUE(settled()) << log();
    const auto firstIndex = std::filesystem::last_write_time(indexPath());
    tree.file("two.txt", 2); // the service writes inside the tree: no recursive handover now
    if (runningAsRoot()) {
        ASSERT_EQ(::lchown(tree.path("two.txt").c_str(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_TRUE(waitFor([](const std::string& m) { return m != "current"; }, 5s)) << log();
    ASSERT_TRUE(settled()) << log();
    // The change went to the index's journal.
    EXPECT_EQ(std::filesystem::last_write_time(indexPath()), firstIndex);
    const std::string journal = cacheFileIn(cacheHome_ + "/sifterly", ".journal");
    ASSERT_NE(journal, "") << log();
    const auto written = std::filesystem::last_write_time(journal);
    // At rest: nothing more is written however long one looks.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(10ms);
        ASSERT_EQ(mark(), "current");
    }
    EXPECT_EQ(std::filesystem::last_write_time(indexPath()), firstIndex);
    EXPECT_EQ(std::filesystem::last_write_time(journal), written);
}

// More directories than the budget allows: the drive is not watched, stays
// marked (searches walk it, saying why) and is rescanned at the interval.
TEST_F(IndexdTest, DriveBeyondTheWatchBudgetIsWalkedAndRescanned) {
    tree.file("a/one.txt", 1);
    tree.file("b/two.txt", 2);
    tree.file("c/three.txt", 3);
    handToOtherUser(tree.root());
    start({"--max-watches", "2", "--max-marks", "0", "--rescan-interval", "1", "T"});
    ASSERT_TRUE(waitFor([](const std::string& m) { return m == "unwatched"; })) << mark() << log();
    EXPECT_NE(log().find("more directories than its share of inotify watches (2;"), std::string::npos) << log();

    change([&] { tree.file("b/new.txt", 4); });
    const RunResult walk = cmdtavel({"T", "*"});
    const RunResult indexed = cmdtavel({"-i", "T", "*"});
    EXPECT_EQ(indexed.out, walk.out);
    EXPECT_NE(walk.out.find("new.txt"), std::string::npos);
    EXPECT_NE(indexed.err.find("sifterly-indexd cannot watch it (more directories"), std::string::npos)
        << indexed.err;
    EXPECT_EQ(indexed.exitCode, 0);
    EXPECT_EQ(mark(), "unwatched");
}

// A mark that cannot be read says nothing of the index: the drive is walked
// until --update-index (no service running) writes the index and drops it.
TEST_F(IndexdTest, DamagedMarkIsWalkedUntilAnUpdate) {
    tree.file("one.txt", 1);
    handToOtherUser(tree.root());
    ASSERT_EQ(cmdtavel({"--update-index", "T"}, "").exitCode, 0);
    std::string markPath = indexPath();
    markPath.replace(markPath.size() - std::string("index").size(), std::string::npos, "mark");
    std::ofstream(markPath) << "sifterly index mark 1\ncurrent\n\n/some/other/root/";
    tree.file("two.txt", 2);
    handToOtherUser(tree.root());

    const RunResult walked = cmdtavel({"-i", "T", "*"});
    EXPECT_NE(walked.out.find("two.txt"), std::string::npos) << walked.out;
    EXPECT_NE(walked.err.find("walking it instead (cmdtavel --update-index T"), std::string::npos) << walked.err;

    ASSERT_EQ(cmdtavel({"--update-index", "T"}, "").exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(markPath));
    const RunResult indexed = cmdtavel({"-i", "T", "*"});
    expectCleanSearch(indexed);
    EXPECT_EQ(indexed.out, cmdtavel({"T", "*"}).out);
}

TEST_F(IndexdTest, SecondCopyIsRefusedAndUpdateIndexLeavesItsDrivesToIt) {
    tree.file("one.txt", 1);
    handToOtherUser(tree.root());
    start();
    ASSERT_TRUE(settled()) << log();

    const pid_t second = startService();
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(log().find("already running for this user"), std::string::npos) << log();

    const RunResult update = cmdtavel({"--update-index", "T"}, "");
    EXPECT_NE(update.out.find("kept fresh by sifterly-indexd"), std::string::npos) << update.out << update.err;

    // A clean stop at rest leaves the index answering, without a note.
    EXPECT_EQ(stopService(SIGTERM), 0);
    EXPECT_EQ(mark(), "");
    const RunResult after = cmdtavel({"-i", "T", "*"});
    expectCleanSearch(after);
    EXPECT_EQ(after.out, tree.path("one.txt") + "\n");
}

} // namespace
