// Runs the built cmdtavel as a child process and captures what it did:
// the bytes it wrote on stdout and stderr and how it ended.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

enum class StdinSource {
    Bytes,   // a pipe that carries RunOptions::input, then end of file
    DevNull, // /dev/null
};

struct RunOptions {
    std::vector<std::string> args;           // after the program name
    std::map<std::string, std::string> env;  // added to (or replacing in) ours
    StdinSource stdinSource = StdinSource::Bytes;
    std::string input;
    // When >= 0, the child's stdout is this descriptor (e.g. /dev/full)
    // and nothing of stdout is captured.
    int stdoutFd = -1;
    // When set, stdout is read until this many bytes have arrived (or it
    // ends); then the read end is closed, so the child meets a closed pipe.
    std::size_t closeStdoutAfter = 0;
    // When the tests run as root: the child drops to nobody (65534) before
    // exec, so that permission bits apply to it. It then runs a copy of the
    // program in a temporary directory of its own, which nobody can reach
    // wherever the build directory is.
    bool unprivileged = false;
    // When > 0, the child may hold at most this many open file descriptors.
    int fileLimit = 0;
    // When > 0, the child's address space is limited to this many bytes.
    std::size_t memoryLimit = 0;
    // The child is killed when it has not ended by then; tests never hang.
    int timeoutSeconds = 120;
};

struct RunResult {
    std::string out;
    std::string err;
    bool exited = false; // ended by exit(); exitCode is valid
    int exitCode = -1;
    int signal = 0;      // the signal that ended it, if one did
    bool timedOut = false;
    int spawnErrno = 0;  // non-zero when the child could not be started
};

RunResult runProgram(const RunOptions& options);

// The same, for the common case: arguments, the SIFTERLY_DRIVES value and
// the bytes on stdin.
RunResult runCmdtavel(const std::vector<std::string>& args, const std::string& drives,
                      const std::string& input);

// How the child ended, for failure messages.
std::string describeEnd(const RunResult& result);
