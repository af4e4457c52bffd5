// Times one search of the desktop program's main dialog and prints the
// figures as one JSON object on stdout:
//
//   tavel_bench DIR TEMPLATES QUERY
//
// DIR becomes drive C:. Measured: the wall time from DoIt! until the search
// has ended and every entry is in the list; how late the window thread
// runs calls posted to it from another thread every 5 ms during that
// search; and Select All over the whole list, repaint included. Runs on
// the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"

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
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using sifterly::TQueryDialog;
namespace ids = sifterly::ids;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kProbeInterval = std::chrono::milliseconds(5);
constexpr int kShowTimeMs = 200; // lets the dialog appear before the clock starts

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

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tavel_bench DIR TEMPLATES QUERY\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir workDir; // no saved queries: the form holds only what is filled in
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()))
        return 2;
    qputenv("SIFTERLY_DRIVES", QByteArray("C=") + argv[1]);

    TQueryDialog dialog;
    dialog.setupWindow();
    fillForm(dialog, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    dialog.show();
    const SearchRun search = timeSearch(dialog);
    const int entries = dialog.pane().results().rowCount();
    const double selectAllMs = timeSelectAll(dialog);

    const QJsonObject figures{
        {"entries", entries},
        {"search_ms", search.wallMs},
        {"delays_ms", toJson(search.delaysMs)},
        {"select_all_ms", selectAllMs},
        {"totals_line", dialog.control<QLabel>(ids::kTotalsLine)->text()},
        {"selected_line", dialog.control<QLabel>(ids::kSelectedLine)->text()},
    };
    std::fputs(QJsonDocument(figures).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
