// The mapped index behind the hits a search hands to its front end. Hits
// from its journal, or from directories read as they are now, carry no
// place: the front end keeps a copy of those.
#pragma once

#include "engine/engine.h"
#include "engine/index/journal.h"
#include "engine/index/store.h"

#include <memory>

namespace sifterly {

class IndexedFiles {
public:
    IndexedFiles(std::shared_ptr<const index::OpenIndex> open, index::Journal journal)
        : open_(std::move(open)), journal_(std::move(journal)) {}
    const index::OpenIndex& open() const { return *open_; }
    const std::shared_ptr<const index::OpenIndex>& shared() const { return open_; }
    const index::ImageView& view() const { return open_->view; }
    // What the index's journal adds to it, as read with it.
    const index::Journal& journal() const { return journal_; }

private:
    std::shared_ptr<const index::OpenIndex> open_;
    index::Journal journal_;
};

} // namespace sifterly
