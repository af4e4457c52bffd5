// Where each user keeps the indexes of the drives: $XDG_CACHE_HOME/sifterly/
// (a private directory with a CACHEDIR.TAG), one file per drive directory,
// named after a hash of it; the file itself says which directory it is of.
#pragma once

#include "engine/index/indexfile.h"

#include "platform/cachefile.h"

#include <memory>
#include <optional>
#include <string>

namespace sifterly::index {

// The directory of the indexes; empty when there is no cache directory.
std::string storeDirectory();
// The index file of a drive directory (a path ending in '/').
std::string indexFileName(std::string_view root);

// An index open for reading, checked whole.
struct OpenIndex {
    std::string path;
    platform::MappedFile file;
    ImageView view;
};

// The index of the drive directory, or nullptr with why it cannot be used.
std::unique_ptr<OpenIndex> openIndex(const std::string& root, std::string& why,
                                     NameChecksums names = NameChecksums::AtOpen);
// Whether the index is still the file at its place, unchanged since it
// was opened: then it needs no opening and checking again.
bool stillInPlace(const OpenIndex& index);

// The header of the drive directory's index, checked with the file's
// length, owner and directory but without reading the rest: cheap enough
// to ask at every keystroke. nullopt with why it cannot be used; a sound
// header does not promise a sound body, which openIndex checks.
std::optional<Header> peekIndex(const std::string& root, std::string& why);

// Makes the directory (private) and its tag when missing; 0, or an error
// for platform::storeErrorText.
int prepareStoreDirectory(const std::string& directory);

} // namespace sifterly::index
