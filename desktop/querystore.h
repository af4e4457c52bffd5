// The saved-queries file: groups of four lines (name, templates, query,
// drive mask), most recently used first. Fields are kept as the file's
// bytes, so a read and write leave every byte as it was, also bytes that
// are not UTF-8.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace sifterly {

struct SavedQuery {
    QByteArray name;
    QByteArray templates;
    QByteArray query;
    std::int32_t driveMask = 0; // bit i: drive box i was checked
};

namespace querystore {

// The entries of the file, or nothing when it cannot be opened. Lines may
// end with LF or CR LF; a file that ends inside a group of four lines loses
// that incomplete last group, and a fourth line that is not a decimal
// number in the range of the mask reads as mask 0.
std::optional<std::vector<SavedQuery>> read(const QString& path);
// Rewrites the file safely (temporary file, flush, rename); false, with
// the old file untouched, when that fails. Fields are written whole; a line
// break inside one is written as a blank.
bool write(const QString& path, const std::vector<SavedQuery>& queries);

} // namespace querystore
} // namespace sifterly
