// Fills in size and dates of the entries that a list file brought, on a
// thread of its own: the window never waits for the file system. Results
// come back to the window thread in batches, as queued calls.
#pragma once

#include "desktop/results/model.h"

#include <QObject>

#include <atomic>
#include <thread>

namespace sifterly {

class ListExaminer : public QObject {
    Q_OBJECT
public:
    explicit ListExaminer(ResultsModel& model, QObject* parent = nullptr);
    ~ListExaminer() override;

    // Examines every entry not yet examined; an earlier run is abandoned.
    void start();
    bool running() const { return worker_.joinable(); }

signals:
    // A batch of entries has been filled in; `done` after the last one.
    void examined(bool done);

private:
    struct Pending {
        int row;
        QByteArray path;
    };
    void stop();
    void examine(unsigned run, std::vector<Pending> pending);
    void apply(unsigned run, const std::vector<ResultsModel::Examined>& batch, bool done);
    // The model's rows were renumbered: the entries left over are examined anew.
    void restart();

    ResultsModel& model_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    unsigned run_ = 0; // batches of an abandoned run are dropped
};

} // namespace sifterly
