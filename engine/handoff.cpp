#include "engine/handoff.h"

#include "platform/dirlist.h"

namespace sifterly {

Handoff::Handoff(std::size_t capacity) : ring_(capacity) {}

Handoff::~Handoff() {
    for (DirBatch& batch : ring_)
        platform::closeDir(batch.fd);
}

void Handoff::deliverInline(std::function<void(DirBatch&)> deliver) { deliverInline_ = std::move(deliver); }

// With every batch in flight the reading thread waits until half of them
// have come back, so that the two threads trade wake-ups a few batches at a
// time rather than one by one.
DirBatch* Handoff::blank() {
    std::unique_lock lock(mutex_);
    if (filled_ == ring_.size()) {
        readerWaiting_ = true;
        changed_.wait(lock, [&] { return filled_ <= ring_.size() / 2 || cancelled_; });
        readerWaiting_ = false;
    }
    return cancelled_ ? nullptr : &ring_[(head_ + filled_) % ring_.size()];
}

// The scanning thread is woken for the first batch it waits for: what the
// walk found reaches the callbacks without delay.
void Handoff::send() {
    if (deliverInline_) {
        deliverInline_(ring_[head_]);
        return;
    }
    std::lock_guard lock(mutex_);
    ++filled_;
    if (scannerWaiting_)
        changed_.notify_all();
}

void Handoff::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool Handoff::cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

DirBatch* Handoff::receive() {
    std::unique_lock lock(mutex_);
    scannerWaiting_ = true;
    changed_.wait(lock, [&] { return filled_ > 0 || closed_ || cancelled_; });
    scannerWaiting_ = false;
    return filled_ > 0 && !cancelled_ ? &ring_[head_] : nullptr;
}

void Handoff::release() {
    std::lock_guard lock(mutex_);
    head_ = (head_ + 1) % ring_.size();
    --filled_;
    if (readerWaiting_ && filled_ <= ring_.size() / 2)
        changed_.notify_all();
}

void Handoff::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

} // namespace sifterly
