// The steps every update of an index shares, whether it walks the whole
// drive or reads only what changed.
#pragma once

#include "engine/engine.h"
#include "engine/index/indexfile.h"

#include <string>

namespace sifterly::index {

// Fills in the drive's directory and index file; false, with the outcome
// or the error set, when the drive or the cache directory is missing or
// the drive's directory cannot be opened.
bool locateIndex(char letter, IndexUpdate& update, std::string& directory);

// Writes the index crash-safe (synced, then renamed into place); false,
// with the error set, when it cannot.
bool writeIndex(const ImageWriter& writer, const std::string& directory, IndexUpdate& update);

} // namespace sifterly::index
