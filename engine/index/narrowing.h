// Rows of an index that a query cannot match, told from their stored size
// and write time alone, so that they need not be evaluated. Bounds are
// found only in a query that is nothing but comparisons joined by AND,
// where every comparison that is 0 makes the whole query 0; a write date is
// widened by days, since the local date of a moment depends on the time
// zone. The query itself still decides every row within the bounds.
#pragma once

#include "engine/engine.h"
#include "engine/index/format.h"

#include <cstdint>
#include <limits>

namespace sifterly::index {

class Narrowing {
public:
    // Without a query, every row is admitted.
    explicit Narrowing(const PreparedQuery* query);

    // Stored column values; a wide one (kWide) is always admitted. Inline,
    // as a search over a narrowing query asks it of every row.
    bool admits(std::uint32_t size, std::uint32_t writeTime) const {
        return (size == kWide || (size >= sizeLow_ && size <= sizeHigh_)) &&
               (writeTime == kWide || (writeTime >= writeLow_ && writeTime <= writeHigh_));
    }

private:
    void bound(int field, int comparison, Value value);

    static constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    static constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    std::int64_t sizeLow_ = kLeast, sizeHigh_ = kMost;
    std::int64_t writeLow_ = kLeast, writeHigh_ = kMost;
};

} // namespace sifterly::index
