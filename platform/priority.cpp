/*
 * Puts the calling thread at nice 19 and in the idle I/O class; a refused call is silently
 * ignored.
 */
#include "platform/priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sifterly::platform {

void becomeIdle() {
    constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    ::syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
}

} // namespace sifterly::platform
