#pragma once
// What the image-reader fuzz targets share: reading every page of an input
// from memory under a small pixel limit, and the checks a decoded image must
// pass whatever the input was.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "image_io.h"

namespace fuzz_support {

using namespace thin;

// Small enough that a hostile header is refused at once, large enough for
// every structure the readers know (interlacing, strips, tiles, pages).
inline constexpr ReadLimits kLimits{std::int64_t{1} << 20};

inline void CheckImage(const BitImage& image) {
    const bool sane = image.width > 0 && image.height > 0 &&
                      std::int64_t{image.width} * image.height <= kLimits.max_pixels &&
                      image.stride == RowBytes(image.width) &&
                      image.bits.size() == static_cast<std::size_t>(image.stride) *
                                               static_cast<std::size_t>(image.height) &&
                      CountObjectPixels(image) <= std::int64_t{image.width} * image.height;
    if (!sane) std::abort();
}

// Reads up to `max_pages` pages; InputError is the expected refusal.
inline void ReadAllPages(ImageSource& source, std::int32_t max_pages) {
    const std::int32_t pages = source.PageCount();
    if (pages < 1) std::abort();
    for (std::int32_t page = 0; page < pages && page < max_pages; ++page) {
        try {
            CheckImage(source.ReadPage(page, Binarization{}, kLimits));
        } catch (const InputError&) {
        }
    }
}

inline void ReadFromMemory(std::span<const std::uint8_t> bytes, std::int32_t max_pages) {
    try {
        const auto source = ImageSource::FromMemory(bytes);
        ReadAllPages(*source, max_pages);
    } catch (const InputError&) {
    }
}

// The only page, or nothing when the reader refuses the input.
inline std::optional<BitImage> ReadOnePage(ImageSource& source) {
    try {
        BitImage image = source.ReadPage(0, Binarization{}, kLimits);
        CheckImage(image);
        return image;
    } catch (const InputError&) {
        return std::nullopt;
    }
}

}  // namespace fuzz_support
