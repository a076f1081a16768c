// libFuzzer target: thin's JPEG reader. Inputs without the start-of-image
// marker get one, so every input is a JPEG attempt.

#include <cstdint>
#include <vector>

#include "fuzz_reader_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> jpeg;
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) jpeg = {0xFF, 0xD8};
    jpeg.insert(jpeg.end(), data, data + size);
    fuzz_support::ReadFromMemory(jpeg, 1);
    return 0;
}
