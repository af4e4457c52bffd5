// The stored text files of the desktop program: lines end with LF (CR LF
// read too), and a file is rewritten safely.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace sifterly::textfile {

// The lines of a file's content without their line ends (LF, or CR LF); a
// last line without a line end still counts.
QList<QByteArray> splitLines(const QByteArray& data);

// A stored field as one line, LF-ended, in UTF-8. Text pasted into a field
// may hold line breaks; as blanks they keep the file's lines in step.
QByteArray fieldLine(const QString& field);

// Writes the file through a temporary file beside it that is synced and
// renamed over it, then syncs the directory so that the new name lasts.
// False when a step fails; up to the rename an old file is left whole.
bool writeSafely(const QString& path, const QByteArray& data);

} // namespace sifterly::textfile
