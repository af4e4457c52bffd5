#include "engine/index/hits.h"

#include <limits>

namespace sifterly {

std::string_view indexedName(const IndexedFiles& files, IndexPlace place) {
    const std::string_view names = files.view().section(index::kNames);
    const auto length = static_cast<unsigned char>(names[place.nameOffset]);
    return names.substr(place.nameOffset + 1, length);
}

std::string_view indexedRoot(const IndexedFiles& files) { return files.view().root(); }

std::string_view indexedDirPath(const IndexedFiles& files, std::uint32_t dir) { return files.view().dir(dir).path; }

IndexedValues indexedValues(const IndexedFiles& files, IndexPlace place) {
    const index::FileValues values = files.view().values(place.file);
    return {values.size, values.writeTime, values.birthTime};
}

std::uint64_t indexedFileCount(const IndexedFiles& files) { return files.view().files(); }

std::uint64_t indexedIdentity(const IndexedFiles& files) {
    return std::uint64_t{files.view().identity()} << 32 ^ files.view().files();
}

std::uint64_t indexedDirCount(const IndexedFiles& files) { return files.view().dirs(); }

std::vector<std::uint32_t> indexedNameOffsets(const IndexedFiles& files) {
    const std::string_view names = files.view().section(index::kNames);
    std::vector<std::uint32_t> offsets;
    if (names.size() > std::numeric_limits<std::uint32_t>::max())
        return offsets; // hits of such an index carry no place (answer.cpp)
    offsets.reserve(files.view().files());
    for (std::size_t at = 0; at < names.size(); at += 1 + static_cast<unsigned char>(names[at]))
        offsets.push_back(static_cast<std::uint32_t>(at));
    return offsets;
}

} // namespace sifterly
