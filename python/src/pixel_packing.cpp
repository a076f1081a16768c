/*
 * Turns strided arrays of numbers into one-bit rows, and such rows back into bools. PackObjects
 * picks a zero test for the element layout and hands it down through PackAll, which walks the rows
 * and fills their padding, to PackRow, which makes the bytes. The test is a template argument, so
 * the layout is examined once per image, not per element.
 */
#include "pixel_packing.h"

#include <array>
#include <bit>
#include <cstring>

namespace FilterSpace::Python {
namespace {

// Elements are copied out with memcpy since strides may leave them unaligned. A mask without the
// sign bit makes -0.0 zero like 0.0, while a NaN still counts as non-zero.
template <typename Unsigned>
struct MaskedTest {
    Unsigned mask;
    bool operator()(const std::byte* p) const {
        Unsigned v;
        std::memcpy(&v, p, sizeof v);
        return (v & mask) != 0;
    }
};

// Compared by value because a long double may contain padding bytes that carry no meaning.
struct LongDoubleTest {
    bool operator()(const std::byte* p) const {
        long double v;
        std::memcpy(&v, p, sizeof v);
        return v != 0.0L;
    }
};

// Eight one-byte elements at once: the high bit of each byte of `t` is set
// when that byte is non-zero; the multiplication gathers the eight high bits
// into the top byte, the first element in the most significant bit.
std::uint8_t PackEightBytes(const std::byte* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    // Adding 0x7F to the low seven bits reaches a byte's high bit when any of them is set (0x01 +
    // 0x7F = 0x80) but never the next byte (0x7F + 0x7F = 0xFE); or-ing in v catches 0x80 itself.
    const std::uint64_t t = (((v & kLow7) + kLow7) | v) & ~kLow7;
    const auto nonzero = static_cast<std::uint8_t>(((t >> 7) * 0x8040201008040201ULL) >> 56);
    return static_cast<std::uint8_t>(~nonzero);
}

template <typename Test>
void PackRow(const std::byte* row, std::int64_t width, std::int64_t step, std::uint8_t* out,
             Test nonzero) {
    std::int64_t x = 0;
    // Little-endian order puts the first element in the lowest byte, as PackEightBytes expects. It
    // ignores the test's mask, which holds because PackObjects passes 0xFF for bytes.
    if constexpr (std::endian::native == std::endian::little &&
                  std::is_same_v<Test, MaskedTest<std::uint8_t>>) {
        if (step == 1) {
            for (; x + 8 <= width; x += 8) *out++ = PackEightBytes(row + x);
        }
    }
    for (; x + 8 <= width; x += 8) {
        unsigned byte = 0;
        for (std::int64_t k = 0; k < 8; ++k)
            byte = (byte << 1) | (nonzero(row + (x + k) * step) ? 0U : 1U);
        *out++ = static_cast<std::uint8_t>(byte);
    }
    if (x < width) {
        // Starting from all background leaves the spare bits at 1: two remaining elements, both
        // non-zero, give 0x3F.
        unsigned byte = 0xFF;
        for (std::int64_t k = 0; x + k < width; ++k)
            if (nonzero(row + (x + k) * step)) byte &= ~(0x80U >> k);
        *out = static_cast<std::uint8_t>(byte);
    }
}

template <typename Test>
void PackAll(const StridedArray& a, std::uint8_t* bits, std::int32_t stride, Test nonzero) {
    const auto used = static_cast<std::size_t>((a.width + 7) / 8);
    for (std::int64_t y = 0; y < a.height; ++y) {
        std::uint8_t* out = bits + y * stride;
        PackRow(a.base + y * a.row_step, a.width, a.column_step, out, nonzero);
        // A width of 10 uses 2 bytes, so with a stride of 4 bytes 2 and 3 become background. The
        // stride must cover the used bytes, which PackRow writes regardless.
        if (static_cast<std::size_t>(stride) > used) std::memset(out + used, 0xFF, stride - used);
    }
}

// For every byte of the image, the eight bools its pixels become.
using Expansion = std::array<std::array<std::uint8_t, 8>, 256>;
constexpr Expansion MakeExpansion() {
    Expansion table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i) table[b][i] = ((b >> (7 - i)) & 1U) == 0 ? 1 : 0;
    return table;
}
constexpr Expansion kExpansion = MakeExpansion();

}  // namespace

bool Supported(const ElementLayout& layout) {
    switch (layout.kind) {
        case ElementKind::Integer:
            return layout.size == 1 || layout.size == 2 || layout.size == 4 || layout.size == 8;
        case ElementKind::Float:
            return layout.size == 2 || layout.size == 4 || layout.size == 8;
        case ElementKind::LongDouble:
            return layout.size == sizeof(long double);
    }
    return false;
}

void PackObjects(const StridedArray& a, std::uint8_t* bits, std::int32_t stride) {
    const bool is_float = a.layout.kind == ElementKind::Float;
    // LongDouble goes to case 0 whatever its size, so an 8-byte one is not tested as an integer.
    switch (a.layout.kind == ElementKind::LongDouble ? 0 : a.layout.size) {
        case 0:
            return PackAll(a, bits, stride, LongDoubleTest{});
        case 1:
            return PackAll(a, bits, stride, MaskedTest<std::uint8_t>{0xFF});
        case 2:
            return PackAll(a, bits, stride,
                           MaskedTest<std::uint16_t>{is_float ? std::uint16_t{0x7FFF}
                                                              : std::uint16_t{0xFFFF}});
        case 4:
            return PackAll(a, bits, stride,
                           MaskedTest<std::uint32_t>{is_float ? 0x7FFFFFFFU : 0xFFFFFFFFU});
        case 8:
            return PackAll(
                a, bits, stride,
                MaskedTest<std::uint64_t>{is_float ? 0x7FFFFFFFFFFFFFFFULL : ~std::uint64_t{0}});
        default:
            return;
    }
}

void UnpackObjects(const std::uint8_t* bits, std::int32_t stride, std::int64_t height,
                   std::int64_t width, bool* out) {
    static_assert(sizeof(bool) == 1);
    const std::int64_t whole = width / 8;
    const std::int64_t rest = width % 8;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bits + y * stride;
        auto* dest = reinterpret_cast<std::uint8_t*>(out + y * width);
        for (std::int64_t i = 0; i < whole; ++i)
            std::memcpy(dest + 8 * i, kExpansion[row[i]].data(), 8);
        // Copies only pixels inside the width; when none are left over, row[whole] is not read, as
        // it may lie past the row.
        if (rest != 0)
            std::memcpy(dest + 8 * whole, kExpansion[row[whole]].data(),
                        static_cast<std::size_t>(rest));
    }
}

}  // namespace FilterSpace::Python
