#include "engine/index/store.h"

#include "platform/safefile.h"

#include <unistd.h>

#include <cstring>

namespace sifterly::index {
namespace {

// See https://bford.info/cachedir/: backup tools leave the directory out.
constexpr std::string_view kCacheTag =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by Sifterly (file indexes).\n"
    "# For information about cache directory tags, see https://bford.info/cachedir/\n";

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return hash;
}

} // namespace

std::string storeDirectory() {
    const std::string home = platform::cacheHome();
    return home.empty() ? home : home + "/sifterly";
}

std::string indexFileName(std::string_view root) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.index", static_cast<unsigned long long>(fnv1a(root)));
    return name;
}

std::unique_ptr<OpenIndex> openIndex(const std::string& root, std::string& why) {
    const std::string directory = storeDirectory();
    if (directory.empty()) {
        why = "no cache directory (neither XDG_CACHE_HOME nor HOME is set)";
        return nullptr;
    }
    const std::string path = directory + "/" + indexFileName(root);
    auto index = std::make_unique<OpenIndex>();
    index->path = path;
    if (const int error = index->file.open(path); error != 0) {
        why = error == ENOENT ? "no index of " + root + " yet"
                              : "cannot read the index " + path + ": " + std::strerror(error);
        return nullptr;
    }
    if (const std::string problem = index->view.open(index->file.bytes()); !problem.empty())
        why = "the index " + path + " " + problem;
    else if (index->file.owner() != ::geteuid() || index->view.owner() != ::geteuid())
        why = "the index " + path + " belongs to another user";
    else if (index->view.root() != root)
        why = "the index " + path + " is of another directory";
    return why.empty() ? std::move(index) : nullptr;
}

int prepareStoreDirectory(const std::string& directory) {
    const auto parent = directory.substr(0, directory.rfind('/'));
    if (const int error = platform::makeDirectories(parent); error != 0)
        return error;
    if (const int error = platform::makePrivateDirectory(directory); error != 0)
        return error;
    if (::access((directory + "/CACHEDIR.TAG").c_str(), F_OK) == 0)
        return 0;
    return platform::replacePrivateFile(directory, "CACHEDIR.TAG", kCacheTag);
}

} // namespace sifterly::index
