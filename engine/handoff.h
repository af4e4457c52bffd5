// Hands the directories that a walk has read from the reading thread to
// the scanning thread, in walk order, through a fixed ring of batches that
// are filled, delivered and reused: nothing is allocated per directory once
// the batches have grown to size.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sifterly {

// The files of one directory whose names matched the template.
struct DirBatch {
    int fd = -1;             // the directory, for inspecting its files; owned by the batch
    std::string path;        // the directory's path, trailing '/' included
    std::vector<char> names; // NUL-terminated names, in directory order
};

class Handoff {
public:
    explicit Handoff(std::size_t capacity);
    ~Handoff(); // closes the handles of batches never delivered
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Delivers each batch on the reading thread itself as soon as it is
    // sent, for when no second thread can be had.
    void deliverInline(std::function<void(DirBatch&)> deliver);

    // Reading thread: the batch to fill next, waiting while every batch is
    // in flight; nullptr once the scanning thread has cancelled.
    DirBatch* blank();
    // Reading thread: the batch from blank() is ready.
    void send();
    // Reading thread: the walk is over.
    void close();
    bool cancelled() const;

    // Scanning thread: the next batch in walk order, nullptr at the end.
    DirBatch* receive();
    // Scanning thread: done with the batch from receive().
    void release();
    // Scanning thread: wants no more batches.
    void cancel();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DirBatch> ring_;
    std::size_t head_ = 0;  // next batch to deliver
    std::size_t filled_ = 0;
    bool closed_ = false;
    bool readerWaiting_ = false;
    bool scannerWaiting_ = false;
    std::atomic<bool> cancelled_{false}; // read without the lock, entry by entry
    std::function<void(DirBatch&)> deliverInline_;
};

} // namespace sifterly
