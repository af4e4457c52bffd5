// A path's bytes as the user reads them: the text shown for a path, and
// the name and folder it splits into. The entries keep their bytes; only
// what is shown is text.
#pragma once

#include <QByteArray>
#include <QString>

namespace sifterly {

// The bytes of a path shown as text: UTF-8 where valid, otherwise the
// locale's reading.
QString displayText(const QByteArray& path);
// The text a path shows in the list: displayText with each control
// character (a newline, say) as its visible picture, so that the whole
// name shows on its one line and the character is seen.
QString shownText(const QByteArray& path);
// The last name of a path and the folder holding it, as bytes.
QByteArray nameOf(const QByteArray& path);
QByteArray folderOf(const QByteArray& path);

} // namespace sifterly
