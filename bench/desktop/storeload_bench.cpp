// Loads a store file as tavel does and says how many entries it held, so
// that a script can measure the memory a load takes (store_memory.py).
//   storeload_bench queries|actions FILE
#include "desktop/stores/actionstore.h"
#include "desktop/stores/querystore.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "queries") != 0 && std::strcmp(argv[1], "actions") != 0)) {
        std::fprintf(stderr, "usage: storeload_bench queries|actions FILE\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[2]);
    const bool queries = std::strcmp(argv[1], "queries") == 0;
    const auto count = [](const auto& loaded) {
        if (loaded.problem) {
            std::fprintf(stderr, "%s\n", qPrintable(loaded.problem->reason));
            return -1L;
        }
        return static_cast<long>(loaded.entries.size());
    };
    const long entries = queries ? count(sifterly::storefile::load(path, sifterly::querystore::kFormat))
                                 : count(sifterly::storefile::load(path, sifterly::actionstore::kFormat));
    if (entries < 0)
        return 1;
    std::printf("%ld\n", entries);
    return 0;
}
