/*
 * Answers questions about a search's hits straight from the mapped index: a place carries a file's
 * number and the offset of its name, so no lookup has to add up name lengths.
 */
#include "engine/index/hits.h"

#include <limits>

namespace sifterly {

std::string_view indexedName(const IndexedFiles& files, IndexPlace place) {
    // Lengths above 127 would come out negative from a signed char.
    const auto length = static_cast<unsigned char>(files.view().section(index::kNameLengths)[place.file]);
    return files.view().section(index::kNames).substr(place.nameOffset, length);
}

std::string_view indexedRoot(const IndexedFiles& files) { return files.view().root(); }

std::string_view indexedDirPath(const IndexedFiles& files, std::uint32_t dir) { return files.view().dir(dir).path; }

IndexedValues indexedValues(const IndexedFiles& files, IndexPlace place) {
    const index::FileValues values = files.view().values(place.file);
    return {values.size, values.writeTime, values.birthTime};
}

std::uint64_t indexedFileCount(const IndexedFiles& files) { return files.view().files(); }

std::uint64_t indexedIdentity(const IndexedFiles& files) {
    // The shift binds tighter than the xor, so the identity moves up 32 bits before the file count
    // is mixed in.
    return std::uint64_t{files.view().identity()} << 32 ^ files.view().files();
}

std::uint64_t indexedDirCount(const IndexedFiles& files) { return files.view().dirs(); }

std::vector<std::uint32_t> indexedNameOffsets(const IndexedFiles& files) {
    std::vector<std::uint32_t> offsets;
    // No offset exceeds the names' total size, so this one test keeps the 32-bit sum below from
    // wrapping.
    if (files.view().section(index::kNames).size() > std::numeric_limits<std::uint32_t>::max())
        return offsets; // hits of such an index carry no place (answer.cpp)
    offsets.reserve(files.view().files());
    std::uint32_t at = 0;
    for (const char length : files.view().section(index::kNameLengths)) {
        offsets.push_back(at);
        at += static_cast<unsigned char>(length);
    }
    return offsets;
}

} // namespace sifterly
