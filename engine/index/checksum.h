// CRC-32C (Castagnoli), the checksum that guards an index file: the
// processor's own instruction where it has one, a table otherwise, with the
// same value either way.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sifterly::index {

std::uint32_t crc32c(std::string_view bytes);

// The CRC-32C of each of four consecutive parts of the bytes, as equal in
// length as can be (the last takes what is left), worked out side by side:
// one CRC is a chain of dependent steps, four chains run nearly four times
// as fast.
inline constexpr unsigned kChecksumParts = 4;
std::array<std::uint32_t, kChecksumParts> crc32cInParts(std::string_view bytes);

} // namespace sifterly::index
