#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace sifterly::platform {
namespace {

// Where a bare name is looked for when PATH is not set at all.
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view directories = path != nullptr ? path : kDefaultPath;
    while (true) {
        const std::size_t colon = directories.find(':');
        const std::string_view directory = directories.substr(0, colon);
        // An empty entry is the current directory.
        const std::string candidate = std::string(directory.empty() ? "." : directory) + '/' + name;
        if (isExecutableFile(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        directories.remove_prefix(colon + 1);
    }
}

// From the first fork on, the children make only async-signal-safe calls:
// the caller may be running other threads.

[[noreturn]] void reportStartError(int errorFd) {
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

// Every descriptor above stderr is marked close-on-exec: the program gets
// none of ours, and the error pipe reads empty once the exec succeeded.
// The program starts with no signal blocked, whatever the caller blocks.
[[noreturn]] void execInOwnSession(const char* file, char* const argv[], int errorFd) {
    const int nullFd = ::open("/dev/null", O_RDONLY);
    if (nullFd < 0 || ::setsid() < 0 || (nullFd != STDIN_FILENO && ::dup2(nullFd, STDIN_FILENO) < 0) ||
        ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) < 0)
        reportStartError(errorFd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(file, argv, environ);
    reportStartError(errorFd);
}

// The middle child only forks the program and ends, so that the program is
// adopted by init and never becomes a zombie of ours.
[[noreturn]] void forkProgram(const char* file, char* const argv[], int errorFd) {
    const pid_t program = ::fork();
    if (program < 0)
        reportStartError(errorFd);
    if (program == 0)
        execInOwnSession(file, argv, errorFd);
    ::_exit(0);
}

void reap(pid_t child) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// 0 when the pipe closes empty: the exec succeeded.
int readStartError(int fd) {
    int error = 0;
    ssize_t got;
    do
        got = ::read(fd, &error, sizeof error);
    while (got < 0 && errno == EINTR);
    return got == sizeof error ? error : 0;
}

} // namespace

std::vector<std::string> splitArguments(const std::vector<ParamPiece>& pieces) {
    std::vector<std::string> arguments;
    bool inArgument = false;
    const auto extend = [&](std::string_view bytes) {
        if (!inArgument)
            arguments.emplace_back();
        arguments.back() += bytes;
        inArgument = true;
    };
    for (const ParamPiece& piece : pieces) {
        if (piece.inserted) {
            extend(piece.bytes);
            continue;
        }
        for (const char& c : piece.bytes) {
            if (isBlank(c))
                inArgument = false;
            else
                extend({&c, 1});
        }
    }
    return arguments;
}

std::optional<std::string> findProgram(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), F_OK) == 0 ? std::optional(program) : std::nullopt;
    if (program.empty())
        return std::nullopt;
    return findInPath(program);
}

int startDetached(const std::string& file, const std::vector<std::string>& argv) {
    std::vector<char*> cArgv;
    for (const std::string& argument : argv)
        cArgv.push_back(const_cast<char*>(argument.c_str()));
    cArgv.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) < 0)
        return errno;
    const pid_t child = ::fork();
    if (child == 0)
        forkProgram(file.c_str(), cArgv.data(), errorPipe[1]);
    const int forkError = child < 0 ? errno : 0;
    ::close(errorPipe[1]);
    if (child > 0)
        reap(child);
    const int error = forkError != 0 ? forkError : readStartError(errorPipe[0]);
    ::close(errorPipe[0]);
    return error;
}

} // namespace sifterly::platform
