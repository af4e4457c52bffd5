/*
 * Hands the command line to runTavel and exits with its result.
 */
#include "desktop/app.h"

int main(int argc, char** argv) { return sifterly::runTavel(argc, argv); }
