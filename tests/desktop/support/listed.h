// What the results list of a main dialog holds, for comparisons.
#pragma once

#include "desktop/querydialog.h"

#include <QByteArrayList>
#include <QList>

namespace sifterly::test {

inline QByteArrayList listedPaths(TQueryDialog& dialog) {
    QByteArrayList paths;
    for (const FoundFile& file : dialog.pane().results().entries())
        paths << file.path;
    return paths;
}

inline QList<qint64> listedSizes(TQueryDialog& dialog) {
    QList<qint64> sizes;
    for (const FoundFile& file : dialog.pane().results().entries())
        sizes << file.size;
    return sizes;
}

} // namespace sifterly::test
