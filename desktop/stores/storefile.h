// The files "queries" and "actions" as stores: read whole when a window
// needs them, and changed one change at a time under a lock, each change
// applied to what the file holds at that moment, so that two windows
// keeping stores in one directory never erase each other's changes.
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace sifterly::storefile {

// Why a store could not be used as a file.
struct Problem {
    enum class Kind {
        Unreadable, // it exists but cannot be read: it is never replaced
        Unwritable, // it could not be written: it keeps its former content
    };
    Kind kind;
    QString path;
    QString reason;
};

// The entries of a store file as read, or why they could not be.
template <typename Entry>
struct Loaded {
    std::vector<Entry> entries;
    std::optional<Problem> problem;
};

// A store's file format: its entries from its bytes and back.
template <typename Entry>
struct Format {
    std::vector<Entry> (*parse)(QByteArray data);
    std::string (*encode)(const std::vector<Entry>& entries);
};

// The whole file; a missing file (and only that) holds nothing.
std::optional<Problem> read(const QString& path, QByteArray& data);

// Takes the lock of the file's directory (made, mode 0700, when missing),
// reads the file, hands its bytes to `change` and replaces the file with
// what that returns. When the file cannot be read, `change` is not called
// and nothing is written.
std::optional<Problem> update(const QString& path, const std::function<std::string(QByteArray)>& change);

template <typename Entry>
Loaded<Entry> load(const QString& path, const Format<Entry>& format) {
    QByteArray data;
    std::optional<Problem> problem = read(path, data);
    return {format.parse(std::move(data)), std::move(problem)};
}

// Applies one change to the entries the file holds now and takes the
// outcome as `entries`; when the file cannot be read or its directory not
// be locked, the change is made to `entries` in memory alone.
template <typename Entry, typename Apply>
std::optional<Problem> change(const QString& path, const Format<Entry>& format, std::vector<Entry>& entries,
                              const Apply& apply) {
    bool applied = false;
    std::optional<Problem> problem = update(path, [&](QByteArray current) {
        entries = format.parse(std::move(current));
        apply(entries);
        applied = true;
        return format.encode(entries);
    });
    if (!applied)
        apply(entries);
    return problem;
}

// The most-recently-used order that both stores keep.

// The index of the last entry that `matches`, or -1.
template <typename Entry, typename Matches>
int findLast(const std::vector<Entry>& entries, Matches matches) {
    for (int i = static_cast<int>(entries.size()) - 1; i >= 0; --i)
        if (matches(entries[static_cast<std::size_t>(i)]))
            return i;
    return -1;
}

template <typename Entry>
void moveToTop(std::vector<Entry>& entries, int index) {
    if (index >= 0)
        std::rotate(entries.begin(), entries.begin() + index, entries.begin() + index + 1);
}

// Puts the entry at the top, in place of the entry at `replaced` (if any).
template <typename Entry>
void putOnTop(std::vector<Entry>& entries, int replaced, Entry entry) {
    if (replaced >= 0)
        entries.erase(entries.begin() + replaced);
    entries.insert(entries.begin(), std::move(entry));
}

// Removes the entry at `index` (if any) and moves the one that took its
// place, or the new last one, to the top.
template <typename Entry>
void removeAndPromoteNext(std::vector<Entry>& entries, int index) {
    if (index < 0)
        return;
    entries.erase(entries.begin() + index);
    moveToTop(entries, std::min(index, static_cast<int>(entries.size()) - 1));
}

// Says so in a message box owned by `owner`: an unreadable file with its
// path and the reason, a failed write with `unwritableText`.
void showProblem(QWidget* owner, const Problem& problem, const QString& unwritableText);

} // namespace sifterly::storefile
