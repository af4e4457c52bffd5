/*
 * Finds a drive directory's index file in the user's cache and decides whether it may be used. The
 * two readers, openIndex and peekIndex, share one path: mapIndex maps the file, its contents are
 * checked, and notOurs then compares owner and root. Throughout, an empty string in why or problem
 * means success, so a later step runs only while it is still empty. openIndex checks the image
 * through its view, peekIndex no more than the header, the length and the root's bounds.
 */
#include "engine/index/store.h"

#include "platform/safefile.h"

#include <unistd.h>

#include <cstring>
#include <optional>

namespace sifterly::index {
namespace {

// See https://bford.info/cachedir/: backup tools leave the directory out.
constexpr std::string_view kCacheTag =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by Sifterly (file indexes).\n"
    "# For information about cache directory tags, see https://bford.info/cachedir/\n";

// Hashes byte by byte, wrapping at 64 bits. The cast keeps bytes above 127 from being
// sign-extended into the upper bits. Index files are found by this value, so a changed hash would
// no longer find existing ones.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return hash;
}

} // namespace

std::string storeDirectory() {
    const std::string home = platform::cacheHome();
    // Stays empty without a cache home, as a bare "/sifterly" would lie in the file system's root.
    return home.empty() ? home : home + "/sifterly";
}

std::string indexFileName(std::string_view root) {
    char name[32];
    // Zero-padded to 16 digits, so a name takes 22 characters and its terminator, which fit the
    // buffer.
    std::snprintf(name, sizeof name, "%016llx.index", static_cast<unsigned long long>(fnv1a(root)));
    return name;
}

namespace {

// Maps the drive directory's index file; the path, or empty with why not.
std::string mapIndex(const std::string& root, platform::MappedFile& file, std::string& why) {
    const std::string directory = storeDirectory();
    if (directory.empty()) {
        why = "no cache directory (neither XDG_CACHE_HOME nor HOME is set)";
        return {};
    }
    const std::string path = directory + "/" + indexFileName(root);
    if (const int error = file.open(path); error != 0) {
        why = error == ENOENT ? "no index of " + root + " yet"
                              : "cannot read the index " + path + ": " + std::strerror(error);
        return {};
    }
    return path;
}

// Why a sound index file is not this user's index of the directory, or "".
std::string notOurs(const std::string& path, const platform::MappedFile& file, std::uint32_t builder,
                    std::string_view indexRoot, const std::string& root) {
    // Both the file's owner on disk and the user recorded inside it must be the effective user;
    // one of them matching is not enough.
    if (file.owner() != ::geteuid() || builder != ::geteuid())
        return "the index " + path + " belongs to another user";
    // Two directories can hash to the same file name, so the root stored in the file settles whose
    // index it is.
    if (indexRoot != root)
        return "the index " + path + " is of another directory";
    return {};
}

} // namespace

std::unique_ptr<OpenIndex> openIndex(const std::string& root, std::string& why, NameChecksums names) {
    auto index = std::make_unique<OpenIndex>();
    index->path = mapIndex(root, index->file, why);
    if (index->path.empty())
        return nullptr;
    // The view's owner and root are read only once its open has reported no problem.
    if (const std::string problem = index->view.open(index->file.bytes(), names); !problem.empty())
        why = "the index " + index->path + " " + problem;
    else
        why = notOurs(index->path, index->file, index->view.owner(), index->view.root(), root);
    // On success notOurs has set why to empty, which also clears any text the caller passed in.
    return why.empty() ? std::move(index) : nullptr;
}

bool stillInPlace(const OpenIndex& index) {
    // The path is worked out afresh, so an index opened under another cache directory no longer
    // counts as in place.
    const std::string directory = storeDirectory();
    return !directory.empty() && index.path == directory + "/" + indexFileName(index.view.root()) &&
           index.file.stillAt(index.path);
}

std::optional<Header> peekIndex(const std::string& root, std::string& why) {
    platform::MappedFile file;
    const std::string path = mapIndex(root, file, why);
    if (path.empty())
        return std::nullopt;
    const std::string_view bytes = file.bytes();
    Header header{};
    std::string problem = readHeader(bytes, header);
    const SectionRef& rootRef = header.sections[kRoot];
    // The length is compared first, then the root's bounds. Testing the offset before subtracting
    // it keeps the difference from wrapping, and no sum of offset and size is formed that could
    // overflow. In a file of 100 bytes, a root at 90 of size 20 fails, since 20 > 10.
    if (problem.empty() && bytes.size() != header.fileSize)
        problem = bytes.size() < header.fileSize ? "is truncated" : "is damaged (longer than it should be)";
    else if (problem.empty() && (rootRef.offset > bytes.size() || rootRef.size > bytes.size() - rootRef.offset))
        problem = "is damaged (its sections lie beyond its end)";
    if (!problem.empty()) {
        why = "the index " + path + " " + problem;
        return std::nullopt;
    }
    // Needs the bounds check above: substr throws when the offset is past the end.
    why = notOurs(path, file, header.owner, bytes.substr(rootRef.offset, rootRef.size), root);
    return why.empty() ? std::optional(header) : std::nullopt;
}

int prepareStoreDirectory(const std::string& directory) {
    const auto parent = directory.substr(0, directory.rfind('/'));
    if (const int error = platform::makeDirectories(parent); error != 0)
        return error;
    if (const int error = platform::makePrivateDirectory(directory); error != 0)
        return error;
    // An existing tag is left as it is, whatever it contains.
    if (::access((directory + "/CACHEDIR.TAG").c_str(), F_OK) == 0)
        return 0;
    return platform::replacePrivateFile(directory, "CACHEDIR.TAG", kCacheTag);
}

} // namespace sifterly::index
