// Fuzzes the index reader: whatever bytes an index file holds, opening it
// either refuses them with a reason or yields rows that can all be read,
// the values of each block that its check finds sound.
//
// Input: a first byte, then the file. When the first byte is odd the
// checksums are made to fit the bytes before they are read, so that the
// fuzzer gets past them to the checks of the layout, as a forged file would.
#include "engine/engine.h"
#include "engine/index/format.h"
#include "engine/index/indexfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sifterly {
// Reading an index reports nothing; any callback here is a fault.
void addString(std::string_view, const FILEFINDBUF3&) { std::abort(); }
void Stop() { std::abort(); }
void Error(const char*) { std::abort(); }
} // namespace sifterly

namespace {

using namespace sifterly::index;

void reseal(std::string& bytes) {
    if (bytes.size() < sizeof(Header))
        return;
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    header.fileSize = bytes.size();
    std::memcpy(bytes.data(), &header, sizeof header);
    sealImage(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        reseal(bytes);
    ImageView view;
    if (!view.open(bytes).empty())
        return 0;
    std::size_t sum = view.root().size();
    ImageView::Names names = view.names();
    for (std::uint64_t d = 0; d < view.dirs(); ++d) {
        const ImageView::Dir dir = view.dir(d);
        sum += dir.path.size();
        for (std::uint64_t file = dir.firstFile; file < dir.firstFile + dir.fileCount; ++file) {
            const std::string_view name = names.next();
            if (name.empty() || name.size() > 255)
                std::abort();
            // Block by block, as a search checks them: a damaged block
            // leaves the others readable.
            if (view.valuesChecked(file) || view.checkValuesOf(file).empty()) {
                const FileValues values = view.values(file);
                sum += static_cast<std::size_t>(values.size) + values.readOnly;
            }
            sum += name.size();
        }
    }
    return sum == 1 ? 1 : 0; // keeps the reads from being optimised away
}
