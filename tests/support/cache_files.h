// Finds the files that searches and sifterly-indexd keep in a cache
// directory, whose names the tests need not know.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The first file of `directory` whose name ends in `extension` (".index",
// ".mark"); "" when there is none or no such directory.
inline std::string cacheFileIn(const std::string& directory, std::string_view extension) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (entry.path().extension() == extension)
            return entry.path();
    return {};
}
