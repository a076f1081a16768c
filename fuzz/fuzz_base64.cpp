// Any bytes as Base64 text for the decoder, and as raw bytes for the encoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "settings/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using FilterSpace::base64;
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Decoding: whole groups only, an array of (3 * L) / 4 bytes when L >= 2.
    std::uint8_t* decoded = nullptr;
    std::int32_t length = -1;
    base64(text, decoded, length);
    const std::unique_ptr<std::uint8_t[]> owned(decoded);
    if (length != static_cast<std::int32_t>(3 * (size / 4))) std::abort();
    if ((decoded == nullptr) != (size < 2)) std::abort();
    if (decoded != nullptr) {
        const std::size_t array_size = (3 * size) / 4;
        volatile std::uint8_t last = decoded[array_size - 1];  // the whole array is there
        (void)last;
    }

    // Encoding: 4 characters per started group, and decoding gives the bytes back.
    const std::string encoded = base64(data, static_cast<std::int32_t>(size));
    if (encoded.size() != 4 * ((size + 2) / 3)) std::abort();
    std::uint8_t* back = nullptr;
    std::int32_t back_length = 0;
    base64(encoded, back, back_length);
    const std::unique_ptr<std::uint8_t[]> owned_back(back);
    if (static_cast<std::size_t>(back_length) != 3 * ((size + 2) / 3)) std::abort();
    if (size > 0 && std::memcmp(back, data, size) != 0) std::abort();
    for (std::size_t i = size; i < static_cast<std::size_t>(back_length); ++i) {
        if (back[i] != 0) std::abort();
    }
    return 0;
}
