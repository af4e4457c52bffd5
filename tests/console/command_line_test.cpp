// Usage, --help, --version, options and a query line that cannot be a
// C string.
#include "console/console_test.h"

namespace {

using namespace std::string_literals;

// Runs one table of command lines through the program. Each row gives the expected exit status,
// the stream that must carry the text, and whether the text must open that stream. The limits of
// -j are tried just outside the range 1 to 1024, with 0 and 1025.
TEST_F(ConsoleTest, UsageHelpAndVersion) {
    tree.file("a.txt", 1); // a search by mistake would print it
    enum Stream { Out, Err };
    const struct {
        std::vector<std::string> args;
        int status;
        Stream stream; // where the text goes; the other stream stays empty
        const char* text;
        // False where the text may stand anywhere in the stream, such as after another message.
        bool atStart;
    } cases[] = {
        {{}, 2, Err, "Usage: cmdtavel", true},
        {{"T"}, 2, Err, "Usage: cmdtavel", true},
        {{"C:"}, 2, Err, "Usage: cmdtavel", true},
        {{"-0", "T"}, 2, Err, "Usage: cmdtavel", true},
        {{"-x", "T", "*"}, 2, Err, "Usage: cmdtavel", false},
        {{"-j", "0", "T", "*"}, 2, Err, "-j needs a number of threads from 1 to 1024, not '0'", false},
        {{"-j", "1025", "T", "*"}, 2, Err, "not '1025'", false},
        {{"-j", "two", "T", "*"}, 2, Err, "not 'two'", false},
        {{"-j-1", "T", "*"}, 2, Err, "not '-1'", false},
        {{"-j", "99999999999", "T", "*"}, 2, Err, "not '99999999999'", false},
        {{"-j"}, 2, Err, "-j needs a number of threads", false},
        {{"-j", "2", "T"}, 2, Err, "Usage: cmdtavel", true},
        {{"--help"}, 0, Out, "Usage: cmdtavel", true},
        {{"--version"}, 0, Out, "1.0.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The query line is valid in itself, so status 2 can only come from the arguments.
        RunResult result = run(c.args, "1\n");
        EXPECT_TRUE(result.exited && result.exitCode == c.status) << describeEnd(result);
        const std::string& shown = c.stream == Out ? result.out : result.err;
        const std::string& quiet = c.stream == Out ? result.err : result.out;
        if (c.atStart)
            EXPECT_TRUE(shown.starts_with(c.text)) << shown;
        else
            EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
        EXPECT_EQ(quiet, "");
    }
}

TEST_F(ConsoleTest, NulByteInTheQueryLineIsRefused) {
    tree.file("a.txt", 1);
    // The s suffix keeps the whole literal. As a plain C string it would end after SIZE, and the
    // NUL would never reach the program.
    RunResult result = run({"T", "*"}, "SIZE\0 > 0\n"s);
    EXPECT_TRUE(result.exited && result.exitCode == 2) << describeEnd(result);
    EXPECT_NE(result.err, "");
    EXPECT_EQ(result.out, "");
}

TEST_F(ConsoleTest, NulByteAfterTheQueryLineIsNotRead) {
    tree.file("a.txt", 1);
    // Here the NUL follows the first newline, so the search must run as if the input were SIZE > 0
    // alone.
    RunResult result = run({"T", "*"}, "SIZE > 0\n\0\n"s);
    expectCleanSearch(result);
    EXPECT_EQ(result.out, tree.path("a.txt") + "\n");
}

} // namespace
