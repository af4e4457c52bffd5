// A moment as the walk reports it, the local calendar time packed into one
// number whose order is time order: YYYYMMDDhhmmss. 0 stands for unknown.
// A results entry keeps its dates so: small, sorted by plain comparison,
// and turned into text only when shown.
#pragma once

#include "platform/clock.h"

#include <cstdint>

namespace sifterly {

using PackedStamp = std::int64_t;

PackedStamp packStamp(const LocalStamp& stamp);
LocalStamp unpackStamp(PackedStamp stamp);

} // namespace sifterly
