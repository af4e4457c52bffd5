// CRC-32C (Castagnoli), the checksum that guards an index file: the
// processor's own instruction where it has one, a table otherwise, with the
// same value either way.
#pragma once

#include <cstdint>
#include <string_view>

namespace sifterly::index {

std::uint32_t crc32c(std::string_view bytes);

} // namespace sifterly::index
