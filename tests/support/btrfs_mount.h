// A small btrfs file system in a sparse image file, loop-mounted over a
// directory while it lives: for tests of subvolumes. Only root may mount.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

class BtrfsMount {
public:
    BtrfsMount(const std::string& image, std::string directory) : directory_(std::move(directory)) {
        if (::access("/dev/loop-control", F_OK) != 0 && ::access("/dev/loop0", F_OK) != 0) {
            noLoopDevices_ = true;
            return;
        }
        if (!makeSparse(image))
            failure_ = "cannot make the image " + image;
        else if (!run({"mkfs.btrfs", "-q", "-f", image}))
            failure_ = "mkfs.btrfs failed (is btrfs-progs installed?)";
        else if (!run({"mount", "-o", "loop", image, directory_}))
            failure_ = "mount -o loop failed";
        else
            mounted_ = true;
    }
    ~BtrfsMount() {
        if (mounted_)
            ::umount2(directory_.c_str(), MNT_DETACH);
    }
    BtrfsMount(const BtrfsMount&) = delete;
    BtrfsMount& operator=(const BtrfsMount&) = delete;

    bool noLoopDevices() const { return noLoopDevices_; }
    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }

    // Makes a subvolume at `relative`, below the mounted directory.
    bool subvolume(const std::string& relative) const {
        return run({"btrfs", "-q", "subvolume", "create", directory_ + "/" + relative});
    }

private:
    // btrfs wants at least about 110 MiB; a sparse file costs little.
    static bool makeSparse(const std::string& image) {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, 128 << 20) == 0;
        if (fd >= 0)
            ::close(fd);
        return sized;
    }

    // Runs a program found in PATH, its output discarded; true when it
    // ended with status 0.
    static bool run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string directory_;
    bool noLoopDevices_ = false;
    bool mounted_ = false;
    std::string failure_;
};
