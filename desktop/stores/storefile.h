// The files "queries" and "actions" as stores: read whole when a window
// needs them, and changed one change at a time under a lock, each change
// applied to what the file holds at that moment, so that two windows
// keeping stores in one directory never erase each other's changes.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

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
        Refused,    // it is read but never replaced: not this user's to
                    // write as it stands, or not a store file at all
        Unwritable, // it could not be written: it keeps its former content
        Locked,     // another program holds the lock of its directory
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

// A store's file format: its entries from its bytes and back. Bytes that
// do not read as this store give `mismatch` saying why; what could be
// read of them is still returned.
template <typename Entry>
struct Format {
    std::vector<Entry> (*parse)(QByteArray data, QString* mismatch);
    std::string (*encode)(const std::vector<Entry>& entries);
};

// The whole file; a missing file (and only that) holds nothing. A file
// that must not be replaced is read all the same, with a Refused problem.
std::optional<Problem> read(const QString& path, QByteArray& data);

// What a change makes of a store file's bytes: the bytes to write in
// their place, or, when the file does not read as a store, nothing but
// `mismatch` saying why.
using Rewrite = std::function<std::string(QByteArray current, QString& mismatch)>;

// Takes the lock of the file's directory (made, mode 0700, when missing),
// reads the file, hands its bytes to `rewrite` and replaces the file with
// what that returns. When the file cannot be read or must not be replaced,
// `rewrite` is not called and nothing is written; nor when it finds the
// file is no store.
std::optional<Problem> update(const QString& path, const Rewrite& rewrite);

// The problem of a file that does not read as a store.
Problem notAStore(const QString& path, const QString& mismatch);

template <typename Entry>
Loaded<Entry> load(const QString& path, const Format<Entry>& format) {
    QByteArray data;
    std::optional<Problem> problem = read(path, data);
    QString mismatch;
    std::vector<Entry> entries = format.parse(std::move(data), &mismatch);
    if (!problem && !mismatch.isEmpty())
        problem = notAStore(path, mismatch);
    return {std::move(entries), std::move(problem)};
}

// Applies one change to the entries the file holds now and takes the
// outcome as `entries`; when the file cannot be read, must not be
// replaced, is no store or its directory cannot be locked, the change is
// made to `entries` in memory alone.
template <typename Entry, typename Apply>
std::optional<Problem> change(const QString& path, const Format<Entry>& format, std::vector<Entry>& entries,
                              const Apply& apply) {
    bool applied = false;
    std::optional<Problem> problem = update(path, [&](QByteArray current, QString& mismatch) {
        std::vector<Entry> stored = format.parse(std::move(current), &mismatch);
        if (!mismatch.isEmpty())
            return std::string();
        entries = std::move(stored);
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

// Makes a change of a store file without ever blocking the window while
// another program holds the lock of the file's directory: `attempt` (one
// try, such as change() above) runs at once and, while it finds the lock
// held, again every 50 ms with the window working on. After about two
// seconds a box owned by `owner` says the file is locked by another
// program and offers Retry (wait on) or Cancel (give up, the file left as
// it is). `finished` gets the last try's outcome: Locked when given up.
class LockWait : public QObject {
    Q_OBJECT
public:
    using Attempt = std::function<std::optional<Problem>()>;
    using Finished = std::function<void(const std::optional<Problem>&)>;
    LockWait(QWidget* owner, Attempt attempt, Finished finished);

    // Tries at once, unless a wait is on already: what that wait's next try
    // does is then the caller's to add.
    void start();
    bool waiting() const { return waiting_; }

private:
    void tryOnce();
    bool retryAfterAsking(const Problem& problem);

    QWidget* owner_;
    Attempt attempt_;
    Finished finished_;
    QTimer retry_;
    QElapsedTimer waited_;
    bool waiting_ = false;
};

// Says so in a message box owned by `owner`: an unreadable file or one
// that is not replaced with its path and the reason, a failed write with
// `unwritableText`.
void showProblem(QWidget* owner, const Problem& problem, const QString& unwritableText);

} // namespace sifterly::storefile
