// Where tavel keeps its files: the stores "queries" and "actions" in the
// configuration directory (or in the current directory, where they were
// kept before), and the list file handed to a program in a private
// directory.
#pragma once

#include <QString>

class QWidget;

namespace sifterly::storelocation {

// $XDG_CONFIG_HOME/sifterly, or ~/.config/sifterly when that is unset or
// not an absolute path. Made, mode 0700, when a store or the window's
// settings are first saved.
QString configDirectory();

// Makes configDirectory() and any missing parents, mode 0700, before
// something writes into it: a library that makes it on its own makes it
// open to all. 0 or the errno.
int makeConfigDirectory();

// Says, in a box owned by `owner`, that configDirectory() exists but is
// not private (another user's, or open to others); once per directory
// and run.
void reportOpenConfigDirectory(QWidget* owner);

// The file of the store `name` ("queries", "actions"): the one in the
// current directory when it holds an entry of that name, so existing
// setups and portable use go on working; else the one in
// configDirectory().
QString storePath(const QString& name);

// The private directory for list files handed to programs, made when
// missing: $XDG_RUNTIME_DIR/sifterly, or sifterly-<uid> in the temporary
// directory when that is unset. Only a directory of this user's own with
// mode 0700 is used; `problem` says why there is none.
struct PrivateDirectory {
    QString path;
    QString problem; // empty when `path` may be used
};
PrivateDirectory privateDirectory();

} // namespace sifterly::storelocation
