// libFuzzer target: thin's TIFF reader, every page of the input (a few at
// most), through both the scanline and the RGBA decoding paths.

#include <cstdint>

#include "fuzz_reader_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Only TIFF signatures: other formats have their own targets.
    if (size < 4 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')))
        return 0;
    fuzz_support::ReadFromMemory({data, size}, 4);
    return 0;
}
