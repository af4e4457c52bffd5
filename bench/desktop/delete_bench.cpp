// Times Delete of the desktop program's main dialog against rm on the same
// number of files, side by side:
//
//   delete_bench [DIR] [ROUNDS]
//
// Each round makes 10,000 empty files in fresh directories under DIR
// (default /tmp; 7 rounds), once for each line of the table. On the
// desktop lines the results list holds them among 100,000 entries, all
// selected, the other entries naming no file and unselected: either
// scattered (every tenth entry is a file) or as one block at the top.
// Delete then runs, every box answered Yes, until nothing is selected; a
// run takes at most 1024 entries, so it takes ten commands. Timed are the
// command handlers alone and, on a line of its own, the handlers with the
// list laid out and painted after each command. For rm the paths go to
// `xargs -0 rm` on stdin, timed from spawn to exit. Within a round the
// lines take turns in going first.
//
// Prints medians and minimums and each line's ratio to rm; the goal is a
// ratio of at most 1.5 on every line. Exit status 0 when it is met, 1 when
// not, 2 when something fails. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/ui/messagebox.h"

#include <QApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

using sifterly::FoundFile;
using sifterly::TQueryDialog;
namespace ids = sifterly::ids;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 10'000;
constexpr int kEntries = 100'000;
constexpr int kDefaultRounds = 7;
constexpr double kGoalRatio = 1.5;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "delete_bench: %s\n", what);
    std::exit(2);
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<QByteArray> makeFiles(const QByteArray& directory) {
    if (::mkdir(directory.constData(), 0755) != 0)
        fail("cannot make a directory for the files");
    std::vector<QByteArray> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(directory + "/file" + QByteArray::number(i));
        const int fd = ::open(paths.back().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            fail("cannot make a file");
        ::close(fd);
    }
    return paths;
}

// The files must be gone and their directory empty; it goes too.
void checkDeleted(const QByteArray& directory, const std::vector<QByteArray>& paths) {
    for (const QByteArray& path : paths)
        if (::access(path.constData(), F_OK) == 0)
            fail("a file survived");
    if (::rmdir(directory.constData()) != 0)
        fail("the files' directory is not empty");
}

enum class Spread { Scattered, Block };

// The files' entries, selected, among entries that name no file.
void fillList(TQueryDialog& dialog, const QByteArray& directory, const std::vector<QByteArray>& files, Spread spread) {
    const int step = spread == Spread::Scattered ? kEntries / kFiles : 1;
    std::vector<FoundFile> entries(kEntries);
    for (int row = 0; row < kEntries; ++row) {
        const bool isFile = row % step == 0 && row / step < kFiles;
        entries[std::size_t(row)].path =
            isFile ? files[std::size_t(row / step)] : directory + "/absent" + QByteArray::number(row);
    }
    dialog.pane().results().clear();
    dialog.pane().results().append(std::move(entries));
    std::vector<int> rows;
    for (int i = 0; i < kFiles; ++i)
        rows.push_back(i * step);
    dialog.pane().selectEntries(rows);
}

struct DesktopRun {
    double handlersMs = 0;
    double shownMs = 0; // handlers, layout and painting
};

// Delete until nothing is selected, as the user would give the command
// again; the list is laid out and painted after each command.
DesktopRun timeDesktop(TQueryDialog& dialog, const QByteArray& directory, Spread spread) {
    const std::vector<QByteArray> files = makeFiles(directory);
    fillList(dialog, directory, files, spread);
    sifterly::ui::RowTable* list = dialog.pane().view();
    DesktopRun run;
    while (list->selectionModel()->hasSelection()) {
        const Clock::time_point start = Clock::now();
        dialog.dispatch(ids::kDelete);
        run.handlersMs += msSince(start);
        list->doItemsLayout();
        dialog.repaint();
        run.shownMs += msSince(start);
    }
    if (dialog.pane().results().rowCount() != kEntries - kFiles)
        fail("the list does not hold the entries that name no file");
    checkDeleted(directory, files);
    return run;
}

double timeRm(const QByteArray& directory) {
    const std::vector<QByteArray> files = makeFiles(directory);
    QByteArray input;
    for (const QByteArray& file : files)
        input += file + '\0';
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    char* argv[] = {const_cast<char*>("xargs"), const_cast<char*>("-0"), const_cast<char*>("rm"), nullptr};

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xargs", &actions, nullptr, argv, environ) != 0)
        fail("cannot start xargs");
    ::close(pipeFds[0]);
    for (qsizetype done = 0; done < input.size();) {
        const ssize_t written = ::write(pipeFds[1], input.constData() + done, std::size_t(input.size() - done));
        if (written < 0)
            fail("cannot feed xargs");
        done += written;
    }
    ::close(pipeFds[1]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("xargs rm failed");
    const double ms = msSince(start);

    posix_spawn_file_actions_destroy(&actions);
    checkDeleted(directory, files);
    return ms;
}

struct Line {
    const char* name;
    std::vector<double> ms;
};

void printLine(const Line& line, double rmMedian) {
    std::printf("%-34s %10.1f %10.1f %8.2f\n", line.name, median(line.ms),
                *std::min_element(line.ms.begin(), line.ms.end()), median(line.ms) / rmMedian);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3) {
        std::fprintf(stderr, "usage: delete_bench [DIR] [ROUNDS]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string parent = argc > 1 ? argv[1] : "/tmp";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : kDefaultRounds;
    if (rounds < 1)
        fail("ROUNDS must be at least 1");
    std::string pattern = parent + "/sifterly-delete-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("cannot make a directory in DIR");
    const QByteArray base = QByteArray::fromStdString(pattern);

    namespace ui = sifterly::ui;
    ui::setMessageResponder([](const ui::MessageRequest&) { return ui::MessageAnswer::Yes; });
    TQueryDialog dialog;
    dialog.show();

    Line scattered{"Delete, scattered", {}}, scatteredShown{"Delete, scattered, shown", {}};
    Line block{"Delete, one block", {}}, blockShown{"Delete, one block, shown", {}};
    Line rm{"xargs -0 rm", {}};
    auto desktopSide = [&dialog](Spread spread, Line& handlers, Line& shown) {
        return [&dialog, spread, &handlers, &shown](const QByteArray& directory) {
            const DesktopRun run = timeDesktop(dialog, directory, spread);
            handlers.ms.push_back(run.handlersMs);
            shown.ms.push_back(run.shownMs);
        };
    };
    const std::vector<std::function<void(const QByteArray&)>> sides = {
        [&rm](const QByteArray& directory) { rm.ms.push_back(timeRm(directory)); },
        desktopSide(Spread::Scattered, scattered, scatteredShown),
        desktopSide(Spread::Block, block, blockShown),
    };
    for (std::size_t round = 0; round < std::size_t(rounds); ++round)
        for (std::size_t turn = 0; turn < sides.size(); ++turn) {
            const std::size_t side = (round + turn) % sides.size();
            sides[side](base + "/" + QByteArray::number(round) + "-" + QByteArray::number(side));
        }
    ::rmdir(base.constData());

    const double rmMedian = median(rm.ms);
    std::printf("%d files selected among %d entries, %d rounds; \"shown\": with layout and painting\n", kFiles,
                kEntries, rounds);
    std::printf("%-34s %10s %10s %8s\n", "", "median ms", "min ms", "ratio");
    bool met = true;
    for (const Line* line : {&scattered, &scatteredShown, &block, &blockShown}) {
        printLine(*line, rmMedian);
        met = met && median(line->ms) <= kGoalRatio * rmMedian;
    }
    printLine(rm, rmMedian);
    std::printf("goal: every ratio at most %.1f: %s\n", kGoalRatio, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
