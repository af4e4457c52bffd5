/*
 * Computes CRC-32C checksums, of one run of bytes or of four at once, with the SSE4.2 instruction
 * where the processor has it and a table elsewhere. The inner functions pass on the running,
 * inverted CRC; the public ones invert on the way in and out, so a finished checksum can be handed
 * back as `previous` to continue it. Both ways must give equal results, as the choice is made at
 * run time.
 */
#include "engine/index/checksum.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace sifterly::index {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78; // reflected

// Each entry is the effect of eight single-bit steps on one byte: 128 shifts down to 1 in seven
// steps, and the eighth leaves kPolynomial itself in entry 128.
constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? kPolynomial : 0);
        table[i] = crc;
    }
    return table;
}
constexpr auto kTable = makeTable();

std::uint32_t byTable(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
// Compiled for SSE4.2 whatever the build's target, so it may be called only after
// haveInstruction() has said yes.
__attribute__((target("sse4.2"))) std::uint32_t byInstruction(std::uint32_t crc, const unsigned char* data,
                                                                 std::size_t size) {
    std::uint64_t wide = crc;
    for (; size >= 8; data += 8, size -= 8) {
        std::uint64_t word;
        // Copied because `data` need not be aligned for a 64-bit read.
        std::memcpy(&word, data, 8);
        wide = __builtin_ia32_crc32di(wide, word);
    }
    crc = static_cast<std::uint32_t>(wide);
    for (; size > 0; ++data, --size)
        crc = __builtin_ia32_crc32qi(crc, *data);
    return crc;
}

// Four chains of a common length, then each one's rest on its own.
__attribute__((target("sse4.2"))) void fourByInstruction(const unsigned char* const (&starts)[4], std::size_t common,
                                                        std::uint32_t (&crcs)[4]) {
    // Each step needs the result of the one before it in its own chain only, so the processor can
    // overlap the four chains.
    std::uint64_t a = crcs[0], b = crcs[1], c = crcs[2], d = crcs[3];
    for (std::size_t at = 0; at + 8 <= common; at += 8) {
        std::uint64_t words[4];
        for (int i = 0; i < 4; ++i)
            std::memcpy(&words[i], starts[i] + at, 8);
        a = __builtin_ia32_crc32di(a, words[0]);
        b = __builtin_ia32_crc32di(b, words[1]);
        c = __builtin_ia32_crc32di(c, words[2]);
        d = __builtin_ia32_crc32di(d, words[3]);
    }
    crcs[0] = static_cast<std::uint32_t>(a);
    crcs[1] = static_cast<std::uint32_t>(b);
    crcs[2] = static_cast<std::uint32_t>(c);
    crcs[3] = static_cast<std::uint32_t>(d);
}

bool haveInstruction() {
    static const bool have = __builtin_cpu_supports("sse4.2");
    return have;
}
#endif

std::uint32_t continued(std::uint32_t crc, const unsigned char* data, std::size_t size) {
#if defined(__x86_64__)
    if (haveInstruction())
        return byInstruction(crc, data, size);
#endif
    return byTable(crc, data, size);
}

// Four runs side by side over their common length, then each one's rest
// on its own; `crcs` start as the runs' running (inverted) CRCs.
std::array<std::uint32_t, 4> sideBySide(const unsigned char* const (&starts)[4], const std::size_t (&lengths)[4],
                                        std::uint32_t (&crcs)[4]) {
    std::size_t done = 0;
#if defined(__x86_64__)
    if (haveInstruction()) {
        // Rounded down to whole words, since fourByInstruction leaves out a shorter tail: lengths
        // 20, 20, 20 and 23 give 16, and the rests of 4, 4, 4 and 7 bytes are done below. Without
        // the instruction it stays 0 and the table takes the whole runs.
        done = std::min({lengths[0], lengths[1], lengths[2], lengths[3]}) / 8 * 8;
        fourByInstruction(starts, done, crcs);
    }
#endif
    std::array<std::uint32_t, 4> result{};
    for (int i = 0; i < 4; ++i)
        result[i] = ~continued(crcs[i], starts[i] + done, lengths[i] - done);
    return result;
}

} // namespace

std::array<std::uint32_t, kChecksumParts> crc32cInParts(std::string_view bytes) {
    static_assert(kChecksumParts == 4);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t part = bytes.size() / 4;
    const unsigned char* const starts[4] = {data, data + part, data + 2 * part, data + 3 * part};
    // The last part takes the remainder: 10 bytes split into 2, 2, 2 and 4. Below 4 bytes the
    // first three are empty and their checksums 0.
    const std::size_t lengths[4] = {part, part, part, bytes.size() - 3 * part};
    std::uint32_t crcs[4] = {~0u, ~0u, ~0u, ~0u};
    return sideBySide(starts, lengths, crcs);
}

std::array<std::uint32_t, 4> crc32cOfFour(const std::array<std::string_view, 4>& runs,
                                          const std::array<std::uint32_t, 4>& previous) {
    const unsigned char* starts[4];
    std::size_t lengths[4];
    std::uint32_t crcs[4];
    for (int i = 0; i < 4; ++i) {
        starts[i] = reinterpret_cast<const unsigned char*>(runs[i].data());
        lengths[i] = runs[i].size();
        // Undoes the final inversion of the earlier result; a previous value of 0 gives all ones,
        // the start of a new checksum.
        crcs[i] = ~previous[i];
    }
    return sideBySide(starts, lengths, crcs);
}

std::uint32_t crc32c(std::string_view bytes, std::uint32_t previous) {
    return ~continued(~previous, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

} // namespace sifterly::index
