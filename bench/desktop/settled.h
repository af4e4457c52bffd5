// Waits, running the event loop, until the results show the order asked
// for: what every bench that sorts needs between its steps.
#pragma once

#include "desktop/results/sorter.h"

#include <QEventLoop>

namespace sifterly::bench {

inline void waitSettled(ResultsSorter& sorter) {
    QEventLoop loop;
    QObject::connect(&sorter, &ResultsSorter::orderChanged, &loop, [&] {
        if (sorter.settled())
            loop.quit();
    });
    if (!sorter.settled())
        loop.exec();
}

} // namespace sifterly::bench
