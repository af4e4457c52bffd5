// Fuzzes the journal reader: whatever bytes a journal holds, reading it
// against its index either tells damage, or adds rows that can all be
// written with the index's into a new index that opens sound.
//
// Input: a first byte, then the journal. When the first byte is odd the
// input is its records alone: a header of this index goes before them and
// each record's checksum is made to fit its bytes, so that the fuzzer gets
// past them to the records' contents, as a forged journal would.
#include "engine/engine.h"
#include "engine/index/checksum.h"
#include "engine/index/journal.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sifterly {
// Reading a journal reports nothing; any callback here is a fault.
void addString(std::string_view, const FILEFINDBUF3&) { std::abort(); }
void Stop() { std::abort(); }
void Error(const char*) { std::abort(); }
} // namespace sifterly

namespace {

using namespace sifterly::index;

const std::string& image() {
    static const std::string bytes = [] {
        ImageWriter writer("/drive/");
        writer.add("", "top", {1, 2, 3, 4, false});
        writer.add("a/", "one", {5, 6, 7, 8, true});
        writer.add("a/", "two", {9, 10, 11, 12, false});
        writer.add("a/b/", "deep", {-1, 5'000'000'000, 0, 0, false});
        return writer.image(static_cast<std::uint32_t>(::geteuid()), 0);
    }();
    return bytes;
}

// A header of the index, then the records with their checksums made to fit.
std::string forged(std::string records, const ImageView& view) {
    for (std::size_t at = 0; records.size() - at >= 8;) {
        std::uint32_t size;
        std::memcpy(&size, records.data() + at, sizeof size);
        if (size > records.size() - at - 8)
            break;
        const std::uint32_t checksum = crc32c(std::string_view(records).substr(at + 8, size));
        std::memcpy(records.data() + at + 4, &checksum, sizeof checksum);
        at += 8 + size;
    }
    return journalHeader(view) + records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    ImageView view;
    if (!view.open(image()).empty() || !view.checkValues().empty())
        std::abort();
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        bytes = forged(std::move(bytes), view);
    const Journal journal = parseJournal(bytes, view);
    if (!journal.problem.empty())
        return 0;
    if (journal.soundEnd > bytes.size())
        std::abort();
    // Its rows with the index's, in walk order, make a sound index, and a
    // writer comparing them with the index and its journal repeats them.
    ImageWriter fold("/drive/");
    ImageWriter compared("/drive/", &view, &journal.overlay);
    ImageView::Names names = view.names();
    for (std::uint64_t d = 0; d < view.dirs(); ++d) {
        const ImageView::Dir dir = view.dir(d);
        const auto journaled = journal.overlay.find(d);
        for (std::uint64_t file = dir.firstFile; file < dir.firstFile + dir.fileCount; ++file) {
            const std::string_view name = names.next();
            if (journaled == journal.overlay.end() && !(fold.add(dir.path, name, view.values(file)) &&
                                                       compared.add(dir.path, name, view.values(file))))
                std::abort();
        }
        for (const Row& row : journaled != journal.overlay.end() ? journaled->second : std::vector<Row>())
            if (!fold.add(dir.path, row.name, row.values) || !compared.add(dir.path, row.name, row.values))
                std::abort();
    }
    ImageView folded;
    const std::string bytesFolded = fold.image(static_cast<std::uint32_t>(::geteuid()), 0);
    if (!folded.open(bytesFolded).empty() || !folded.checkValues().empty() || !compared.repeatsOlder() ||
        folded.files() != filesWith(view, journal.overlay))
        std::abort();
    return 0;
}
