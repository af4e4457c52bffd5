// The stored text files of the desktop program: lines end with LF (CR LF
// read too), and a file is rewritten safely.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace sifterly::textfile {

// The lines of a file's content without their line ends (LF, or CR LF); a
// last line without a line end still counts.
QList<QByteArray> splitLines(const QByteArray& data);

// The same lines one at a time, each a piece of the data itself rather
// than a copy: a store's fields cost no memory of their own, and loading a
// file takes little more than its size. Each line end is overwritten with
// zero bytes as it is passed, so every line ends with one, as a byte
// array's data does.
class LineReader {
public:
    explicit LineReader(QByteArray data);
    // The next line without its line end; nothing after the last one.
    std::optional<QByteArray> next();
    // The next line; an empty one past the last line.
    QByteArray nextField() { return next().value_or(QByteArray()); }

private:
    QByteArray data_;
    char* bytes_ = nullptr; // data_'s bytes, taken while no line shares them
    qsizetype at_ = 0;
};

// Appends a stored field as one LF-ended line, keeping its bytes as they
// are. A line feed inside it (text pasted into a field) is written as a
// blank, and so is a carriage return before one, so the file's lines stay
// in step; a field that ends in a carriage return gets a CR LF line end,
// so that it reads back whole.
void appendField(std::string& out, const QByteArray& field);

// The bytes to store for a field's shown text: those it was shown from
// while the text is unchanged, as bytes that are not UTF-8 show as U+FFFD
// and would be lost; else the text in UTF-8.
QByteArray keptBytes(const QString& shown, const QByteArray& original);

// Writes the file through a temporary file beside it that is synced and
// renamed over it, then syncs the directory so that the new name lasts.
// False when a step fails; up to the rename an old file is left whole.
bool writeSafely(const QString& path, const QByteArray& data);

} // namespace sifterly::textfile
