// libFuzzer target: thin's Netpbm reader, once from memory (whose size is
// known, so short data is refused before any pixel is read) and once as a
// stream of unknown length (as from a pipe), which runs until the data ends.
// Both must refuse the same inputs and read the same pixels from the rest.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_reader_support.h"

namespace {

using namespace fuzz_support;

std::optional<BitImage> FromMemory(const std::uint8_t* data, std::size_t size) {
    try {
        const auto source = ImageSource::FromMemory({data, size});
        return ReadOnePage(*source);
    } catch (const InputError&) {
        return std::nullopt;
    }
}

// ImageSource::Open("-") reads standard input, a stream of unknown size.
std::optional<BitImage> FromStream(const std::uint8_t* data, std::size_t size) {
    std::FILE* stream = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (stream == nullptr) std::abort();
    std::FILE* const saved = stdin;
    stdin = stream;
    std::optional<BitImage> image;
    try {
        const auto source = ImageSource::Open("-");
        image = ReadOnePage(*source);
    } catch (const InputError&) {
    }
    stdin = saved;
    std::fclose(stream);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6') return 0;
    const std::optional<BitImage> memory = FromMemory(data, size);
    const std::optional<BitImage> stream = FromStream(data, size);
    if (memory.has_value() != stream.has_value()) std::abort();
    if (memory && !SamePixels(*memory, *stream)) std::abort();
    return 0;
}
