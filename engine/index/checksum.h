// CRC-32C (Castagnoli), the checksum that guards an index file: the
// processor's own instruction where it has one, a table otherwise, with the
// same value either way.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sifterly::index {

// `previous`, the CRC-32C of bytes before these, continues it: the CRC of
// the two runs of bytes one after the other.
std::uint32_t crc32c(std::string_view bytes, std::uint32_t previous = 0);

// The CRC-32C of each of four consecutive parts of the bytes, as equal in
// length as can be (the last takes what is left), worked out side by side:
// one CRC is a chain of dependent steps, four chains run nearly four times
// as fast.
inline constexpr unsigned kChecksumParts = 4;
std::array<std::uint32_t, kChecksumParts> crc32cInParts(std::string_view bytes);

// The CRC-32C of each of four runs of bytes, each continuing its own
// `previous` as crc32c does, worked out side by side.
std::array<std::uint32_t, 4> crc32cOfFour(const std::array<std::string_view, 4>& runs,
                                          const std::array<std::uint32_t, 4>& previous);

} // namespace sifterly::index
