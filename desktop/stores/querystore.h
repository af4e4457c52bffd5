// The saved-queries file: groups of four lines (name, templates, query,
// drive mask), most recently used first. Fields are kept as the file's
// bytes, so a read and write leave every byte as it was, also bytes that
// are not UTF-8.
#pragma once

#include "desktop/stores/storefile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace sifterly {

struct SavedQuery {
    QByteArray name;
    QByteArray templates;
    QByteArray query;
    std::int32_t driveMask = 0; // bit i: drive box i was checked
};

namespace querystore {

// Lines may end with LF or CR LF. A file that holds a zero byte, ends
// inside a group of four lines or has a fourth line that is not a decimal
// number in the range of the mask is no store of saved queries
// (`mismatch` says where; a file that never was one must not be
// rewritten); of such a file the complete groups are read, a bad mask as 0.
std::vector<SavedQuery> parse(QByteArray data, QString* mismatch = nullptr);
// Fields are written whole; a line break inside one is written as a blank.
std::string encode(const std::vector<SavedQuery>& queries);
inline constexpr storefile::Format<SavedQuery> kFormat{&parse, &encode};

// The changes that Save and Delete make. Names match exactly, byte for
// byte; of equal names the one nearest the end.
int find(const std::vector<SavedQuery>& queries, const QByteArray& name);
// Puts the entry at the top, in place of an entry of the same name.
void save(std::vector<SavedQuery>& queries, SavedQuery entry);
// Removes the entry of that name and moves the one that took its place
// (or the new last one) to the top; nothing when there is none.
void remove(std::vector<SavedQuery>& queries, const QByteArray& name);

} // namespace querystore
} // namespace sifterly
