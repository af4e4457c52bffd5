// Times File > Open... of the desktop program's main dialog on a list file
// of many paths and prints the figures as one JSON object on stdout:
//
//   openlist_bench [LINES [ROUNDS]]          (defaults: 100000 lines, 7 rounds)
//
// The list file holds LINES paths of about 60 bytes. A responder stands in
// for the file dialog and chooses the file. One untimed round warms the
// cache; each timed round then replaces the list loaded before: from the
// command until the file is read, the list replaced, the totals shown, the
// view's pending layout done and the dialog repainted. Exit status 0 when
// the median is under 500 ms, 1 when it is not, 2 on a failure. Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/ui/messagebox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

using sifterly::TQueryDialog;
namespace ids = sifterly::ids;
namespace ui = sifterly::ui;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDefaultLines = 100000;
constexpr int kDefaultRounds = 7;
constexpr double kGoalMs = 500;

// Paths spread over directories like a search's results, each line LF-ended.
QByteArray listFileBytes(int lines) {
    QByteArray bytes;
    char line[128];
    for (int i = 0; i < lines; ++i)
        bytes.append(line, std::snprintf(line, sizeof line, "/home/sifterly/bench/dir%03d/sub%02d/file%06d_q_report.txt\n",
                                         i % 997, i % 31, i));
    return bytes;
}

double timeOpen(TQueryDialog& dialog) {
    const Clock::time_point start = Clock::now();
    dialog.dispatch(ids::kOpenList);
    QCoreApplication::processEvents(); // the list view lays its rows out from a timer
    dialog.repaint();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int argument(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3) {
        std::fprintf(stderr, "usage: openlist_bench [LINES [ROUNDS]]\n");
        return 2;
    }
    const int lines = argument(argc, argv, 1, kDefaultLines);
    const int rounds = argument(argc, argv, 2, kDefaultRounds);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir workDir; // no saved queries in the way
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()))
        return 2;
    const QString listFile = workDir.filePath("bench.lst");
    const QByteArray bytes = listFileBytes(lines);
    QFile file(listFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 2;
    file.close();
    ui::setFileDialogResponder([&](const ui::FileDialogRequest&) { return std::optional<QString>(listFile); });

    TQueryDialog dialog;
    dialog.setupWindow();
    dialog.show();
    timeOpen(dialog);
    std::vector<double> timesMs;
    for (int round = 0; round < rounds; ++round)
        timesMs.push_back(timeOpen(dialog));
    if (dialog.pane().results().rowCount() != lines)
        return 2;

    QJsonArray roundsJson;
    for (const double ms : timesMs)
        roundsJson.append(ms);
    const double medianMs = median(timesMs);
    const QJsonObject figures{
        {"lines", lines},
        {"file_bytes", bytes.size()},
        {"rounds_ms", roundsJson},
        {"median_ms", medianMs},
        {"min_ms", *std::min_element(timesMs.begin(), timesMs.end())},
        {"goal_ms", kGoalMs},
    };
    std::fputs(QJsonDocument(figures).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return medianMs < kGoalMs ? 0 : 1;
}
