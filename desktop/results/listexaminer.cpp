/*
 * A run collects rows and paths on the window thread, inspects the files on the worker and applies
 * the findings back on the window thread, so the model is touched by that thread alone. Each run
 * has a number that its queued batches carry, and a flag shared with the worker ends its loop
 * early.
 */
#include "desktop/results/listexaminer.h"

#include "platform/clock.h"
#include "platform/fileinfo.h"

#include <fcntl.h>

namespace sifterly {
namespace {
constexpr std::size_t kBatchSize = 256;
}

ListExaminer::ListExaminer(ResultsModel& model, QObject* parent) : QObject(parent), model_(model) {
    connect(&model_, &QAbstractItemModel::modelReset, this, &ListExaminer::restart);
}

ListExaminer::~ListExaminer() { stop(); }

void ListExaminer::stop() {
    // Counted up before the join: batches the old worker has already queued then carry an outdated
    // number, and apply drops them.
    ++run_;
    stopping_ = true;
    if (worker_.joinable())
        worker_.join();
    stopping_ = false;
}

void ListExaminer::restart() {
    // The thread stays joinable until its last batch is applied, so a reset arriving just before
    // that still starts a new run.
    if (running())
        start();
}

void ListExaminer::start() {
    stop();
    std::vector<Pending> pending;
    for (int row = 0; row < model_.rowCount(); ++row)
        if (!model_.rows().examined(static_cast<std::size_t>(row)))
            pending.push_back({row, model_.path(row)});
    if (!pending.empty())
        worker_ = std::thread(
            [this, run = run_, pending = std::move(pending)]() mutable { examine(run, std::move(pending)); });
}

// On the worker thread. A file that cannot be inspected keeps its empty columns.
void ListExaminer::examine(unsigned run, std::vector<Pending> pending) {
    std::vector<ResultsModel::Examined> batch;
    for (std::size_t i = 0; i < pending.size() && !stopping_; ++i) {
        platform::FileInfo info;
        if (platform::inspectAt(AT_FDCWD, pending[i].path.constData(), info))
            batch.push_back({pending[i].row, info.size, platform::packedLocalStamp(info.writeTime),
                             platform::packedLocalStamp(info.birthTime)});
        const bool done = i + 1 == pending.size();
        // The last batch goes out even when empty, since applying it joins the thread and reports
        // the end. 600 files that can all be inspected give batches of 256, 256 and 88.
        if (batch.size() == kBatchSize || done) {
            QMetaObject::invokeMethod(
                this, [this, run, batch = std::move(batch), done] { apply(run, batch, done); }, Qt::QueuedConnection);
            batch.clear();
        }
    }
}

void ListExaminer::apply(unsigned run, const std::vector<ResultsModel::Examined>& batch, bool done) {
    if (run != run_)
        return;
    model_.setExamined(batch);
    if (done && worker_.joinable())
        worker_.join(); // it has posted its last batch
    emit examined(done);
}

} // namespace sifterly
