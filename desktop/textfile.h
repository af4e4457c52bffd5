// The stored text files of the desktop program: lines end with LF (CR LF
// read too), and a file is rewritten safely.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <string>

namespace sifterly::textfile {

// The lines of a file's content without their line ends (LF, or CR LF); a
// last line without a line end still counts.
QList<QByteArray> splitLines(const QByteArray& data);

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
// renamed over it; false, with an old file left whole, when that fails.
bool writeSafely(const QString& path, const QByteArray& data);

} // namespace sifterly::textfile
