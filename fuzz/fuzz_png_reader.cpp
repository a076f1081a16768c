// libFuzzer target: thin's PNG reader. Every chunk's CRC is recomputed
// before decoding, so mutated chunk data reaches the decoder instead of
// stopping at the checksum.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_reader_support.h"

namespace {

std::uint32_t Big32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// Walks the chunks after the signature and writes each one's CRC, as far as
// the chunk lengths stay inside the input.
void FixChunkCrcs(std::vector<std::uint8_t>& png) {
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = Big32(&png[at]);
        if (length > png.size() - at - 12) break;
        const std::uint8_t* body = &png[at + 4];
        const auto crc =
            static_cast<std::uint32_t>(::crc32(0, body, static_cast<uInt>(length + 4)));
        std::uint8_t* out = &png[at + 8 + length];
        out[0] = static_cast<std::uint8_t>(crc >> 24);
        out[1] = static_cast<std::uint8_t>(crc >> 16);
        out[2] = static_cast<std::uint8_t>(crc >> 8);
        out[3] = static_cast<std::uint8_t>(crc);
        at += 12 + std::size_t{length};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> png(kSignature, kSignature + 8);
    // The signature is always there, so every input is a PNG attempt.
    const std::size_t skip = size >= 8 && std::memcmp(data, kSignature, 8) == 0 ? 8 : 0;
    png.insert(png.end(), data + skip, data + size);
    FixChunkCrcs(png);
    fuzz_support::ReadFromMemory(png, 1);
    return 0;
}
