#pragma once
// A one-bit image as the plug-in sees it: rows top to bottom, the leftmost
// pixel in the most significant bit, 0 for an object pixel and 1 for the
// background. Bits beyond the width in a row's last byte are background.

#include <cstdint>
#include <span>
#include <vector>

namespace thin {

// The plug-in counts pixels in signed 32-bit integers, so no image may hold
// more pixels than that.
inline constexpr std::int64_t kMaxPixels = 2147483647;

// Bytes of a packed row of `width` pixels; 64-bit, so no width can overflow it.
constexpr std::int64_t RowBytes(std::int64_t width) {
    return (width + 7) / 8;
}

// The bits of a packed row's last byte that hold pixels.
constexpr std::uint8_t LastByteMask(std::int64_t width) {
    const int used = static_cast<int>(width % 8);
    return used == 0 ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(0xFF << (8 - used));
}

struct BitImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;  // bytes per row
    std::vector<std::uint8_t> bits;

    // An all-background image; the caller has checked the size against kMaxPixels.
    static BitImage Blank(std::int32_t width, std::int32_t height);

    std::span<std::uint8_t> Row(std::int32_t y);
    std::span<const std::uint8_t> Row(std::int32_t y) const;
    bool IsObject(std::int32_t x, std::int32_t y) const {
        return ((bits[static_cast<std::size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1) == 0;
    }
    void SetObject(std::int32_t x, std::int32_t y, bool object);
};

// Object pixels in `height` rows of `width` pixels, `stride` bytes apart.
std::int64_t CountObjectPixels(const std::uint8_t* bits, std::int32_t width, std::int32_t height,
                               std::int32_t stride);
inline std::int64_t CountObjectPixels(const BitImage& image) {
    return CountObjectPixels(image.bits.data(), image.width, image.height, image.stride);
}

// Same size and the same pixel values (bits beyond the width are ignored).
bool SamePixels(const BitImage& a, const BitImage& b);

}  // namespace thin
