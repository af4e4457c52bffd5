/*
 * Packs calendar fields as decimal digit pairs below the year, and splits them back.
 */
#include "desktop/packedstamp.h"

#include <initializer_list>

namespace sifterly {

PackedStamp packStamp(const LocalStamp& stamp) {
    // The 64-bit 100 widens every step; fourteen digits overflow a 32-bit int.
    return ((((stamp.year * PackedStamp{100} + stamp.month) * 100 + stamp.day) * 100 + stamp.hours) * 100 +
            stamp.minutes) * 100 + stamp.seconds;
}

LocalStamp unpackStamp(PackedStamp stamp) {
    LocalStamp unpacked;
    // Lowest pair first: 20240305140709 yields 9, 7, 14, 5, 3, leaving 2024.
    for (int* field : {&unpacked.seconds, &unpacked.minutes, &unpacked.hours, &unpacked.day, &unpacked.month}) {
        *field = static_cast<int>(stamp % 100);
        stamp /= 100;
    }
    unpacked.year = static_cast<int>(stamp);
    return unpacked;
}

} // namespace sifterly
