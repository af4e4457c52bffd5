// Answering a search from a drive's index, for the scanning thread.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace sifterly {

// Reports, template by template, the files of the drive's index whose
// names match, in walk order, each through reportFile. False, before
// anything of the drive is reported, when it has no usable index: the
// caller walks it, and searchIndex.walkingInstead has been told why.
bool answerFromIndex(char drive, const std::string& root, std::string_view templates,
                     const std::atomic<bool>& stop);

} // namespace sifterly
