// Where tavel keeps its stores "queries" and "actions": in the
// configuration directory, or in the current directory, where they were
// kept before.
#pragma once

#include <QString>

namespace sifterly::storelocation {

// $XDG_CONFIG_HOME/sifterly, or ~/.config/sifterly when that is unset or
// not an absolute path. Made, mode 0700, when a store is first saved.
QString configDirectory();

// The file of the store `name` ("queries", "actions"): the one in the
// current directory when it holds an entry of that name, so existing
// setups and portable use go on working; else the one in
// configDirectory().
QString storePath(const QString& name);

} // namespace sifterly::storelocation
