/*
 * Runs the program under test in a forked child and records its output and how it ended.
 * runProgram prepares arguments, environment and pipes, forks, and learns over a separate report
 * pipe whether exec succeeded. An Exchange then feeds stdin and collects both output streams, and
 * waitForChild reaps the process and decodes its status. One deadline spans both of these phases,
 * and a child that outlives it is killed. Descriptors use -1 for "none" throughout, so unused
 * pipes pass through the same code as real ones.
 */
#include "console/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Serves as both user id and group id when the child gives up root.
constexpr uid_t kNobody = 65534;

struct Pipe {
    int read = -1;
    int write = -1;
};

// Close-on-exec keeps the raw pipe ends out of the program. Otherwise it would hold the write end
// of its own stdin and never see end of file. On failure both ends are -1.
Pipe makePipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    return {fds[0], fds[1]};
}

// Resetting to -1 makes a second call harmless and tells the poll loop that this stream is
// finished.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The map gives each name one value, with additions winning over inherited entries. Entries
// without an equals sign are dropped.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& additions) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // The first equals sign splits the entry, so a value may contain more: "A=b=c" gives the
        // name A and the value "b=c".
        auto equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : additions)
        merged[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : merged)
        result.push_back(name + "=" + value);
    return result;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until exec. The closing null is the end mark that execve requires.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void execChild(const RunOptions& options, const char* program, const Pipe& in, const Pipe& out,
                            const Pipe& err, const Pipe& report, char** argv, char** envp) {
    // Ignored signals survive exec; the program must meet a closed pipe
    // with the default SIGPIPE disposition, as it would from a shell.
    ::signal(SIGPIPE, SIG_DFL);
    // The blocked-signal mask also survives exec, so it is emptied along with the SIGPIPE reset.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    int stdinFd = options.stdinSource == StdinSource::DevNull ? ::open("/dev/null", O_RDONLY)
                                                              : in.read;
    int stdoutFd = options.stdoutFd >= 0 ? options.stdoutFd : out.write;
    // dup2 does not pass on close-on-exec, so descriptors 0 to 2 stay open in the program while
    // the originals vanish. A pipe that could not be made is -1 here; dup2 then fails and its
    // errno is reported.
    bool ok = stdinFd >= 0 && ::dup2(stdinFd, 0) == 0 && ::dup2(stdoutFd, 1) == 1 &&
              ::dup2(err.write, 2) == 2;
    // Groups go first and the user id last, because after setuid the process may no longer change
    // its groups.
    if (ok && options.unprivileged && ::geteuid() == 0)
        ok = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
    // Soft and hard limit are equal, so a program without privileges cannot raise the limit again.
    const rlimit files{static_cast<rlim_t>(options.fileLimit), static_cast<rlim_t>(options.fileLimit)};
    if (ok && options.fileLimit > 0)
        ok = ::setrlimit(RLIMIT_NOFILE, &files) == 0;
    const rlimit memory{static_cast<rlim_t>(options.memoryLimit), static_cast<rlim_t>(options.memoryLimit)};
    if (ok && options.memoryLimit > 0)
        ok = ::setrlimit(RLIMIT_AS, &memory) == 0;
    if (ok)
        ::execve(program, argv, envp);
    // Reached only when a setup step or execve failed, with errno still that of the failure. _exit
    // skips the exit handlers and stdio buffers inherited from the test process.
    int code = errno;
    ssize_t ignored = ::write(report.write, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
}

// The errno the child reported before exec, or 0 once exec succeeded
// (the close-on-exec report pipe then just ends).
int readSpawnErrno(Pipe& report) {
    // Our own write end must go first, or the read below would wait forever for an end of file
    // after a successful exec.
    closeFd(report.write);
    int code = 0;
    ssize_t got;
    do {
        got = ::read(report.read, &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    closeFd(report.read);
    return got == static_cast<ssize_t>(sizeof code) ? code : 0;
}

// Feeds stdin and drains stdout and stderr until all three are done or
// the deadline passes.
class Exchange {
public:
    // Takes ownership of the three descriptors; options and result must outlive the object.
    Exchange(const RunOptions& options, RunResult& result, int in, int out, int err)
        : options_(options), result_(result), in_(in), out_(out), err_(err) {
        // A pipe reported as writable may have room for only part of a large input. A blocking
        // write could then stall while the child waits for us to drain its output, and neither
        // would move on.
        if (in_ >= 0)
            ::fcntl(in_, F_SETFL, O_NONBLOCK);
    }
    ~Exchange() {
        closeFd(in_);
        closeFd(out_);
        closeFd(err_);
    }

    // False when the deadline passed first.
    bool run(Clock::time_point deadline) {
        while (in_ >= 0 || out_ >= 0 || err_ >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            // poll skips negative descriptors and leaves their revents at 0, so finished streams
            // need no special case.
            pollfd fds[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
                return false;
            // Any event counts, not just the requested one: a hang-up or error must also lead to
            // the read or write that notices it and closes the descriptor.
            if (fds[0].revents != 0)
                feedInput();
            if (fds[1].revents != 0)
                drain(out_, result_.out);
            if (fds[2].revents != 0)
                drain(err_, result_.err);
            closeStdoutWhenEnough();
        }
        return true;
    }

private:
    void feedInput() {
        const std::string& input = options_.input;
        ssize_t wrote = ::write(in_, input.data() + written_, input.size() - written_);
        if (wrote > 0)
            written_ += static_cast<std::size_t>(wrote);
        else if (errno != EAGAIN && errno != EINTR)
            closeFd(in_); // the child closed its end: it reads no more
        // Closing the pipe is what gives the child end of file. With empty input this holds on the
        // first call, as 0 equals 0.
        if (written_ == input.size())
            closeFd(in_);
    }
    // Reads one chunk per call, so that stdin and the other stream get their turn between chunks.
    static void drain(int& fd, std::string& into) {
        char buffer[65536];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            into.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            closeFd(fd);
    }
    // The count is a threshold, not an exact cut: with 10, a first read of 4096 bytes is kept
    // whole before the pipe is closed.
    void closeStdoutWhenEnough() {
        if (options_.closeStdoutAfter > 0 && result_.out.size() >= options_.closeStdoutAfter)
            closeFd(out_);
    }

    const RunOptions& options_;
    RunResult& result_;
    int in_;
    int out_;
    int err_;
    std::size_t written_ = 0;
};

// Reaps the child, killing it when it outlives the deadline.
void waitForChild(pid_t pid, Clock::time_point deadline, RunResult& result) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs, hence the short sleeps. After the kill a
    // blocking wait is enough.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// A copy of the program that another user can run: the directory the
// build sits in may be closed to everyone else (a mode-0700 home, say).
class ProgramCopy {
public:
    ProgramCopy() {
        char pattern[] = "/tmp/sifterly-program-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        // Set before the copy is attempted, so the destructor removes the directory even if
        // copying fails. path_ stays empty in that case.
        dir_ = pattern;
        std::error_code error;
        // mkdtemp creates the directory for its owner alone; others need search permission to
        // reach the program.
        std::filesystem::permissions(dir_, std::filesystem::perms(0755), error);
        std::filesystem::copy_file(CMDTAVEL_PATH, dir_ / "cmdtavel", error);
        if (!error)
            path_ = (dir_ / "cmdtavel").string();
    }
    ~ProgramCopy() {
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    // A second object with the same directory would delete it while the first still uses it.
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;
    // Empty when the copy could not be made.
    const std::string& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::string path_;
};

} // namespace

RunResult runProgram(const RunOptions& options) {
    // A child that exits before reading all its input must not kill us.
    ::signal(SIGPIPE, SIG_IGN);

    // The argument and environment arrays are finished before the fork, because the child may not
    // allocate memory. The first argument stays the built path even when a copy is run.
    std::vector<std::string> argStrings{CMDTAVEL_PATH};
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    std::vector<std::string> envStrings = environmentWith(options.env);
    std::vector<char*> argv = pointersTo(argStrings);
    std::vector<char*> envp = pointersTo(envStrings);

    RunResult result;
    // Lives until this function returns, so the copied program is removed only after the child has
    // been reaped.
    std::optional<ProgramCopy> copy;
    if (options.unprivileged && ::geteuid() == 0)
        copy.emplace();
    const std::string program = copy ? copy->path() : CMDTAVEL_PATH;
    if (program.empty()) {
        result.spawnErrno = ENOENT;
        return result;
    }

    Pipe in = options.stdinSource == StdinSource::Bytes ? makePipe() : Pipe{};
    Pipe out = options.stdoutFd < 0 ? makePipe() : Pipe{};
    Pipe err = makePipe();
    Pipe report = makePipe();
    auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);

    pid_t pid = ::fork();
    if (pid == 0)
        execChild(options, program.c_str(), in, out, err, report, argv.data(), envp.data());
    // The child's ends must be closed here, or the output pipes would never report end of file. A
    // descriptor given as stdoutFd is not touched, so the caller can use it for several runs.
    closeFd(in.read);
    closeFd(out.write);
    closeFd(err.write);
    if (pid < 0) {
        result.spawnErrno = errno;
        for (int* fd : {&report.read, &report.write, &in.write, &out.read, &err.read})
            closeFd(*fd);
        return result;
    }
    // Waits until exec has succeeded or failed. After a failure the normal path continues, because
    // the child must still be reaped.
    result.spawnErrno = readSpawnErrno(report);
    {
        // The inner scope closes our pipe ends before the wait, so a child still writing meets a
        // closed pipe instead of blocking on a full one.
        Exchange exchange(options, result, in.write, out.read, err.read);
        if (!exchange.run(deadline)) {
            // The process id cannot be reused before waitForChild reaps it, so a second kill there
            // does no harm.
            result.timedOut = true;
            ::kill(pid, SIGKILL);
        }
    }
    waitForChild(pid, deadline, result);
    return result;
}

RunResult runCmdtavel(const std::vector<std::string>& args, const std::string& drives,
                      const std::string& input) {
    RunOptions options;
    options.args = args;
    options.env["SIFTERLY_DRIVES"] = drives;
    options.input = input;
    return runProgram(options);
}

std::string describeEnd(const RunResult& result) {
    // The order matters: a failed start also has exit status 127, and a timeout also shows as a
    // kill signal. The more telling cause is therefore tested first.
    if (result.spawnErrno != 0)
        return std::string("could not start: ") + std::strerror(result.spawnErrno);
    if (result.timedOut)
        return "timed out and was killed";
    if (result.signal != 0)
        return std::string("killed by signal ") + strsignal(result.signal);
    return "exit status " + std::to_string(result.exitCode) + ", stderr: \"" + result.err + "\"";
}
