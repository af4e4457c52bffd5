// indexState: what a front end learns of a drive's index before it
// searches, from the mark, the service's lock and the header alone.
#include "engine/engine.h"
#include "platform/ownerlock.h"
#include "support/cache_files.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace sifterly;

namespace {

// Both trees are handed to the engine through the environment, so SetUp must set the variables
// before a test makes its first engine call. T is the one drive there is.
class IndexStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", cache.root().c_str(), 1);
        ::setenv("SIFTERLY_DRIVES", ("T=" + tree.root()).c_str(), 1);
        tree.file("a.txt", 3);
    }
    void TearDown() override {
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("SIFTERLY_DRIVES");
    }

    std::string root() const { return tree.root() + "/"; }
    // Finds the index by its ending, so no test needs to know how its name is made. When there is
    // none the failure is recorded and an empty path returned; the test itself runs on.
    std::string indexFile() const {
        const std::string file = cacheFileIn(cache.path("sifterly"), ".index");
        if (file.empty())
            ADD_FAILURE() << "no index file";
        return file;
    }
    // Opening for both reading and writing keeps the other bytes of the file; opening for writing
    // alone would empty it first.
    void overwrite(std::streamoff at, char byte) const {
        std::fstream file(indexFile(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(at);
        file.put(byte);
    }

    TempTree cache;
    TempTree tree;
};

TEST_F(IndexStateTest, NoIndexYet) {
    const IndexState state = indexState('T');
    EXPECT_FALSE(state.usable);
    EXPECT_EQ(state.reason, WalkReason::NoUsableIndex);
    EXPECT_EQ(state.why, "no index of " + root() + " yet");
    EXPECT_FALSE(indexState('Q').usable) << "a letter that names no drive";
}

// (case, what is done after the index is written, usable, reason, part of why)
TEST_F(IndexStateTest, MarksAndDamage) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool usable;
        WalkReason reason;
        std::string says;
    };
    // The changes run later, inside the loop, so indexFile() looks for the file that the case's
    // own updateIndex wrote.
    const Case cases[] = {
        {"as written", [] {}, true, WalkReason::NoUsableIndex, ""},
        {"behind, service gone", [&] { markIndex(root(), IndexMark::Changed); }, false,
         WalkReason::ServiceStopped, ""},
        {"unwatched, service gone", [&] { markIndex(root(), IndexMark::Unwatched, "no watches"); }, false,
         WalkReason::ServiceStopped, "no watches"},
        {"header byte flipped", [&] { overwrite(40, '\x7f'); }, false, WalkReason::NoUsableIndex,
         "header checksum mismatch"},
        {"cut short", [&] { std::filesystem::resize_file(indexFile(), 100); }, false, WalkReason::NoUsableIndex,
         "is truncated"},
        {"not an index", [&] { std::ofstream(indexFile()) << "hello, this is not an index at all"; }, false,
         WalkReason::NoUsableIndex, "is not an index file"},
        // The body is the search's to check: the header alone says nothing of it.
        {"body byte flipped", [&] { overwrite(std::filesystem::file_size(indexFile()) - 3, '\x7f'); }, true,
         WalkReason::NoUsableIndex, ""},
    };
    for (const Case& c : cases) {
        // A mark set by the case before must not decide this one's result.
        unmarkIndex(root());
        // Read before the index is written and in whole seconds, so builtAt may equal it; hence
        // the check for at least, not more.
        const std::time_t before = std::time(nullptr);
        ASSERT_EQ(updateIndex('T').outcome, IndexUpdate::Written) << c.name;
        c.change();
        const IndexState state = indexState('T');
        EXPECT_EQ(state.usable, c.usable) << c.name;
        // An empty text is found at position 0 of any string, so cases with "" accept whatever why
        // holds.
        EXPECT_NE(state.why.find(c.says), std::string::npos) << c.name << ": " << state.why;
        // A usable state is checked by its time and an unusable one by its reason, so the reason
        // listed with a usable case is never compared.
        if (c.usable) {
            EXPECT_GE(state.builtAt, before) << c.name;
        } else {
            EXPECT_EQ(state.reason, c.reason) << c.name;
        }
        EXPECT_FALSE(state.kept) << c.name;
        // Takes the damaged file away, so that the next case cannot meet it.
        std::filesystem::remove(indexFile());
    }
}

// A Current mark says kept while the service holds its lock, and as of
// its last write once it has gone without a clean stop.
TEST_F(IndexStateTest, KeptOnlyWhileTheServiceRuns) {
    ASSERT_EQ(updateIndex('T').outcome, IndexUpdate::Written);
    ASSERT_EQ(markIndex(root(), IndexMark::Current), 0);
    {
        // The claim lasts to the end of this block; the state read after it differs in the lock
        // alone.
        platform::OwnerLock service;
        ASSERT_EQ(service.claim(indexServiceLockPath(), false), 0);
        const IndexState state = indexState('T');
        EXPECT_TRUE(state.usable && state.kept && !state.unkept);
        ASSERT_EQ(markIndex(root(), IndexMark::Changed), 0);
        // With the lock held, a Changed mark means the service is behind; in MarksAndDamage the
        // same mark without the lock means it has stopped.
        EXPECT_EQ(indexState('T').reason, WalkReason::ServiceBehind);
        // Back to Current, or the last check would see the Changed mark and not the loss of the
        // service.
        ASSERT_EQ(markIndex(root(), IndexMark::Current), 0);
    }
    const IndexState state = indexState('T');
    EXPECT_TRUE(state.usable && !state.kept && state.unkept);
}

} // namespace
