// Opening a directory below a root by a path, in one call or name by name
// on kernels without openat2: the walk's rules hold either way.
#include "platform/dirlist.h"
#include "support/forked_child.h"
#include "support/temp_tree.h"
#include "support/tmpfs_mount.h"
#include "support/without_openat2.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace sifterly::platform;

TEST(OpenBelow, FollowsTheWalksRulesWithAndWithoutOpenat2) {
    TempTree tree;
    tree.file("a/b/in.txt");
    tree.dir("mounted");
    std::filesystem::create_directory_symlink(tree.path("a/b"), tree.path("a/link"));
    const TmpfsMount mount(tree.path("mounted"), "1m");
    const struct {
        std::string path;
        bool opens;
    } cases[] = {
        {"", true},
        {"a/b/", true},
        {"a/b", true},
        {"a/link/", false},     // a symbolic link on the way
        {"a/b/in.txt", false},  // not a directory
        {"mounted/", !mount.mounted()}, // another file system
    };
    const int root = openRoot(tree.root().c_str());
    ASSERT_GE(root, 0);
    const auto device = deviceOf(root);
    ASSERT_TRUE(device);
    for (const bool withOpenat2 : {true, false}) {
        // Each case opened sets its bit of the child's exit status.
        ForkedChild child(::geteuid(), [&] {
            if (!withOpenat2 && !refuseOpenat2())
                return 125;
            int opened = 0;
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                const int fd = openBelow(root, cases[i].path, *device);
                opened |= fd >= 0 ? 1 << i : 0;
                closeDir(fd);
            }
            return opened;
        });
        const int opened = child.wait();
        ASSERT_NE(opened, 125) << "cannot refuse openat2";
        for (std::size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ((opened >> i & 1) == 1, cases[i].opens)
                << '"' << cases[i].path << '"' << (withOpenat2 ? " with openat2" : " without openat2");
    }
    closeDir(root);
}

} // namespace
