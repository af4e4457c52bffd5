// Searches that complete: which paths cmdtavel prints, in which order and
// with which separator.
#include "console/console_test.h"

namespace {

// The tree mixes upper and lower case, an empty file and look-alike names, so that each case in
// the table has something to leave out as well as something to find.
class Search : public ConsoleTest {
protected:
    void SetUp() override {
        tree.file("NOTES.TXT", 5);
        tree.file("notes.txt.bak", 5);
        tree.file("README", 1);
        tree.file("docs/readme.txt", 10);
        tree.file("docs/empty.txt", 0);
        tree.file("dash/-note.txt", 3);
        tree.file("logs/big.log", 2000);
        tree.file("logs/small.log", 10);
        tree.file("logs/old.log", 2000);
        // old.log is as large as big.log, so only its write date keeps it out of "SIZE > 1000 AND
        // WDATE >= TODAY - 7".
        tree.touch("logs/old.log", 2000, 1, 1);
    }
};

struct SearchCase {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    // One inner list for each pass of a drive and a template, in search order. A file found by two
    // passes appears in two lists.
    PathGroups expected;
    char separator = '\n';
    const char* driveSuffix = ""; // appended to the drive's directory
};

TEST_F(Search, PrintsMatchingPathsTemplateByTemplate) {
    // docs/empty.txt is missing because SIZE > 0 rejects it, and notes.txt.bak because *.txt must
    // match up to the end of the name.
    const std::vector<std::string> nonEmptyTxt = {"NOTES.TXT", "docs/readme.txt", "dash/-note.txt"};
    // The first argument is a string of drive letters, and repeated letters repeat the search:
    // forty times T gives forty groups. In the CR LF case the second line would be an error if it
    // were read as a query. An unmapped letter is not an error; it just finds nothing.
    const SearchCase cases[] = {
        {"size query", {"T", "*.TXT"}, "SIZE > 0\n", {nonEmptyTxt}},
        {"size and recent write", {"T", "*.log"}, "SIZE > 1000 AND WDATE >= TODAY - 7\n",
         {{"logs/big.log"}}},
        {"quoted argument holds two templates", {"T", "*.txt\t *.bak"}, "SIZE > 0\n",
         {nonEmptyTxt, {"notes.txt.bak"}}},
        {"colon in the drive string names no drive", {"T:", "README"}, "1\n", {{"README"}}},
        {"lower-case drive letter and template", {"t", "readme"}, "1\n", {{"README"}}},
        {"a file matching two templates is printed twice", {"T", "README", "readme"}, "1\n",
         {{"README"}, {"README"}}},
        {"unmapped drive letter", {"Q", "*"}, "1\n", {}},
        {"every character of a long drive string counts", {std::string(40, 'T'), "README"}, "1\n",
         PathGroups(40, {"README"})},
        {"nothing matches", {"T", "*"}, "0\n", {}},
        {"CR LF ending, only the first line is the query", {"T", "*.TXT"},
         "SIZE = 10\r\nSIZE >\n", {{"docs/readme.txt"}}},
        {"query without a line end", {"T", "*.TXT"}, "SIZE = 10", {{"docs/readme.txt"}}},
        {"template after the drive string that starts with a dash", {"T", "-note.txt"}, "1\n",
         {{"dash/-note.txt"}}},
        {"-0 ends each path with NUL", {"-0", "T", "*.TXT"}, "SIZE > 0\n", {nonEmptyTxt}, '\0'},
        {"drive directory given with a trailing slash", {"T", "README"}, "1\n", {{"README"}}, '\n',
         "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The suffix works by plain appending because the drive setting ends with the directory,
        // so "/" turns it into a path with a trailing slash.
        RunResult result = runCmdtavel(c.args, driveT() + c.driveSuffix, c.input);
        expectCleanSearch(result);
        EXPECT_EQ(printedRecords(result.out, c.expected, c.separator),
                  expectedRecords(c.expected, c.separator));
    }
}

TEST_F(ConsoleTest, OrdersByDriveThenTemplateThenFilesBeforeSubdirectories) {
    // The files are created in a different order from the one expected below, so creation order
    // does not produce the right answer by itself.
    for (const char* drive : {"c", "d"})
        for (const char* name : {"x.c", "x.h", "sub/y.c", "sub/y.h"})
            tree.file(std::string(drive) + "/" + name, 1);
    std::string drives = "T=" + tree.path("c") + ";U=" + tree.path("d");

    RunResult result = runCmdtavel({"TU", "*.c", "*.h"}, drives, "1\n");

    // Each template matches just one file in each directory, so the order of entries within a
    // directory cannot matter and the whole output can be compared exactly.
    expectCleanSearch(result);
    std::string expected;
    for (const char* drive : {"c", "d"})
        for (const char* name : {"x.c", "sub/y.c", "x.h", "sub/y.h"})
            expected += tree.path(std::string(drive) + "/" + name) + "\n";
    EXPECT_EQ(result.out, expected);
}

// The only template that matches comes last, after 2000 misses, so a list cut anywhere loses the
// file and leaves the output empty.
TEST_F(ConsoleTest, LongTemplateListIsNotCut) {
    tree.file("target.txt", 1);
    std::vector<std::string> manyArgs = {"T"};
    std::string oneArg;
    for (int i = 0; i < 2000; ++i) {
        std::string miss = "missing" + std::to_string(i) + ".x";
        manyArgs.push_back(miss);
        // The blank separates templates inside the single argument, which grows to 26900
        // characters with the final name.
        oneArg += miss + " ";
    }
    manyArgs.push_back("TARGET.TXT");
    oneArg += "TARGET.TXT";

    for (const auto& args : {manyArgs, std::vector<std::string>{"T", oneArg}}) {
        // The first form has 2002 arguments and the second has two, so the count tells them apart
        // in the trace.
        SCOPED_TRACE(args.size() > 2 ? "many arguments" : "one argument");
        RunResult result = run(args, "1\n");
        expectCleanSearch(result);
        EXPECT_EQ(result.out, tree.path("target.txt") + "\n");
    }
}

TEST_F(ConsoleTest, LongQueryIsNotCut) {
    tree.file("seven.txt", 7);
    // Any cut loses the only clause that matches, or leaves a broken one.
    std::string query = "SIZE > 100";
    // Starting from 10 characters and adding 14 at a time, the loop ends at 100012. The 7-byte
    // file fails all of these clauses and matches only the last one. Long chains of OR must also
    // not count as deep nesting.
    while (query.size() < 100000)
        query += " OR SIZE > 100";
    query += " OR SIZE = 7\n";

    RunResult result = run({"T", "*"}, query);

    expectCleanSearch(result);
    EXPECT_EQ(result.out, tree.path("seven.txt") + "\n");
}

TEST_F(ConsoleTest, SizesAreSixtyFourBit) {
    std::string path = tree.path("huge.bin");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file this way leaves a hole, so the 5 GB take up hardly any disk space.
    // The result is kept so that the descriptor is closed before the test can be skipped.
    bool sparse = ::ftruncate(fd, 5000000000) == 0;
    ::close(fd);
    if (!sparse)
        GTEST_SKIP() << "this file system cannot hold a sparse 5 GB file";

    // The size is above 2^32 = 4294967296. Its low 32 bits are 5000000000 - 4294967296 =
    // 705032704, so the third query would match if the upper half were lost.
    const struct {
        const char* query;
        bool matches;
    } cases[] = {
        {"SIZE = 5000000000", true},
        {"SIZE > 4294967296", true},
        {"SIZE = 705032704", false}, // the size cut to 32 bits
        {"SIZE < 0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The query goes out without a line end here, which the program accepts just as well.
        RunResult result = run({"T", "*.bin"}, c.query);
        expectCleanSearch(result);
        EXPECT_EQ(result.out, c.matches ? path + "\n" : "");
    }
}

} // namespace
