// The argument recorder: see argsrecorder.h.
#include "support/argsrecorder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Collects the process's own state from system calls and /proc, formats it with its arguments and
// puts it in the file the environment names. This is done before the optional sleep, so the record
// can be read while the process still runs. Exit status 1 means no output name or a failed write.
std::vector<int> descriptorsAboveStderr() {
    std::vector<int> descriptors;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return descriptors;
    while (const dirent* entry = readdir(directory)) {
        const int fd = std::atoi(entry->d_name);
        // The entries "." and ".." convert to 0 and drop out with descriptors 0 to 2; the
        // descriptor opendir itself opened was not handed over by the caller.
        if (fd > STDERR_FILENO && fd != dirfd(directory))
            descriptors.push_back(fd);
    }
    closedir(directory);
    return descriptors;
}

std::string currentDirectory() {
    char directory[4096];
    return getcwd(directory, sizeof directory) != nullptr ? directory : "<unknown>";
}

std::string stdinTarget() {
    char target[4096];
    const ssize_t length = readlink("/proc/self/fd/0", target, sizeof target);
    // readlink adds no terminating NUL, so the length must bound the string.
    return length < 0 ? std::string("<closed>") : std::string(target, static_cast<std::size_t>(length));
}

argsrecorder::Record record(int argc, char** argv) {
    return {getpid(), getppid(), getpgrp(), getsid(0), currentDirectory(), stdinTarget(), descriptorsAboveStderr(),
            std::vector<std::string>(argv, argv + argc)};
}

bool writeWhole(const std::string& path, const std::string& data) {
    const std::string partial = path + ".part";
    {
        // The inner scope closes the stream, flushing its buffer, before the rename.
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        if (!(file << data))
            return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* output = std::getenv(argsrecorder::kOutputVariable);
    if (output == nullptr || !writeWhole(output, argsrecorder::format(record(argc, argv))))
        return 1;
    if (const char* seconds = std::getenv(argsrecorder::kSleepVariable))
        sleep(static_cast<unsigned>(std::atoi(seconds)));
    return 0;
}
