#include "console/cmdtavel.h"

int main(int argc, char** argv) { return sifterly::console::runCmdtavel(argc, argv); }
