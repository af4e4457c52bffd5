// The system calls a function makes, in order: it runs in a forked child
// traced with ptrace, so that tests can check what reaches the kernel and
// when (a sync after a rename, say) without hooks in the code under test.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct SyscallRecord {
    long number;
    // What the first argument names when it is an open descriptor (its
    // /proc/PID/fd link, such as a directory's path), else empty.
    std::string firstFd;
    // The raw arguments, such as the flags and mode of an openat.
    std::array<unsigned long long, 6> args{};
};

struct SyscallTrace {
    std::vector<SyscallRecord> calls;
    int exitStatus = -1; // what the function returned (0 to 255), -1 when it did not end so
};

inline std::string descriptorTarget(pid_t pid, unsigned long long fd) {
    if (fd > INT_MAX)
        return {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

// Starts `body` in a child process, stopped and traced with `options`
// (besides those every trace needs); -1 when that cannot be done.
inline pid_t startTracedChild(const std::function<int()>& body, long options) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | options) != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return child;
}

// Runs `body` in a child process that does nothing else, recording every
// system call it enters. The child must stay single-threaded.
inline SyscallTrace traceSyscalls(const std::function<int()>& body) {
    SyscallTrace trace;
    const pid_t child = startTracedChild(body, 0);
    if (child < 0)
        return trace;
    int status = 0;
    int signal = 0;
    while (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) == 0 && ::waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status)) {
            trace.exitStatus = WEXITSTATUS(status);
            break;
        }
        if (WIFSIGNALED(status))
            break;
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status); // the child's own signal, passed on
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY)
            trace.calls.push_back(
                {static_cast<long>(info.entry.nr), descriptorTarget(child, info.entry.args[0]),
                 {info.entry.args[0], info.entry.args[1], info.entry.args[2], info.entry.args[3],
                  info.entry.args[4], info.entry.args[5]}});
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    return trace;
}

// True for a sync of the directory at `directory` (a canonical path).
inline bool syncsDirectory(const SyscallRecord& call, const std::string& directory) {
    return (call.number == SYS_fsync || call.number == SYS_fdatasync) && call.firstFd == directory;
}

// True when the directory is synced after the last rename or link, the
// calls that give a file its name; a name is durable only then.
inline bool syncedAfterNaming(const SyscallTrace& trace, const std::string& directory) {
    const auto names = [](const SyscallRecord& call) {
        return call.number == SYS_rename || call.number == SYS_renameat || call.number == SYS_renameat2 ||
               call.number == SYS_link || call.number == SYS_linkat;
    };
    const auto lastNaming = std::find_if(trace.calls.rbegin(), trace.calls.rend(), names);
    return lastNaming != trace.calls.rend() &&
           std::any_of(lastNaming.base(), trace.calls.end(),
                       [&](const SyscallRecord& call) { return syncsDirectory(call, directory); });
}

// One system call of a multi-threaded child, seen at its entry or at its
// return.
struct ThreadSyscallEvent {
    long number = -1;
    unsigned long long args[3] = {}; // the first three, as they were at the entry
    bool returned = false;
    long long result = 0;      // at a return: the value or -errno
};

struct ThreadSyscallTrace {
    std::vector<ThreadSyscallEvent> events; // in the order the tracer saw them
    int exitStatus = -1;
};

// Runs `body` in a child as traceSyscalls does, but follows every thread
// the child starts and records returns too. Calls of different threads
// interleave in the order the tracer saw them, which is close to, but not
// exactly, the order the kernel ran them in.
inline ThreadSyscallTrace traceThreadSyscalls(const std::function<int()>& body) {
    ThreadSyscallTrace trace;
    const pid_t child = startTracedChild(body, PTRACE_O_TRACECLONE);
    if (child < 0)
        return trace;
    int status = 0;
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, 0) != 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return trace;
    }
    std::map<pid_t, ThreadSyscallEvent> inCall; // the entry of the call each thread is in
    for (pid_t tid; (tid = ::waitpid(-1, &status, __WALL)) > 0;) {
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (tid == child) {
                trace.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            continue;
        }
        int signal = 0;
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0) {
                ThreadSyscallEvent& event = inCall[tid];
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    event.number = static_cast<long>(info.entry.nr);
                    std::copy(info.entry.args, info.entry.args + 3, event.args);
                    event.returned = false;
                } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                    event.returned = true;
                    event.result = info.exit.rval;
                }
                trace.events.push_back(event);
            }
        } else if (stop != SIGSTOP && (status >> 16) == 0) {
            signal = stop; // the child's own signal, passed on; a new thread's first stop is not
        }
        ::ptrace(PTRACE_SYSCALL, tid, nullptr, signal);
    }
    if (trace.exitStatus < 0) {
        ::kill(child, SIGKILL);
        while (::waitpid(-1, &status, __WALL) > 0) {
        }
    }
    return trace;
}
