// Building a drive's index: the walk itself, with the template *, its
// files kept in walk order instead of reported.
#include "engine/index/build.h"
#include "engine/index/journal.h"
#include "engine/index/mark.h"
#include "engine/index/store.h"
#include "engine/outofmemory.h"
#include "engine/treewalk.h"

#include "platform/dirlist.h"
#include "platform/drives.h"
#include "platform/ownerlock.h"
#include "platform/safefile.h"

#include <unistd.h>

#include <cstring>
#include <ctime>

namespace sifterly {
namespace {

class IndexSink final : public FileSink {
public:
    IndexSink(index::ImageWriter& writer, std::size_t rootLength) : writer_(writer), rootLength_(rootLength) {}

    void found(std::string_view path, std::size_t dirLength, const FoundEntry& file) override {
        const index::FileValues values{file.size, file.lastWrite, file.lastAccess, file.creation, file.readOnly};
        writer_.add(path.substr(rootLength_, dirLength - rootLength_), path.substr(dirLength), values);
    }

private:
    index::ImageWriter& writer_;
    std::size_t rootLength_;
};

} // namespace

namespace index {

bool locateIndex(char letter, IndexUpdate& update, std::string& directory) {
    const platform::DriveMap drives = platform::DriveMap::fromEnvironment();
    const platform::Drive* drive = drives.find(letter);
    if (drive == nullptr) {
        update.outcome = IndexUpdate::NoDrive;
        return false;
    }
    update.root = drive->root;
    directory = storeDirectory();
    update.path = directory + "/" + indexFileName(update.root);
    if (directory.empty()) {
        update.error = "no cache directory (neither XDG_CACHE_HOME nor HOME is set)";
        return false;
    }
    const int fd = platform::openRoot(update.root.c_str());
    if (fd < 0) {
        update.error = "cannot open " + update.root + ": " + std::strerror(errno);
        return false;
    }
    platform::closeDir(fd);
    return true;
}

bool writeIndex(const ImageWriter& writer, const std::string& directory, IndexUpdate& update) {
    const auto owner = static_cast<std::uint32_t>(::geteuid());
    const std::int64_t builtAt = std::time(nullptr);
    int error = prepareStoreDirectory(directory);
    if (error == 0)
        error = platform::replacePrivateFileInPieces(
            directory, indexFileName(update.root),
            [&](const platform::PutPiece& put) { return writer.putImage(put, owner, builtAt); },
            [&] {
                const Seal seal = writer.seal(owner, builtAt);
                return std::vector<platform::Patch>{
                    {0, std::string(reinterpret_cast<const char*>(&seal.header), sizeof seal.header)},
                    {seal.blockChecksumsAt, seal.blockChecksums}};
            });
    if (error != 0) {
        update.error = "cannot write " + update.path + ": " + platform::storeErrorText(error);
        return false;
    }
    // The journal of the index replaced does not apply to this one; one
    // that cannot be removed names the index it was of, and is passed over.
    index::removeJournal(directory, update.root);
    update.outcome = IndexUpdate::Written;
    return true;
}

} // namespace index

IndexUpdate updateIndex(char letter, bool service, const std::atomic<bool>* stop) {
    IndexUpdate update;
    std::string directory;
    if (!index::locateIndex(letter, update, directory))
        return update;
    // A service starting meanwhile waits for this update, so that it cannot
    // mark the drive and see the mark removed by an older walk.
    platform::OwnerLock sharing;
    if (!service && sharing.share(indexServiceLockPath()) == EAGAIN && index::readMark(directory, update.root)) {
        update.outcome = IndexUpdate::KeptByService;
        return update;
    }

    // The walk is compared with the index and its journal: a damaged
    // journal leaves nothing to compare with.
    std::string ignored;
    auto old = index::openIndex(update.root, ignored);
    const index::Journal journal = old != nullptr ? index::readJournal(directory, old->view) : index::Journal{};
    if (!journal.problem.empty())
        old.reset();
    index::ImageWriter writer(update.root, old != nullptr ? &old->view : nullptr, &journal.overlay);
    IndexSink sink(writer, update.root.size());
    const std::atomic<bool> never{false};
    forgetOutOfMemory();
    walkTree(update.root, "*", sink, StampForm::Epoch, stop != nullptr ? *stop : never);
    if (scanFailure() == ScanFailure::OutOfMemory) {
        update.error = "out of memory; the index is left as it was";
        return update; // a walk cut short must not replace a whole index
    }
    update.files = writer.files();
    if (stop != nullptr && stop->load()) {
        update.outcome = IndexUpdate::Stopped; // a part of the drive is no index
        return update;
    }
    // Unchanged only when the old index is sound throughout: the same rows
    // under a damaged checksum are written anew.
    if (writer.repeatsOlder() && old->view.checkValues().empty()) {
        update.outcome = IndexUpdate::Unchanged;
        if (!service)
            unmarkIndex(update.root);
        return update;
    }
    writer.keepOlderRows();
    old.reset(); // its pages are not needed while the new one is written
    if (!index::writeIndex(writer, directory, update))
        return update;
    if (!service)
        unmarkIndex(update.root);
    return update;
}

} // namespace sifterly
