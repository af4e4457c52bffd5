// Times one search of the desktop program's main dialog and prints the
// figures as one JSON object on stdout:
//
//   tavel_bench DIR TEMPLATES QUERY [--index]
//
// DIR becomes drive C:. Measured: the wall time from DoIt! until the search
// has ended and every entry is in the list; how late the window thread
// runs calls posted to it from another thread every 5 ms during that
// search; and Select All over the whole list, repaint included. Runs on
// the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
// With --index the drive's index is made or refreshed first (untimed) and
// the search is answered from it; then the first sorts by Name and Folder
// (which wait for the index's collation ranks), and a scripted session: a
// header click on each column, ascending, descending and back to walk
// order, each timed until the order is shown; scrolling, Select All and a
// selection kept across sorts; the window thread's delays over the whole
// session; and the anonymous memory the entries took per entry (the
// mapped index is file-backed, so it is not counted): as the search ends,
// while the index's collation ranks are still being made on their thread,
// and as the list holds it at rest, in walk order and sorted.
#include "bench/desktop/settled.h"
#include "desktop/app.h"
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "engine/engine.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using sifterly::TQueryDialog;
namespace ids = sifterly::ids;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kProbeInterval = std::chrono::milliseconds(5);
constexpr int kShowTimeMs = 200; // lets the dialog appear before the clock starts
constexpr int kRestMs = 3000;    // longer than the sorting thread keeps its room

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// From a thread of its own, posts a timestamped call to the window thread
// every 5 ms and keeps how long each waited before it ran.
class LatencyProbe {
public:
    explicit LatencyProbe(QObject* windowObject) : target_(windowObject) {}
    ~LatencyProbe() { stop(); }

    void start() {
        running_ = true;
        thread_ = std::thread([this] { postUntilStopped(); });
    }
    // Stops posting and runs the calls still queued.
    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        QCoreApplication::sendPostedEvents(target_, QEvent::MetaCall);
    }
    const std::vector<double>& delaysMs() const { return delaysMs_; }

private:
    void postUntilStopped() {
        while (running_) {
            const Clock::time_point posted = Clock::now();
            QMetaObject::invokeMethod(
                target_, [this, posted] { delaysMs_.push_back(msSince(posted)); }, Qt::QueuedConnection);
            std::this_thread::sleep_for(kProbeInterval);
        }
    }

    QObject* target_;
    std::atomic<bool> running_{false};
    std::vector<double> delaysMs_; // the window thread's alone
    std::thread thread_;
};

struct SearchRun {
    double wallMs = 0;
    std::vector<double> delaysMs;
};

void fillForm(TQueryDialog& dialog, const QString& templates, const QString& query) {
    dialog.control<QLineEdit>(ids::kTemplatesEdit)->setText(templates);
    dialog.control<QLineEdit>(ids::kQueryEdit)->setText(query);
    dialog.control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);
}

// DoIt! until the search has ended: the end notice handled and the last
// batch in the list. Polled every millisecond.
SearchRun timeSearch(TQueryDialog& dialog) {
    LatencyProbe probe(&dialog);
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    Clock::time_point start;
    SearchRun run;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (dialog.searching())
            return;
        run.wallMs = msSince(start);
        loop.quit();
    });
    QTimer::singleShot(kShowTimeMs, &loop, [&] {
        probe.start();
        start = Clock::now();
        dialog.dispatch(ids::kDoIt);
        poll.start(1);
    });
    loop.exec();
    probe.stop();
    run.delaysMs = probe.delaysMs();
    return run;
}

double timeSelectAll(TQueryDialog& dialog) {
    const Clock::time_point start = Clock::now();
    dialog.dispatch(ids::kSelectAll);
    dialog.repaint();
    return msSince(start);
}

QJsonArray toJson(const std::vector<double>& values) {
    QJsonArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

// The process's anonymous resident memory (heap, stacks), in bytes, once
// the allocator has handed back what is free: memory a finished step freed
// is not held by the list.
double anonymousBytes() {
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    std::string key;
    double kib = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Until the order asked for is shown; the wall time it took.
double timeSettled(sifterly::ResultsSorter& sorter, const std::function<void()>& step) {
    const Clock::time_point start = Clock::now();
    step();
    sifterly::bench::waitSettled(sorter);
    return msSince(start);
}

// Runs the window's event loop for a moment, so that the probe's calls
// and the repaints after a step are handled as a user's session would.
void settleWindow(int ms = 20) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The scripted session after an index search: figures as JSON fields.
QJsonObject timeSession(TQueryDialog& dialog) {
    sifterly::ResultsSorter& sorter = dialog.pane().sorter();
    sifterly::ui::RowTable* list = dialog.pane().view();
    const char* const names[] = {"name", "folder", "size", "modified", "created"};
    // The first sorts by Name and by Folder of a freshly mapped index wait
    // for its collation ranks, made once per index (ahead, on a thread of
    // their own, from the moment the entries came): timed on their own.
    QJsonObject ranking;
    for (const int column : {sifterly::ResultsModel::NameColumn, sifterly::ResultsModel::FolderColumn}) {
        ranking[names[column]] = timeSettled(sorter, [&] { sorter.cycle(column); });
        timeSettled(sorter, [&] { sorter.cycle(column); });
        timeSettled(sorter, [&] { sorter.cycle(column); });
    }
    settleWindow();
    LatencyProbe probe(&dialog);
    probe.start();
    QJsonObject sorts;
    for (int column = 0; column < sifterly::ResultsModel::ColumnCount; ++column) {
        const double ascending = timeSettled(sorter, [&] { sorter.cycle(column); });
        settleWindow();
        const double descending = timeSettled(sorter, [&] { sorter.cycle(column); });
        settleWindow();
        const double walk = timeSettled(sorter, [&] { sorter.cycle(column); });
        settleWindow();
        sorts[names[column]] = QJsonArray{ascending, descending, walk};
    }
    for (int page = 0; page < 20; ++page) {
        list->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        settleWindow();
    }
    list->scrollToBottom();
    settleWindow();
    dialog.dispatch(ids::kSelectAll);
    settleWindow();
    timeSettled(sorter, [&] { sorter.cycle(sifterly::ResultsModel::SizeColumn); });
    settleWindow(kRestMs); // the sorting thread gives its room back at rest
    const double sortedBytes = anonymousBytes();
    dialog.pane().selectNone();
    std::vector<int> some;
    for (int row = 0; row < dialog.pane().results().rowCount(); row += 1000)
        some.push_back(row);
    dialog.pane().selectEntries(some);
    settleWindow();
    timeSettled(sorter, [&] { sorter.cycle(sifterly::ResultsModel::SizeColumn); });
    settleWindow();
    probe.stop();
    // Back in walk order at rest, the ranks made: what the list holds.
    timeSettled(sorter, [&] { sorter.cycle(sifterly::ResultsModel::SizeColumn); });
    settleWindow(kRestMs);
    const double walkOrderBytes = anonymousBytes();
    return {{"first_sort_ms", ranking},
            {"sort_ms", sorts},
            {"session_delays_ms", toJson(probe.delaysMs())},
            {"sorted_anon_bytes", sortedBytes},
            {"walk_order_anon_bytes", walkOrderBytes}};
}

} // namespace

int main(int argc, char** argv) {
    const bool fromIndex = argc == 5 && std::strcmp(argv[4], "--index") == 0;
    if (argc != 4 && !fromIndex) {
        std::fprintf(stderr, "usage: tavel_bench DIR TEMPLATES QUERY [--index]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    sifterly::returnLargeBlocks(); // as tavel does
    QApplication app(argc, argv);
    QTemporaryDir workDir; // no saved queries: the form holds only what is filled in
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()))
        return 2;
    qputenv("SIFTERLY_DRIVES", QByteArray("C=") + argv[1]);
    if (fromIndex) {
        const sifterly::IndexUpdate update = sifterly::updateIndex('C');
        if (update.outcome != sifterly::IndexUpdate::Written && update.outcome != sifterly::IndexUpdate::Unchanged) {
            std::fprintf(stderr, "tavel_bench: no index of %s: %s\n", argv[1], update.error.c_str());
            return 2;
        }
        sifterly::searchIndex.use = true;
    }

    TQueryDialog dialog;
    dialog.setupWindow();
    fillForm(dialog, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    dialog.show();
    const double anonBefore = anonymousBytes();
    const SearchRun search = timeSearch(dialog);
    const double anonAfter = anonymousBytes();
    const int entries = dialog.pane().results().rowCount();
    const double selectAllMs = timeSelectAll(dialog);

    QJsonObject figures{
        {"entries", entries},
        {"search_ms", search.wallMs},
        {"delays_ms", toJson(search.delaysMs)},
        {"select_all_ms", selectAllMs},
        {"totals_line", dialog.control<QLabel>(ids::kTotalsLine)->text()},
        {"selected_line", dialog.control<QLabel>(ids::kSelectedLine)->text()},
    };
    figures["anon_bytes_added"] = anonAfter - anonBefore;
    if (fromIndex) {
        const QJsonObject session = timeSession(dialog);
        for (auto figure = session.begin(); figure != session.end(); ++figure)
            figures[figure.key()] = figure.value();
        figures["sorted_anon_bytes_added"] = session["sorted_anon_bytes"].toDouble() - anonBefore;
        figures["held_anon_bytes_added"] = session["walk_order_anon_bytes"].toDouble() - anonBefore;
    }
    std::fputs(QJsonDocument(figures).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
