// Paths handed to other programs through the clipboard and by dragging:
// text/uri-list of file URLs built from the paths' bytes (any byte kept,
// percent-encoded; a relative path made absolute from the current
// directory) and plain text, one path a line, as the list shows them.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>

class QMimeData;

namespace sifterly {

// "file://" and the absolute path percent-encoded, its slashes kept.
QByteArray fileUrl(const QByteArray& path);
QStringList pathMimeTypes();
// A new QMimeData holding the paths; the caller owns it.
QMimeData* pathsMimeData(const QByteArrayList& paths);

} // namespace sifterly
