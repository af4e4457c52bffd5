// Shared by the cmdtavel tests: a fresh tree per test, drive T mapped onto
// it, and comparisons of the printed paths.
#pragma once

#include "console/run_program.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Paths relative to the tree, one inner list per run of output whose order
// is the directory listing's own (so compared as a set), the runs in order.
using PathGroups = std::vector<std::vector<std::string>>;

class ConsoleTest : public ::testing::Test {
protected:
    std::string driveT() const { return "T=" + tree.root(); }

    RunResult run(const std::vector<std::string>& args, const std::string& input) const {
        return runCmdtavel(args, driveT(), input);
    }

    // The records the program printed, each with its separator (an
    // unterminated tail stays visible as it is), sorted within each group.
    static std::vector<std::string> printedRecords(const std::string& out, const PathGroups& groups,
                                                   char separator = '\n') {
        std::vector<std::string> records;
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t end = out.find(separator, start);
            end = end == std::string::npos ? out.size() : end + 1;
            records.push_back(out.substr(start, end - start));
            start = end;
        }
        auto first = records.begin();
        for (const auto& group : groups) {
            auto last = first + std::min<std::ptrdiff_t>(group.size(), records.end() - first);
            std::sort(first, last);
            first = last;
        }
        return records;
    }

    std::vector<std::string> expectedRecords(const PathGroups& groups, char separator = '\n') const {
        std::vector<std::string> records;
        for (auto group : groups) {
            for (auto& relative : group)
                relative = tree.path(relative) + separator;
            std::sort(group.begin(), group.end());
            records.insert(records.end(), group.begin(), group.end());
        }
        return records;
    }

    TempTree tree;
};

inline void expectCleanSearch(const RunResult& result) {
    EXPECT_TRUE(result.exited && result.exitCode == 0) << describeEnd(result);
    EXPECT_EQ(result.err, "");
}
