// Starting an outside program for the desktop's actions: its command line
// is built as separate arguments, never through a shell, and it runs on its
// own, in a session of its own. Paths and arguments are byte strings.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sifterly::platform {

// One piece of a parameter text. Plain text is split into arguments at
// blanks (spaces and tabs); an inserted piece (a file path) never is, and
// joins the plain text that touches it into one argument.
struct ParamPiece {
    std::string bytes;
    bool inserted = false;
};

// The arguments of a parameter text, in order; blanks make no empty ones.
std::vector<std::string> splitArguments(const std::vector<ParamPiece>& pieces);

// The file that starts `program`: a name holding '/' when it names an
// existing file; a bare name from the first PATH directory in which it is
// an executable regular file. Nothing when neither is found.
std::optional<std::string> findProgram(const std::string& program);

// Starts `file` with `argv` (argv[0] included) in a new session, stdin
// from /dev/null, stdout and stderr, environment and current directory
// inherited, no other file descriptor passed on. The caller neither waits
// for it nor keeps it: it is not a child of the caller and outlives it.
// Returns 0 once the program runs, or the errno of the failed start.
int startDetached(const std::string& file, const std::vector<std::string>& argv);

} // namespace sifterly::platform
