// Searching by contents from the command line: the options and their
// spellings, bad patterns and their status, and the output's order with a
// query error on any number of threads.
#include "console/console_test.h"

#include <fstream>

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
    // Binary mode writes the bytes unchanged, and the temporary stream is closed at the end of the
    // statement, so the file is complete before a program reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Adds four small files to the fresh tree: needle in lower case, in upper case, at the start of a
// line in a subfolder, and not at all.
class ContentsOptionsTest : public ConsoleTest {
protected:
    void SetUp() override {
        tree.dir("sub");
        // These are 14 bytes with the newline, which the SIZE > 14 row relies on: this file just
        // misses, while sub/start.log with 21 bytes passes.
        writeFile(tree.path("lower.txt"), "a needle here\n");
        writeFile(tree.path("upper.txt"), "A NEEDLE HERE\n");
        writeFile(tree.path("sub/start.log"), "needles\nat the start\n");
        writeFile(tree.path("sub/none.txt"), "nothing\n");
    }
};

TEST_F(ContentsOptionsTest, SpellingsAndMeanings) {
    // Two groups, because the files of the top folder must be printed before those of sub. Order
    // is free only within a group.
    const PathGroups lower = {{"lower.txt"}, {"sub/start.log"}};
    const PathGroups both = {{"lower.txt", "upper.txt"}, {"sub/start.log"}};
    // Each row is run with the drive and template added. An empty inner list changes nothing in
    // the comparison, and an empty outer one means that nothing may be printed. The regex rows
    // also show that ^ and $ match at line ends: ^needles$ finds the first line of a file of two
    // lines.
    const struct {
        std::vector<std::string> options;
        std::string query;
        PathGroups printed;
    } cases[] = {
        {{"-e", "needle"}, "1", lower},
        {{"-eneedle"}, "1", lower},
        {{"--contains", "needle"}, "1", lower},
        {{"--contains=needle"}, "1", lower},
        {{"-y", "-e", "NeEdLe"}, "1", both},
        {{"--ignore-case", "--contains", "needle"}, "1", both},
        {{"-E", "-e", "^needles$"}, "1", {{}, {"sub/start.log"}}},
        {{"--regex", "-e", "needle here$"}, "1", {{"lower.txt"}}},
        {{"-E", "-y", "-e", "^a need"}, "1", {{"lower.txt", "upper.txt"}}},
        {{"-e", "^needles$"}, "1", {}}, // a fixed text holds no anchors
        {{"-e", "needle"}, "SIZE > 14", {{}, {"sub/start.log"}}},
        {{"-e", "-j"}, "1", {}}, // the text may begin with '-'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options) + " with " + c.query);
        std::vector<std::string> args = c.options;
        // The drive and template go last, as options are recognised only before them.
        args.insert(args.end(), {"T", "*"});
        const RunResult result = run(args, c.query + "\n");
        expectCleanSearch(result);
        EXPECT_EQ(printedRecords(result.out, c.printed), expectedRecords(c.printed));
    }
}

TEST_F(ContentsOptionsTest, NulTerminatedToo) {
    const RunResult result = run({"-0", "-y", "-e", "here", "T", "*.txt"}, "1\n");
    expectCleanSearch(result);
    const PathGroups printed = {{"lower.txt", "upper.txt"}};
    // The separator is part of each record compared, so a newline in place of a NUL would fail.
    EXPECT_EQ(printedRecords(result.out, printed, '\0'), expectedRecords(printed, '\0'));
}

TEST_F(ContentsOptionsTest, UsageErrors) {
    // The message is a fragment to be found in the error output. An empty one marks a command line
    // that must be accepted.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-E", "-e", "fo(o", "T", "*"}, "cmdtavel: bad pattern 'fo(o': missing closing parenthesis at offset 4\n"},
        {{"-E", "-e", "a{2,1}", "T", "*"}, "numbers out of order in {} quantifier at offset 5"},
        {{"-E", "T", "*"}, "-E and -y need a text to look for (-e TEXT)"},
        {{"-y", "T", "*"}, "-E and -y need a text to look for (-e TEXT)"},
        {{"T", "*", "-e"}, ""}, // options come first: a template "-e"
        {{"-e"}, "-e needs the text to look for"},
        {{"--contains"}, "--contains needs the text to look for"},
        {{"-e", "x", "T"}, "Usage: cmdtavel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult result = run(c.args, "1\n");
        // Needed as a case of its own, since finding an empty text succeeds on any output and
        // would prove nothing.
        if (*c.message == '\0') {
            expectCleanSearch(result);
            continue;
        }
        EXPECT_TRUE(result.exited && result.exitCode == 2) << describeEnd(result);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// Files are read ahead on the walk's threads, yet what is printed before a
// query error, as everything else, is the same on any number of threads.
TEST_F(ConsoleTest, ContentsOutputIsTheSameOnAnyNumberOfThreads) {
    for (int d = 0; d < 30; ++d)
        for (int f = 0; f < 10; ++f) {
            tree.dir("ext/d" + std::to_string(d));
            // Sizes run from a few bytes to about 270,000, with the text at the very end, so files
            // take unequal time to read. Of f = 0 to 9, the four multiples of 3 get pin and the
            // other six get needle.
            writeFile(tree.path("ext/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt"),
                      std::string(static_cast<std::size_t>(f) * 30000, 'x') + (f % 3 ? "needle" : "pin"));
        }
    tree.file("fat/c.txt", 1);
    // Two drives are mapped, so the program is run directly instead of through run(), which maps T
    // alone. F is declared as vfat, where CDATE fails.
    const std::string drives = "T=" + tree.path("ext") + ";F:vfat=" + tree.path("fat");
    std::string first;
    for (const char* threads : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("-j ") + threads);
        const RunResult result = runCmdtavel({"-j", threads, "-e", "needle", "TF", "*.txt"}, drives, "CDATE > 0\n");
        // An error met during the search ends with status 1, unlike the 2 for a bad command line.
        EXPECT_TRUE(result.exited && result.exitCode == 1) << describeEnd(result);
        EXPECT_EQ(result.err, "Error: FAT does not support this function:  CDATE\n");
        // T is searched before F, so its 30 folders with 6 matches each, 180 lines, must all be
        // out before the error.
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 30 * 6);
        if (first.empty())
            first = result.out;
        // The run with one thread sets the reference, and the runs with 2 and 8 must equal it byte
        // for byte, order included.
        EXPECT_EQ(result.out, first);
    }
}

} // namespace
