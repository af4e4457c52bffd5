// sifterly-indexd: keeps the indexes of some drives fresh for one user.
//
// One thread waits for watch events, signals and finished refreshes; it
// marks a drive Changed the moment a change shows (so searches walk it),
// notes which directories changed, and once the drive has been quiet for
// a moment starts a refresh on a thread of its own: those directories read
// again, the rest of the index copied, the drive marked Current unless
// more changes came meanwhile. A start, lost events or a drive that cannot
// be watched mean a rescan at idle priority: the watches brought in line
// and the drive walked whole. At rest nothing wakes it.
#pragma once

#include <string>
#include <vector>

namespace sifterly::indexd {

struct Settings {
    std::string drives;          // drive letters, as cmdtavel takes them
    int rescanSeconds = 600;     // how often an unwatched drive is rescanned
    long maxWatches = 0;         // the most inotify watches to take; 0: half of what is free
    long maxMarks = 0;           // the most fanotify marks to take beyond them; 0: half of what is free, -1: none
};

// Reads the command line, or the configuration file when it names no
// drives. Returns an exit status when the arguments alone decide the run.
int parseSettings(int argc, char** argv, Settings& settings, bool& done);

// Runs the service until SIGTERM or SIGINT; the exit status.
int runService(const Settings& settings);

int runIndexd(int argc, char** argv);

} // namespace sifterly::indexd
