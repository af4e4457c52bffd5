#include "indexd/service.h"

#include "engine/engine.h"

int main(int argc, char** argv) { return sifterly::indexd::runIndexd(argc, argv); }

// The service never searches: the engine's three callbacks have nothing to do.
namespace sifterly {
void addString(std::string_view, const FILEFINDBUF3&) {}
void Stop() {}
void Error(const char*) {}
} // namespace sifterly
