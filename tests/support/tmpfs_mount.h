// A small tmpfs mounted over a directory while it lives, for tests of full
// file systems and of holes. Only root may mount; mounted() tells.
#pragma once

#include <sys/mount.h>

#include <string>
#include <utility>

class TmpfsMount {
public:
    // `size` as mount(8) takes it: "1m", "64m".
    TmpfsMount(std::string directory, const std::string& size)
        : directory_(std::move(directory)),
          mounted_(::mount("sifterly-test", directory_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {}
    ~TmpfsMount() {
        if (mounted_)
            ::umount2(directory_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string directory_;
    bool mounted_;
};
