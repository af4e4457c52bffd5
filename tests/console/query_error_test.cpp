// Query errors: reported on stderr at the first candidate file, status 1,
// and whatever was printed before stays printed.
#include "console/console_test.h"

namespace {

// Compares stderr as a whole, so a second diagnostic or a changed blank fails the test. Stdout is
// left to the caller, because an error on a later drive comes after paths that were already
// printed.
void expectQueryError(const RunResult& result, const std::string& message) {
    EXPECT_TRUE(result.exited && result.exitCode == 1) << describeEnd(result);
    EXPECT_EQ(result.err, message);
}

TEST_F(ConsoleTest, QueryErrorsGoToStderrWithStatusOne) {
    // One candidate is needed for the error to show: with no matching file even a wrong query ends
    // cleanly, as QueryWithoutCandidatesEndsCleanlyEvenWhenWrong checks.
    tree.file("a.txt", 3);
    // Each message ends with the offending text as typed, after two blanks. When something is
    // missing at the end, the last token present is named: "(SIZE > 5" reports 5 and "SIZE >"
    // reports the operator. The number 9223372036854775808 is 2^63, one more than a signed 64-bit
    // value can hold.
    const struct {
        std::string query;
        std::string message;
    } cases[] = {
        {"", "Error: Unknown token:  \n"},
        {"SIZ > 1", "Error: Invalid expression:  SIZ\n"},
        {"# SIZE", "Error: Invalid expression:  #\n"},
        {"SIZE > FOO", "Error: Invalid expression:  FOO\n"}, // only the first of two errors
        {"(SIZE > 5", "Error: \")\" needed:  5\n"},
        {"WDATE = 12/31/95", "Error: Invalid date:  12/31/95\n"},
        {"WTIME > 1:", "Error: Invalid time:  1:\n"},
        {"SIZE >", "Error: Unknown token:  >\n"},
        {"SIZE > 9223372036854775808", "Error: Number too large:  9223372036854775808\n"},
        {"SIZE > 99999999999999999999999", "Error: Number too large:  99999999999999999999999\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        RunResult result = run({"T", "*"}, c.query + "\n");
        expectQueryError(result, c.message);
        // The error strikes at the only candidate, so no path can have been printed before it.
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(ConsoleTest, NoInputIsAnEmptyQuery) {
    tree.file("a.txt", 3);
    RunOptions options;
    options.args = {"T", "*"};
    options.env["SIFTERLY_DRIVES"] = driveT();
    // /dev/null gives end of file at once, without even a line end. The result must equal that of
    // the empty line in the table above. The options are filled in here because runCmdtavel has no
    // parameter for the stdin source.
    options.stdinSource = StdinSource::DevNull;

    RunResult result = runProgram(options);

    expectQueryError(result, "Error: Unknown token:  \n");
    EXPECT_EQ(result.out, "");
}

TEST_F(ConsoleTest, LargestNumberIsNoError) {
    tree.file("a.txt", 3);
    // This is 2^63 - 1, the largest signed 64-bit value and one below the first number refused
    // above. The 3-byte file is smaller, so its path must be printed.
    RunResult result = run({"T", "*"}, "SIZE < 9223372036854775807\n");
    expectCleanSearch(result);
    EXPECT_EQ(result.out, tree.path("a.txt") + "\n");
}

TEST_F(ConsoleTest, DeepNestingIsAnErrorNotACrash) {
    tree.file("a.txt", 3);
    auto repeat = [](const std::string& text, int times) {
        std::string result;
        for (int i = 0; i < times; ++i)
            result += text;
        return result;
    };
    // A hundred levels must still be evaluated, while 100000 must be refused with a message
    // instead of exhausting the stack. An even number of NOTs leaves the operand unchanged, so 100
    // of them before 1 are true and the file is printed.
    const struct {
        std::string query;
        bool tooDeep;
    } cases[] = {
        {repeat("(", 100) + "1" + repeat(")", 100), false},
        {repeat("NOT ", 100) + "1", false},
        {repeat("(", 100000) + "1" + repeat(")", 100000), true},
        {repeat("NOT ", 100000) + "0", true},
    };
    for (const auto& c : cases) {
        // Only the first eight characters go into the trace, since the longest queries would flood
        // the log: 100000 parentheses on each side of the 1 make 200001 bytes.
        SCOPED_TRACE(c.query.substr(0, 8) + "... of " + std::to_string(c.query.size()) + " bytes");
        RunResult result = run({"T", "*"}, c.query + "\n");
        if (c.tooDeep) {
            EXPECT_TRUE(result.exited && result.exitCode == 1) << describeEnd(result);
            // Only the start of the message is fixed here; the token at which the depth limit
            // strikes is left open.
            EXPECT_TRUE(result.err.starts_with("Error: Expression nested too deeply:  ")) << result.err;
            EXPECT_EQ(result.out, "");
        } else {
            expectCleanSearch(result);
            EXPECT_EQ(result.out, tree.path("a.txt") + "\n");
        }
    }
}

TEST_F(ConsoleTest, QueryWithoutCandidatesEndsCleanlyEvenWhenWrong) {
    tree.file("a.dat", 3);
    // No file matches *.txt, so none of these queries reaches a candidate. Three of them would be
    // errors if one did.
    for (const char* query : {"1", "", "SIZ > 1", "(("}) {
        SCOPED_TRACE(query);
        RunResult result = run({"T", "*.txt"}, std::string(query) + "\n");
        expectCleanSearch(result);
        EXPECT_EQ(result.out, "");
    }
}

// A drive whose file system name makes it FAT refuses creation and access
// stamps at its first candidate; the other drive's matches come first.
TEST_F(ConsoleTest, FatDriveFailsAtItsFirstCandidate) {
    tree.file("ext/a.txt", 1);
    tree.file("ext/b.txt", 1);
    tree.file("fat/c.txt", 1);
    // The matches of the drive searched first. They are expected on stdout even when the second
    // drive then fails.
    const PathGroups extMatches = {{"ext/a.txt", "ext/b.txt"}};
    // The message repeats the field name in the case it was typed, hence adate. "ATIME >= 0 OR 1"
    // fails although its right side is true, so the OR does not hide the unsupported field. Write
    // stamps are accepted on vfat, and ext4 accepts creation and access stamps too.
    const struct {
        const char* fsName;
        const char* query;
        const char* message; // empty: no error, every file matches
    } cases[] = {
        {"vfat", "CDATE > 01.01.95", "Error: FAT does not support this function:  CDATE\n"},
        {"vfat", "adate > 01.01.95", "Error: FAT does not support this function:  adate\n"},
        {"msdos", "CTIME >= 0", "Error: FAT does not support this function:  CTIME\n"},
        {"exfat", "ATIME >= 0 OR 1", "Error: FAT does not support this function:  ATIME\n"},
        {"vfat", "WDATE > 01.01.95 AND WTIME >= 0", ""},
        {"ext4", "CDATE > 01.01.95 AND ATIME >= 0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fsName) + ": " + c.query);
        // The file system name stands between the drive letter and the equals sign, as in
        // "F:vfat=<directory>". T has none, and it is searched first because the drive string is
        // "TF".
        std::string drives = "T=" + tree.path("ext") + ";F:" + c.fsName + "=" + tree.path("fat");
        RunResult result = runCmdtavel({"TF", "*.txt"}, drives, std::string(c.query) + "\n");
        if (*c.message != '\0') {
            expectQueryError(result, c.message);
            EXPECT_EQ(printedRecords(result.out, extMatches), expectedRecords(extMatches));
        } else {
            expectCleanSearch(result);
            PathGroups all = {{"ext/a.txt", "ext/b.txt"}, {"fat/c.txt"}};
            EXPECT_EQ(printedRecords(result.out, all), expectedRecords(all));
        }
    }
}

} // namespace
