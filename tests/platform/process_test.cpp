// Starting outside programs: the arguments that a parameter text gives, how
// a program is found, and how a started program runs: byte-exact
// arguments, a session of its own, nothing of ours handed down but stdio,
// no child of ours left behind, and a failed start's errno.
#include "platform/process.h"
#include "support/argsrecorder.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sifterly::platform;
using Strings = std::vector<std::string>;

ParamPiece typed(std::string bytes) { return {std::move(bytes), false}; }
ParamPiece inserted(std::string bytes) { return {std::move(bytes), true}; }

TEST(SplitArguments, BlanksSplitTypedTextButNeverAnInsertedPath) {
    struct Case {
        const char* what;
        std::vector<ParamPiece> pieces;
        Strings arguments;
    };
    const Case cases[] = {
        {"runs of blanks and tabs", {typed("  -a\t\tb  c ")}, {"-a", "b", "c"}},
        {"nothing but blanks", {typed(" \t ")}, {}},
        {"paths each followed by a blank, then text",
         {typed("-x "), inserted("/d/a"), typed(" "), inserted("/d/b c"), typed(" "), typed("-y")},
         {"-x", "/d/a", "/d/b c", "-y"}},
        {"a blank at the very end", {typed("-x "), inserted("/d/a"), typed(" "), typed("")}, {"-x", "/d/a"}},
        {"text touching a path joins it", {typed("--in="), inserted("/d/a b"), typed(":x y")}, {"--in=/d/a b:x", "y"}},
        {"an empty path is still an argument", {inserted(""), typed(" ")}, {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitArguments(c.pieces), c.arguments) << c.what;
}

// Sets an environment variable for one test and puts the old state back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

void makeFile(const std::string& path, mode_t mode, const std::string& content = {}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

TEST(FindProgram, PathsMustExistAndBareNamesAreExecutablesInPath) {
    TempTree tree;
    tree.dir("first/dir");
    tree.dir("second");
    makeFile(tree.path("first/tool"), 0644);
    makeFile(tree.path("second/tool"), 0755);
    makeFile(tree.path("first/data"), 0644);
    makeFile(tree.path("second/dir"), 0755);
    const ScopedEnv path("PATH", tree.path("first") + ':' + tree.path("second"));
    struct Case {
        std::string program;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {tree.path("first/data"), tree.path("first/data")}, // existing is enough: the start reports the rest
        {tree.path("first/missing"), std::nullopt},
        {"tool", tree.path("second/tool")}, // the first one cannot run
        {"dir", tree.path("second/dir")},   // a directory is no program
        {"data", std::nullopt},
        {"missing", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findProgram(c.program), c.found) << '"' << c.program << '"';
}

using namespace std::chrono_literals;

// The recorder's file once it is there; a bounded wait.
std::optional<argsrecorder::Record> awaitRecord(const std::string& path) {
    for (auto waited = 0ms; waited < 10s; waited += 10ms) {
        if (std::optional<argsrecorder::Record> record = argsrecorder::read(path))
            return record;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd == std::string::npos || nameEnd + 2 >= line.size() ? '?' : line[nameEnd + 2];
}

// Runs in a fresh temporary directory, the recorder's file in it.
class StartDetached : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::chdir(tree.root().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(previousDirectory_.c_str()), 0); }

    argsrecorder::Record startRecorder(const Strings& argv) {
        EXPECT_EQ(startDetached(ARGSRECORDER_PATH, argv), 0);
        std::optional<argsrecorder::Record> record = awaitRecord(recordPath());
        EXPECT_TRUE(record) << "the recorder wrote nothing";
        return record.value_or(argsrecorder::Record{});
    }
    std::string recordPath() const { return tree.path("record"); }

    TempTree tree;

private:
    std::string previousDirectory_ = std::filesystem::current_path();
    ScopedEnv output_{argsrecorder::kOutputVariable, tree.path("record")};
};

TEST_F(StartDetached, ArgumentsArriveByteExact) {
    const Strings argv = {"name of my choosing", "a b", "\"q\" 'r'", ";touch pwned2", "$(touch pwned)",
                          "`touch pwned3`", "-rf", "new\nline", "\xff\xfe bad UTF-8", "", "*"};
    EXPECT_EQ(startRecorder(argv).arguments, argv);
}

// Our stdin is a file while the program starts, so that its /dev/null is
// not simply ours; that file and the copy of our stdin are open without
// close-on-exec.
TEST_F(StartDetached, RunsInASessionOfItsOwnWithNothingOfOursButStdoutAndStderr) {
    makeFile(tree.path("our stdin"), 0644);
    const int ourStdin = ::open(tree.path("our stdin").c_str(), O_RDONLY);
    ASSERT_GE(ourStdin, 0);
    const int savedStdin = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(ourStdin, STDIN_FILENO), STDIN_FILENO);
    const argsrecorder::Record record = startRecorder({"recorder"});
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);
    ::close(ourStdin);
    EXPECT_EQ(record.session, record.pid);
    EXPECT_EQ(record.processGroup, record.pid);
    EXPECT_NE(record.session, ::getsid(0));
    EXPECT_NE(record.parentPid, ::getpid());
    EXPECT_EQ(record.stdinTarget, "/dev/null");
    EXPECT_EQ(record.otherDescriptors, std::vector<int>());
    EXPECT_EQ(record.directory, tree.root());
}

TEST_F(StartDetached, LeavesNoChildBehind) {
    startRecorder({"recorder"});
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The starter stands for the desktop program: its whole process group is
// killed once the program runs, and the program lives on.
TEST_F(StartDetached, OutlivesTheProcessThatStartedIt) {
    const ScopedEnv sleeping(argsrecorder::kSleepVariable, "60");
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ::setpgid(0, 0);
        if (startDetached(ARGSRECORDER_PATH, {"recorder"}) != 0)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::setpgid(starter, starter);
    const std::optional<argsrecorder::Record> record = awaitRecord(recordPath());
    ::kill(-starter, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(record) << "the recorder wrote nothing";
    const pid_t program = static_cast<pid_t>(record->pid);
    EXPECT_EQ(::kill(program, 0), 0);
    EXPECT_NE(processState(program), 'Z');
    ::kill(program, SIGKILL);
}

TEST_F(StartDetached, AFailedStartReportsTheErrnoOfTheExec) {
    tree.dir("directory");
    makeFile(tree.path("data"), 0644);
    makeFile(tree.path("script"), 0755, "touch pwned\n"); // never handed to a shell
    struct Case {
        std::string file;
        int error;
    };
    const Case cases[] = {
        {tree.path("data"), EACCES},
        {tree.path("directory"), EACCES},
        {tree.path("missing"), ENOENT},
        {tree.path("script"), ENOEXEC},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startDetached(c.file, {c.file}), c.error) << c.file;
}

} // namespace
