// The option every timing tool here takes first: --write SKELETON.pbm, which
// compare.py passes to keep the skeleton of the last run.
#pragma once

#include <cstring>

namespace peers {

// Removes a leading `--write PATH` from the arguments and returns PATH, or
// null when the arguments do not start with it.
inline const char* TakeWriteOption(int& argc, char**& argv) {
    if (argc <= 2 || std::strcmp(argv[1], "--write") != 0) return nullptr;
    const char* path = argv[2];
    argv += 2;
    argc -= 2;
    return path;
}

}  // namespace peers
