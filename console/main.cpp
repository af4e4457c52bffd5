/*
 * Starts the command and turns a bad_alloc that escapes it into an exit status.
 */
#include "console/cmdtavel.h"

#include <new>

int main(int argc, char** argv) {
    try {
        return sifterly::console::runCmdtavel(argc, argv);
    } catch (const std::bad_alloc&) {
        return sifterly::console::outOfMemory();
    }
}
