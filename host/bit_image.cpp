/*
 * Packs one-bit images into bytes, edits single pixels, and counts or compares what they hold.
 * Blank sets the stride from which the other members compute addresses, and coordinates are used
 * without a range check. Object pixels are 0 bits, so counting inverts the bytes first.
 */
#include "bit_image.h"

#include <bit>
#include <cstring>

namespace thin {

BitImage BitImage::Blank(std::int32_t width, std::int32_t height) {
    BitImage image;
    image.width = width;
    image.height = height;
    image.stride = static_cast<std::int32_t>(RowBytes(width));
    // Filling whole bytes makes the padding background too: width 10 gives a stride of 2, leaving
    // six padding bits per row.
    image.bits.assign(static_cast<std::size_t>(image.stride) * static_cast<std::size_t>(height),
                      0xFF);
    return image;
}

std::span<std::uint8_t> BitImage::Row(std::int32_t y) {
    return {bits.data() + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(stride)};
}

std::span<const std::uint8_t> BitImage::Row(std::int32_t y) const {
    return {bits.data() + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(stride)};
}

void BitImage::SetObject(std::int32_t x, std::int32_t y, bool object) {
    std::uint8_t& b = bits[static_cast<std::size_t>(y) * stride + x / 8];
    // For x = 10 this is 0x20 in the row's byte 1; clearing it makes the pixel object.
    const auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
    b = object ? static_cast<std::uint8_t>(b & ~bit) : static_cast<std::uint8_t>(b | bit);
}

std::int64_t CountObjectPixels(const std::uint8_t* bits, std::int32_t width, std::int32_t height,
                               std::int32_t stride) {
    if (width <= 0 || height <= 0) return 0;
    const std::int32_t full = width / 8;
    // Width 10 gives one full byte and mask 0xC0, so inverted padding is never counted.
    const std::uint8_t tail_mask = LastByteMask(width);
    std::int64_t count = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bits + static_cast<std::size_t>(y) * stride;
        std::int32_t i = 0;
        // Eight bytes at a time; the byte order inside the word does not
        // matter for a count.
        for (; i + 8 <= full; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + i, sizeof word);
            count += std::popcount(~word);
        }
        // Inverting promotes to int; the cast drops the extra high bits, which would otherwise be
        // counted.
        for (; i < full; ++i) count += std::popcount(static_cast<std::uint8_t>(~row[i]));
        // With a width divisible by 8, row[full] would lie past the row's pixels.
        if (width % 8 != 0)
            count += std::popcount(static_cast<std::uint8_t>(~row[full] & tail_mask));
    }
    return count;
}

bool SamePixels(const BitImage& a, const BitImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (std::int32_t y = 0; y < a.height; ++y)
        for (std::int32_t x = 0; x < a.width; ++x)
            if (a.IsObject(x, y) != b.IsObject(x, y)) return false;
    return true;
}

}  // namespace thin
