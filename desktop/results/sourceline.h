// The line of the main window that says where the answer in the list came
// from: each drive's index (as of when, or kept current by the service) or
// a walk, and why a drive is walked.
#pragma once

#include "desktop/results/searchfeed.h"

#include <QString>

#include <vector>

namespace sifterly {

// Whether every drive, and at least one, would be answered from its index.
bool allIndexed(const std::vector<DriveSource>& sources);
// The drives as a search found them: those it walked are walked, whatever
// their index looked like before it started.
void takeWalked(std::vector<DriveSource>& sources, const std::vector<WalkedDrive>& walked);
// A search by contents reads the files, so it walks every drive.
void walkForContents(std::vector<DriveSource>& sources);
// "C: from its index of 2026-12-14 19:04; D: walked, no index of /data/ yet".
QString sourceLine(const std::vector<DriveSource>& sources);

} // namespace sifterly
