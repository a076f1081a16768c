#pragma once
// Conversion between a 2-D array of numbers, read through its strides, and
// the plug-in's one-bit image: a non-zero element is an object pixel (bit 0),
// zero is background (bit 1), the leftmost pixel in a byte's most
// significant bit.

#include <cstddef>
#include <cstdint>

namespace FilterSpace::Python {

// How to tell zero from non-zero in one element of an array.
enum class ElementKind {
    Integer,     // zero when every bit is 0 (bool and every integer type)
    Float,       // IEEE half, single or double: zero when every bit but the sign is 0
    LongDouble,  // the platform's long double, compared with 0
};

struct ElementLayout {
    ElementKind kind = ElementKind::Integer;
    std::size_t size = 1;  // bytes: 1, 2, 4 or 8; sizeof(long double) for LongDouble
};

// True when the layout is one that PackObjects reads.
bool Supported(const ElementLayout& layout);

// The elements of a `height` x `width` array, element (y, x) at
// `base + y * row_step + x * column_step` bytes (steps may be negative).
struct StridedArray {
    const std::byte* base = nullptr;
    std::int64_t height = 0;
    std::int64_t width = 0;
    std::int64_t row_step = 0;
    std::int64_t column_step = 0;
    ElementLayout layout;
};

// Writes `source.height` rows of `stride` bytes into `bits`; bits past the
// width in a row's last byte are background. The layout must be Supported.
void PackObjects(const StridedArray& source, std::uint8_t* bits, std::int32_t stride);

// Writes one bool per pixel, rows of `width` bools one after the other:
// true for an object pixel.
void UnpackObjects(const std::uint8_t* bits, std::int32_t stride, std::int64_t height,
                   std::int64_t width, bool* out);

}  // namespace FilterSpace::Python
