// The mapped index behind the hits a search hands to its front end.
#pragma once

#include "engine/engine.h"
#include "engine/index/store.h"

#include <memory>

namespace sifterly {

class IndexedFiles {
public:
    explicit IndexedFiles(std::unique_ptr<index::OpenIndex> open) : open_(std::move(open)) {}
    const index::OpenIndex& open() const { return *open_; }
    const index::ImageView& view() const { return open_->view; }

private:
    std::unique_ptr<index::OpenIndex> open_;
};

} // namespace sifterly
