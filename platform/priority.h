// Work that may wait for whatever else the machine has to do.
#pragma once

namespace sifterly::platform {

// Lowers the calling thread's CPU and I/O priority for good; the threads
// it starts later inherit both.
void becomeIdle();

} // namespace sifterly::platform
