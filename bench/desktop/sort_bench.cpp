// Times sorting the results list by each column, as a header click does,
// and restoring the walk order, each until the sorted order is shown (the
// sorting thread done) and the list is laid out and painted:
//
//   sort_bench [ENTRIES [ROUNDS]]        (default 100,000 entries, 5 rounds)
//
// The entries have generated paths (mixed-case names in a few hundred
// folders, many names repeated), sizes and dates. Prints the median of
// each and checks the goal: under 300 ms per sort. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
#include "bench/desktop/settled.h"
#include "desktop/querydialog.h"

#include <QApplication>
#include <QHeaderView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

using sifterly::FoundFile;
using sifterly::ResultsModel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 300.0;

std::vector<FoundFile> makeEntries(int count) {
    std::mt19937_64 random(42);
    const char* const stems[] = {"Report", "notes", "image", "Ärger", "zebra", "build", "README", "été", "data"};
    std::vector<FoundFile> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QByteArray folder = "/home/ann/projects/p" + QByteArray::number(random() % 400) + "/src";
        const QByteArray name = QByteArray(stems[random() % 9]) + '_' + QByteArray::number(random() % 5000) + ".txt";
        const auto stamp = [&random] {
            return sifterly::packStamp({2015 + int(random() % 12), 1 + int(random() % 12), 1 + int(random() % 28),
                                        int(random() % 24), int(random() % 60), int(random() % 60)});
        };
        entries.push_back({folder + '/' + name, static_cast<std::int64_t>(random() % 1'000'000), stamp(), stamp()});
    }
    return entries;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    sifterly::TQueryDialog dialog;
    dialog.pane().results().append(makeEntries(entries));
    dialog.show();
    sifterly::ResultsSorter& sorter = dialog.pane().sorter();
    const char* const names[] = {"Name", "Folder", "Size", "Modified", "Created"};
    bool met = true;
    std::printf("%d entries, median of %d rounds (header click to sorted list, then back to walk order)\n",
                entries, rounds);
    for (int column = 0; column < ResultsModel::ColumnCount; ++column) {
        std::vector<double> sortMs, reverseMs, walkMs;
        for (int round = 0; round < rounds; ++round) {
            // The list laid out and painted anew is part of each step.
            const auto timed = [&](auto&& step) {
                const Clock::time_point start = Clock::now();
                step();
                sifterly::bench::waitSettled(sorter);
                dialog.pane().view()->doItemsLayout();
                dialog.repaint();
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            };
            sortMs.push_back(timed([&] { sorter.cycle(column); }));
            reverseMs.push_back(timed([&] { sorter.cycle(column); }));
            walkMs.push_back(timed([&] { sorter.cycle(column); }));
        }
        const double worst = std::max({median(sortMs), median(reverseMs), median(walkMs)});
        met = met && worst < kGoalMs;
        std::printf("%-9s sort %7.1f ms   reverse %7.1f ms   walk order %7.1f ms\n", names[column], median(sortMs),
                    median(reverseMs), median(walkMs));
    }
    std::printf("Goal (each under %.0f ms): %s\n", kGoalMs, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
