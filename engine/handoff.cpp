#include "engine/handoff.h"

#include "platform/dirlist.h"

namespace sifterly {

Handoff::Handoff(std::size_t capacity) : ring_(capacity) {}

Handoff::~Handoff() {
    for (DirBatch& batch : ring_)
        platform::closeDir(batch.fd);
}

void Handoff::deliverInline(std::function<void(DirBatch&)> deliver) { deliverInline_ = std::move(deliver); }

DirBatch* Handoff::blank() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return filled_ < ring_.size() || cancelled_; });
    return cancelled_ ? nullptr : &ring_[(head_ + filled_) % ring_.size()];
}

void Handoff::send() {
    if (deliverInline_) {
        deliverInline_(ring_[head_]);
        return;
    }
    std::lock_guard lock(mutex_);
    ++filled_;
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
    changed_.wait(lock, [&] { return filled_ > 0 || closed_ || cancelled_; });
    return filled_ > 0 && !cancelled_ ? &ring_[head_] : nullptr;
}

void Handoff::release() {
    std::lock_guard lock(mutex_);
    head_ = (head_ + 1) % ring_.size();
    --filled_;
    changed_.notify_all();
}

void Handoff::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

} // namespace sifterly
