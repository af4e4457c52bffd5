// Replacing a store file: what the new file keeps of the old one, and what
// others could see of it on the way.
#include "platform/safefile.h"
#include "support/syscall_trace.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace sifterly::platform;

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeStore(const std::string& path, mode_t mode) {
    std::ofstream(path, std::ios::binary) << "old\n";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct stat statOf(const std::string& path) {
    struct stat seen {};
    EXPECT_EQ(::lstat(path.c_str(), &seen), 0) << path;
    return seen;
}

// Sets the umask while it lives.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

class StoreReplaceTest : public ::testing::TestWithParam<mode_t> {};

// The temporary file that becomes the store is created with the store's
// own mode: one made with 0666 less the umask and only then narrowed can be
// opened by anyone meanwhile, and read through once the data is in.
TEST_P(StoreReplaceTest, TemporaryFileIsCreatedWithTheStoresMode) {
    const mode_t mode = GetParam();
    TempTree tree;
    const std::string store = tree.path("queries");
    writeStore(store, mode);

    const SyscallTrace trace = traceSyscalls([&] {
        const LockedDirectory directory(tree.root());
        return directory.replace("queries", "new\n");
    });

    ASSERT_EQ(trace.exitStatus, 0);
    int created = 0;
    for (const SyscallRecord& call : trace.calls) {
        if (call.number != SYS_openat || (call.args[2] & O_CREAT) == 0)
            continue;
        ++created;
        EXPECT_EQ(call.args[3] & 07777, mode) << "made with mode " << std::oct << (call.args[3] & 07777);
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(readBytes(store), "new\n");
}

// Whatever the umask, a replaced store keeps its mode and its group.
TEST_P(StoreReplaceTest, ModeAndGroupAreKept) {
    const mode_t mode = GetParam();
    TempTree tree;
    const std::string store = tree.path("queries");
    writeStore(store, mode);
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid(); // root may give it any group
    ASSERT_EQ(::chown(store.c_str(), static_cast<uid_t>(-1), group), 0);
    const Umask strict(077);

    ASSERT_EQ(LockedDirectory(tree.root()).replace("queries", "new\n"), 0);

    const struct stat replaced = statOf(store);
    EXPECT_EQ(replaced.st_mode & 07777, mode);
    EXPECT_EQ(replaced.st_gid, group);
    EXPECT_EQ(readBytes(store), "new\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, StoreReplaceTest, ::testing::Values(0600, 0640, 0644, 0664),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             return "mode0" + std::to_string(info.param >> 6) +
                                    std::to_string((info.param >> 3) & 7) + std::to_string(info.param & 7);
                         });

// A new store takes the usual mode for a new file.
TEST(StoreReplace, NewStoreTakesTheUmask) {
    TempTree tree;
    const Umask usual(027);

    ASSERT_EQ(LockedDirectory(tree.root()).replace("actions", "a\n\n\n"), 0);

    EXPECT_EQ(statOf(tree.path("actions")).st_mode & 07777, 0640u);
}

} // namespace
