// Replacing a cache file whole: written beside it at once, or in pieces and
// patched as read back, the result is the new bytes with the file's private
// mode, and a failure leaves the old file and no temporary behind.
#include "platform/cachefile.h"
#include "support/forked_child.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace sifterly::platform;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int entries(const std::string& directory) {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(directory), {}));
}

// Put in pieces of 1000 bytes with the last three zero; the patch writes
// the right bytes over them.
int replaceInPieces(const std::string& directory, const std::string& name, const std::string& data) {
    const std::size_t tail = std::min<std::size_t>(3, data.size());
    std::string put = data;
    std::fill(put.end() - static_cast<std::ptrdiff_t>(tail), put.end(), '\0');
    return replacePrivateFileInPieces(
        directory, name,
        [&](const PutPiece& piece) {
            int error = 0;
            for (std::size_t at = 0; at < put.size() && error == 0; at += 1000)
                error = piece(std::string_view(put).substr(at, 1000));
            return error;
        },
        [&] { return std::vector<Patch>{{data.size() - tail, data.substr(data.size() - tail)}}; });
}

TEST(CacheFileReplace, BothWaysWriteTheBytesPrivately) {
    const struct {
        std::string how;
        int (*replace)(const std::string&, const std::string&, const std::string&);
    } ways[] = {
        {"written", [](const std::string& d, const std::string& n, const std::string& data) {
             return replacePrivateFile(d, n, data);
         }},
        {"in pieces", replaceInPieces},
    };
    for (const auto& way : ways) {
        TempTree tree;
        tree.file("cache.bin", 3);
        for (const std::string& data : {std::string(70000, 'x') + "end", std::string("short"), std::string()}) {
            ASSERT_EQ(way.replace(tree.root(), "cache.bin", data), 0) << way.how;
            EXPECT_EQ(contents(tree.path("cache.bin")), data) << way.how;
            struct stat st {};
            ASSERT_EQ(::stat(tree.path("cache.bin").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << way.how;
        }
        EXPECT_EQ(entries(tree.root()), 1) << way.how << ": a temporary file was left";
        EXPECT_EQ(way.replace(tree.path("missing"), "cache.bin", "x"), ENOENT) << way.how;
    }
}

// A file that cannot have its room is an error, and the old file stays.
TEST(CacheFileReplace, InPiecesWithoutRoomFailsAndKeepsTheOldFile) {
    TempTree tree;
    tree.file("cache.bin", 5);
    const std::string old = contents(tree.path("cache.bin"));
    ForkedChild child(::geteuid(), [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            return 2;
        return replaceInPieces(tree.root(), "cache.bin", std::string(1 << 20, 'y')) == EFBIG ? 0 : 1;
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(contents(tree.path("cache.bin")), old);
    EXPECT_EQ(entries(tree.root()), 1) << "a temporary file was left";
}

} // namespace
