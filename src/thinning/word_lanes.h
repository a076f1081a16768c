#pragma once
// What every word kernel is made of: the bit layout of a word of pixels, the
// plain 64-bit lane type, the window rows of a word and the eight neighbours
// they give each pixel, and writing removals.
// Each kernel's translation unit is compiled for its own instruction set and
// includes this file; everything here has internal linkage, so no function
// compiled for one instruction set can be picked by the linker in place of
// another's.
//
// Bit layout: a 64-bit word holds 64 consecutive pixels of a row, the leftmost
// in bit 63, so a byte-swapped little-endian load of the packed row is already
// in pixel order. A "lane type" (WordLanes here; the AVX ones in
// word_kernel_x86.h) is either one uint64_t or a vector of them; lanes hold
// consecutive words of the row, the first word in lane 0, and offer:
//   V                      the lane vector
//   kWords                 words per vector
//   Load(p)                8 * kWords bytes of a packed row, in pixel order
//   None(v), All(v)        no bit, every bit set
//   Splat(word)            the word in every lane
//   Before(v, before)      the word before each lane (the last of `before` first)
//   After(v, after)        the word after each lane (the first of `after` last)
//   FirstBit(v), LastBit(v)  the first and the last pixel's bit
//   OrInto(dest, v)        sets v's bits in 8 * kWords packed bytes; their count

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/geometry.h"
#include "thinning/pass_kernel.h"

// Forced inline: the hot helpers of the strip walk are small, but with every
// rule's steps in one file the compiler's size limits would leave some of
// them as calls, which costs the walk about half its speed.
#define THINNING_INLINE inline __attribute__((always_inline))
#define THINNING_LAMBDA_INLINE __attribute__((always_inline))

namespace FilterSpace {
namespace {

using Word = std::uint64_t;

constexpr Word kAllPixels = ~Word{0};

// Rows of a run that a strip walks down at once.
constexpr std::int32_t kStripRows = 32;

// The bits of one window row around each pixel of a word: at the pixel
// itself, at its left neighbour and at its right neighbour.
template <class V>
struct RowBits {
    V c;
    V l;
    V r;
};

THINNING_INLINE const std::uint8_t* ImageRow(const WorkingImage& image, std::int32_t y) {
    return image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
}

// The image's own bit of pixel x: 1 for background.
THINNING_INLINE Word BackgroundPixel(const std::uint8_t* row, std::int64_t x) {
    return (static_cast<Word>(row[x >> 3]) >> (7 - (x & 7))) & 1U;
}

// 1 for an object pixel.
inline Word ObjectPixel(const std::uint8_t* row, std::int64_t x) {
    return BackgroundPixel(row, x) ^ 1U;
}

THINNING_INLINE Word ToPixelOrder(Word loaded) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(loaded);
    return loaded;
}

struct WordLanes {
    using V = Word;
    static constexpr int kWords = 1;
    THINNING_INLINE static Word Load(const std::uint8_t* p) {
        Word v;
        std::memcpy(&v, p, sizeof v);
        return ToPixelOrder(v);
    }
    THINNING_INLINE static bool None(Word v) { return v == 0; }
    THINNING_INLINE static bool All(Word v) { return v == kAllPixels; }
    THINNING_INLINE static Word Splat(Word v) { return v; }
    THINNING_INLINE static Word Before(Word /*v*/, Word before) { return before; }
    THINNING_INLINE static Word After(Word /*v*/, Word after) { return after; }
    THINNING_INLINE static Word FirstBit(Word v) { return v >> 63; }
    THINNING_INLINE static Word LastBit(Word v) { return v & 1U; }
    THINNING_INLINE static std::int32_t OrInto(std::uint8_t* dest, Word removals) {
        Word bytes;
        std::memcpy(&bytes, dest, sizeof bytes);
        bytes |= ToPixelOrder(removals);
        std::memcpy(dest, &bytes, sizeof bytes);
        return static_cast<std::int32_t>(__builtin_popcountll(removals));
    }
};

// Sets the removed pixels' bits in dest (first pixel in bit 7 of dest[0]),
// writing only the bytes that hold the first `pixels` pixels.
inline std::int32_t OrWordInto(std::uint8_t* dest, Word removals, std::int64_t pixels) {
    if (pixels < 64) removals &= ~(kAllPixels >> pixels);
    if (removals == 0) return 0;
    if (pixels >= 64) {
        Word bytes;
        std::memcpy(&bytes, dest, sizeof bytes);
        bytes |= ToPixelOrder(removals);  // the swap is its own inverse
        std::memcpy(dest, &bytes, sizeof bytes);
    } else {
        for (int i = 0; i < RowBytes(pixels, 1); ++i)
            dest[i] = static_cast<std::uint8_t>(dest[i] | (removals >> (56 - 8 * i)));
    }
    return static_cast<std::int32_t>(__builtin_popcountll(removals));
}

// The eight neighbours of every pixel of the lanes, from the window rows a
// (above), m and b (below).
template <class V>
struct Neighbours8 {
    V n, ne, e, se, s, sw, w, nw;
};

template <class V>
THINNING_INLINE Neighbours8<V> NeighboursOf(const RowBits<V>& a, const RowBits<V>& m,
                                            const RowBits<V>& b) {
    return {a.c, a.r, m.r, b.r, b.c, b.l, m.l, a.l};
}

// Exactly one of four bits, and two or more of four.
template <class V>
THINNING_INLINE V ExactlyOne(V t0, V t1, V t2, V t3) {
    return (t0 ^ t1 ^ t2 ^ t3) & ~((t0 & t1) | (t2 & t3));
}
template <class V>
THINNING_INLINE V TwoOrMore(V t0, V t1, V t2, V t3) {
    return ((t0 | t1) & (t2 | t3)) | (t0 & t1) | (t2 & t3);
}

}  // namespace
}  // namespace FilterSpace
