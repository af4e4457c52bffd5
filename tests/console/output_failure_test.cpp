// Standard output that cannot take the paths: a full device is an error,
// a reader that went away is a quiet end.
#include "console/console_test.h"

namespace {

void makeFiles(const TempTree& tree, int count) {
    for (int i = 0; i < count; ++i)
        tree.file("many/file" + std::to_string(i) + ".txt");
}

TEST_F(ConsoleTest, FullDeviceOnStdoutIsAnError) {
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full";
    tree.file("one.txt");
    makeFiles(tree, 2000); // more than any output buffer holds

    const std::vector<std::string> argLists[] = {
        {"T", "one.txt"}, {"T", "*.txt"}, {"--help"}, {"--version"}};
    for (const auto& args : argLists) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunOptions options;
        options.args = args;
        options.env["SIFTERLY_DRIVES"] = driveT();
        options.input = "1\n";
        options.stdoutFd = full;
        RunResult result = runProgram(options);
        EXPECT_TRUE(result.exited && result.exitCode == 3) << describeEnd(result);
        EXPECT_NE(result.err, "");
    }
    ::close(full);
}

TEST_F(ConsoleTest, ClosedPipeEndsQuietly) {
    makeFiles(tree, 20000);
    RunOptions options;
    options.args = {"T", "*.txt"};
    options.env["SIFTERLY_DRIVES"] = driveT();
    options.input = "1\n";
    options.closeStdoutAfter = 10;

    RunResult result = runProgram(options);

    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << describeEnd(result);
    EXPECT_EQ(result.err, "");
}

} // namespace
