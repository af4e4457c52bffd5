// The desktop program's shell: application, main frame with menu, help.
#pragma once

namespace sifterly {

// Builds the application and its main window, runs the event loop and
// returns its result.
int runTavel(int argc, char** argv);

} // namespace sifterly
