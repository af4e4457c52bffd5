// The walk of one tree for one template, shared by a search and by the
// building of an index: every matching regular file, in walk order, handed
// to a sink on the calling thread.
#pragma once

#include "engine/engine.h"
#include "engine/walkqueue.h"

#include <atomic>
#include <cstddef>
#include <string_view>

namespace sifterly {

class ContentsMatcher;

class FileSink {
public:
    // A file found: `path` is its full path (its directory's path is the
    // first `dirLength` bytes, its name the rest), NUL-terminated after its
    // last byte; valid during the call.
    virtual void found(std::string_view path, std::size_t dirLength, const FoundEntry& file) = 0;

protected:
    ~FileSink() = default;
};

// How a walk keeps a file's times.
enum class StampForm {
    Local,  // packed local stamps, as a search reports them
    Epoch,  // seconds since the epoch, as an index keeps them
};

// A search's contents filter and the front end's verdict on the current file.
struct ContentsSearch {
    const ContentsMatcher* matcher = nullptr;
    QueryVerdict queryHolds = nullptr;
};

// Walks the tree below `rootPath` (ending in '/') until it is done or
// `stop` is set. With `contents`, the files go to the verdict in walk
// order, those it holds for are read on the walk's threads, and the ones
// whose contents match go through reportFile with their matching line,
// still in walk order; the sink sees none of them.
void walkTree(std::string_view rootPath, std::string_view tmpl, FileSink& sink, StampForm stamps,
              const std::atomic<bool>& stop, const ContentsSearch* contents = nullptr);

// Loads the record from the entry and hands the file to the front end: the
// one evaluation every file gets, walked or read from an index.
void reportFile(std::string_view path, const FILEFINDBUF3& entry);

} // namespace sifterly
