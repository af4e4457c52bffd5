// The files "queries" and "actions" as stores: read whole when a window
// needs them, and rewritten whole, but never when they exist and cannot
// be read.
#pragma once

#include <QByteArray>
#include <QString>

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

// Replaces the file safely with `data`, unless it exists and cannot be
// read: such a file is never replaced.
std::optional<Problem> replace(const QString& path, const std::string& data);

template <typename Entry>
Loaded<Entry> load(const QString& path, const Format<Entry>& format) {
    QByteArray data;
    std::optional<Problem> problem = read(path, data);
    return {format.parse(std::move(data)), std::move(problem)};
}

// Says so in a message box owned by `owner`: an unreadable file with its
// path and the reason, a failed write with `unwritableText`.
void showProblem(QWidget* owner, const Problem& problem, const QString& unwritableText);

} // namespace sifterly::storefile
