// Opens a found file, or the folder holding it, with the desktop's default
// application: xdg-open, started without a shell, gets the path's bytes as
// its one argument.
#pragma once

#include <QByteArray>

#include <functional>

class QWidget;

namespace sifterly::opener {

// Opens `path`; a start that fails is said in a box owned by `owner`.
void openPath(QWidget* owner, const QByteArray& path);
// Opens the folder that holds `path`.
void openContainingFolder(QWidget* owner, const QByteArray& path);

// What starts the opener on a path: 0, or the errno of a failed start.
// Tests put one that records the path; an empty function restores xdg-open.
using Launcher = std::function<int(const QByteArray& path)>;
void setLauncher(Launcher launcher);

} // namespace sifterly::opener
