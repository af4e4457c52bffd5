// Copying and deleting single files for the desktop's file commands. Paths
// are byte strings; failures come back as errno values, never exceptions.
#pragma once

#include <cerrno>
#include <string>

namespace sifterly::platform {

// The error of a copy whose target is the source itself, by any path
// (a hard link, or a directory reached through a symbolic link).
inline constexpr int kSameFileError = EINVAL;

// True when any entry has this name: hidden files, directories and
// symbolic links (dangling ones too) count.
bool fileExists(const std::string& path);

// Adds the owner's write permission to the mode of the regular file of that
// name and changes nothing else. False when the path names no regular file
// or the mode cannot be written. The file is changed through a handle that
// is checked to be the file examined, so a name swapped for a symbolic
// link or another file meanwhile never changes that other file.
bool clearReadOnly(const std::string& path);

// Copies the data, permission bits and timestamps of `source` to `target`
// through a temporary file beside the target, renamed over it only when
// complete: on any failure an existing target stays as it was and the
// source is never written. A source that is a directory (EISDIR) or no
// regular file (EINVAL: a symbolic link, FIFO, socket or device) is refused
// without being opened. A target that is a directory (EISDIR) or not a
// regular file (EEXIST) is refused, and so is the source itself
// (kSameFileError). Returns 0 or the errno of the failed step.
int copyFile(const std::string& source, const std::string& target);

// Unlinks; when that fails, clears read-only (as clearReadOnly) and tries
// once more. Returns 0 or the errno of the unlink; the file keeps its
// cleared read-only mark when the unlink fails.
int deleteFile(const std::string& path);

// The path of `name` in `directory`, with exactly one '/' between them
// (the root "/" and an empty directory both give "/name").
std::string targetPath(const std::string& directory, const std::string& name);

} // namespace sifterly::platform
