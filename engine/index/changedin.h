// The directories of a drive whose files changed since its index and its
// journal were written, as sifterly-indexd names them in its mark: a
// search reads them as they are now, by the walk's rules, and takes their
// files in place of what the index holds of them.
#pragma once

#include "engine/index/indexfile.h"

#include "platform/fileinfo.h"

#include <string>
#include <vector>

namespace sifterly::index {

// What the index keeps of a file, as it is now.
inline FileValues valuesOf(const platform::FileInfo& info) {
    return {info.size, info.writeTime, info.accessTime, info.birthTime, info.readOnly};
}

// The files the directories (paths below the drive directory `root`,
// ending in '/') hold now, by their places in the index, each in the order
// the directory lists them. False, with why, when one of them is not a
// directory of the index or cannot be read, or holds a file with other
// names (hard links), which may have changed under those too: the drive is
// then walked.
bool readChangedIn(const ImageView& view, const std::string& root, const std::vector<std::string>& paths,
                   Overlay& changed, std::string& why);

} // namespace sifterly::index
