#pragma once
// The word-parallel removal rule, shared by the word kernels. Each kernel's
// translation unit is compiled for its own instruction set and includes this
// file; everything here has internal linkage, so no function compiled for one
// instruction set can be picked by the linker in place of another's.
//
// Bit layout: a 64-bit word holds 64 consecutive pixels of a row, the leftmost
// in bit 63, so a byte-swapped little-endian load of the packed row is already
// in pixel order. Inside the kernel a 1 bit is an object pixel (the image's 0
// bits, complemented on loading). A "lane type" V is either one uint64_t or a
// vector of them; lanes hold consecutive words of the row, the first word in
// lane 0.

#include <bit>
#include <cstdint>
#include <cstring>

#include "image/geometry.h"
#include "thinning/pass_kernel.h"

namespace FilterSpace {
namespace {

using Word = std::uint64_t;

constexpr Word kAllPixels = ~Word{0};

// The object bits of one window row around each pixel of a word: at the pixel
// itself, at its left neighbour and at its right neighbour.
template <class V>
struct RowBits {
    V c;
    V l;
    V r;
};

// The rows a pass reads for one image row y: the window rows of y itself and
// the top row of the window centred one row up (whose other rows are `above`
// and `centre`). Rows beyond the top and bottom repeat the edge row; in the top
// row the north window is the pixel's own window.
struct WindowRows {
    const std::uint8_t* north_top;
    const std::uint8_t* above;
    const std::uint8_t* centre;
    const std::uint8_t* below;
    bool north_is_own;
};

// The four rows by their role in a step; the index into per-row state.
enum Role { kNorthTop = 0, kAbove = 1, kCentre = 2, kBelow = 3 };

inline const std::uint8_t* RowOf(const WindowRows& rows, Role role) {
    switch (role) {
        case kNorthTop:
            return rows.north_top;
        case kAbove:
            return rows.above;
        case kCentre:
            return rows.centre;
        default:
            return rows.below;
    }
}

inline const std::uint8_t* ImageRow(const WorkingImage& image, std::int32_t y) {
    return image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
}

inline WindowRows RowsAround(const WorkingImage& image, std::int32_t y) {
    const std::int32_t last = image.height - 1;
    return {ImageRow(image, y >= 2 ? y - 2 : 0), ImageRow(image, y >= 1 ? y - 1 : 0),
            ImageRow(image, y), ImageRow(image, y < last ? y + 1 : last), y == 0};
}

// Whether each pixel's object neighbours form exactly one run around it: one
// 0-to-1 step on the ring N, NW, W, SW, S, SE, E, NE.
template <class V>
inline V OneRun(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b) {
    const V n = a.c, nw = a.l, w = m.l, sw = b.l, s = b.c, se = b.r, e = m.r, ne = a.r;
    // Two consecutive steps exclude each other (the first needs an object at
    // the middle position, the second a background pixel), so the OR of a
    // pair of steps is the pair's sum, 0 or 1.
    const V u0 = (nw & ~n) | (w & ~nw);
    const V u1 = (sw & ~w) | (s & ~sw);
    const V u2 = (se & ~s) | (e & ~se);
    const V u3 = (ne & ~e) | (n & ~ne);
    return (u0 ^ u1 ^ u2 ^ u3) & ~((u0 & u1) | (u2 & u3));
}

// Tests 1 and 2 of the removal rule for every pixel of the lanes: an object
// pixel whose neighbours form one run, given as `own_run`, of 2 to 6 objects.
template <class V>
inline V OneRunOfTwoToSix(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b,
                          V own_run) {
    const V n = a.c, nw = a.l, w = m.l, sw = b.l, s = b.c, se = b.r, e = m.r, ne = a.r;
    // With one run, 2 to 6 object neighbours means that the run is at least
    // two long (two adjacent objects on the ring) and that so is the run of
    // background neighbours (two adjacent background pixels).
    const V two_objects = (nw & (n | w)) | (sw & (w | s)) | (se & (s | e)) | (ne & (e | n));
    const V no_two_background = (nw | (n & w)) & (sw | (w & s)) & (se | (s & e)) & (ne | (e & n));
    return m.c & own_run & two_objects & ~no_two_background;
}

// --- Rows read pixel by pixel where a word reaches over an image edge -------

inline Word ObjectPixel(const std::uint8_t* row, std::int64_t x) {
    return (~static_cast<Word>(row[x >> 3]) >> (7 - (x & 7))) & 1U;
}

inline std::int64_t ClampColumn(std::int64_t x, std::int32_t width) {
    return x < 0 ? 0 : (x >= width ? width - 1 : x);
}

// Object bits of pixels x0 .. x0 + 63 (x0 a multiple of 8, possibly negative
// or beyond the row), columns outside the image repeating the edge pixel.
inline Word ObjectsAt(const std::uint8_t* row, std::int32_t width, std::int64_t x0) {
    const std::int64_t row_bytes = (static_cast<std::int64_t>(width) + 7) / 8;
    Word raw = 0;
    for (std::int64_t i = 0; i < 8; ++i) {
        const std::int64_t b = x0 / 8 + i;
        raw = (raw << 8) | (b >= 0 && b < row_bytes ? row[b] : 0xFFU);
    }
    Word objects = ~raw;
    if (x0 < 0) {
        const std::int64_t k = -x0 < 64 ? -x0 : 64;
        const Word mask = k == 64 ? kAllPixels : ~(kAllPixels >> k);
        objects = ObjectPixel(row, 0) != 0 ? objects | mask : objects & ~mask;
    }
    const std::int64_t beyond = x0 + 64 - width;
    if (beyond > 0) {
        const Word mask = beyond >= 64 ? kAllPixels : (Word{1} << beyond) - 1;
        objects = ObjectPixel(row, width - 1) != 0 ? objects | mask : objects & ~mask;
    }
    return objects;
}

inline RowBits<Word> EdgeRow(const std::uint8_t* row, std::int32_t width, std::int64_t x0) {
    const Word c = ObjectsAt(row, width, x0);
    const Word left = ObjectPixel(row, ClampColumn(x0 - 1, width));
    const Word right = ObjectPixel(row, ClampColumn(x0 + 64, width));
    return {c, (c >> 1) | (left << 63), (c << 1) | right};
}

// --- Rows read with whole-word loads inside the image ----------------------

// The row bits of the lanes at x0, which must lie inside the row (x0 + 64 *
// lanes <= width). The neighbours beyond the lanes' ends come from single
// pixel reads, the edge pixel standing in for those beyond the image.
template <class Lanes>
inline RowBits<typename Lanes::V> InteriorRow(const std::uint8_t* row, std::int32_t width,
                                              std::int64_t x0) {
    using V = typename Lanes::V;
    const std::int64_t end = x0 + 64 * Lanes::kWords;
    const V c = ~Lanes::Load(row + x0 / 8);
    // x0 and end are multiples of 8: the pixel before x0 is the low bit of the
    // byte before, the one at end the high bit of its byte.
    const Word left = x0 > 0 ? ~static_cast<Word>(row[x0 / 8 - 1]) & 1U : ObjectPixel(row, 0);
    const Word right =
        end < width ? (~static_cast<Word>(row[end / 8]) >> 7) & 1U : ObjectPixel(row, width - 1);
    return {c, (c >> 1) | (Lanes::Before(c, Lanes::Splat(left)) << 63),
            (c << 1) | (Lanes::After(c, Lanes::Splat(right << 63)) >> 63)};
}

// The removals of the lanes whose rows `load` reads. `west_carry` holds the
// one-run bit of the pixel just left of lane 0 and receives that of the
// lanes' last pixel; in the image's first column the west window is the
// pixel's own (`first_column`). Lanes that cannot lose a pixel (no object at
// all, or objects all around) are left early; their last pixel's one-run bit
// then does not matter for the next pixel, which either has a background west
// neighbour or sits in a window without background.
template <class Lanes, class Load>
inline typename Lanes::V LaneRemovals(const WindowRows& rows, Load load, Word& west_carry,
                                      bool first_column) {
    using V = typename Lanes::V;
    const RowBits<V> m = load(kCentre);
    if (Lanes::None(m.c)) {
        west_carry = 0;
        return m.c;
    }
    const RowBits<V> a = load(kAbove);
    const RowBits<V> b = load(kBelow);
    if (Lanes::All(a.c & a.l & a.r & m.c & m.l & m.r & b.c & b.l & b.r)) {
        west_carry = 0;
        return m.c & 0ULL;
    }
    const V own = OneRun(a, m, b);
    if (first_column) west_carry = Lanes::FirstBit(own);
    const V west = (own >> 1) | (Lanes::Before(own, Lanes::Splat(west_carry)) << 63);
    west_carry = Lanes::LastBit(own);
    V removable = OneRunOfTwoToSix(a, m, b, own);
    if (Lanes::None(removable)) return removable;
    // Tests 4 and 3: N, W and S (or N, W and E) all objects keep the pixel
    // when the west (or north) window has one run. The north window needs a
    // fourth row, read only when some pixel depends on it.
    removable &= ~(a.c & m.l & b.c & west);
    const V north_matters = removable & a.c & m.l & m.r;
    if (Lanes::None(north_matters)) return removable;
    const V north = rows.north_is_own ? own : OneRun(load(kNorthTop), a, m);
    return removable & ~(north_matters & north);
}

// --- One word at a time -----------------------------------------------------

inline Word ToPixelOrder(Word loaded) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(loaded);
    return loaded;
}

struct WordLanes {
    using V = Word;
    static constexpr int kWords = 1;
    static Word Load(const std::uint8_t* p) {
        Word v;
        std::memcpy(&v, p, sizeof v);
        return ToPixelOrder(v);
    }
    static bool None(Word v) { return v == 0; }
    static bool All(Word v) { return v == kAllPixels; }
    static Word Splat(Word v) { return v; }
    // The word before each lane, the last lane of `before` before lane 0; the
    // word after each lane, lane 0 of `after` after the last one.
    static Word Before(Word /*v*/, Word before) { return before; }
    static Word After(Word /*v*/, Word after) { return after; }
    static Word FirstBit(Word v) { return v >> 63; }
    static Word LastBit(Word v) { return v & 1U; }
};

// The removals of the word at x0, which may reach over the image's right edge.
inline Word WordRemovals(const WindowRows& rows, std::int32_t width, std::int64_t x0,
                         Word& west_carry) {
    if (x0 + 64 <= width) {
        return LaneRemovals<WordLanes>(
            rows,
            [&rows, width, x0](Role role) {
                return InteriorRow<WordLanes>(RowOf(rows, role), width, x0);
            },
            west_carry, x0 == 0);
    }
    return LaneRemovals<WordLanes>(
        rows, [&rows, width, x0](Role role) { return EdgeRow(RowOf(rows, role), width, x0); },
        west_carry, x0 == 0);
}

// The one-run bit of the window one column left of column sx > 0, the west
// window of the rectangle's first pixel. (In column 0 the word's own first
// bit serves; see LaneRemovals.)
inline Word WestCarryIn(const WindowRows& rows, std::int32_t width, std::int64_t sx) {
    if (sx == 0) return 0;
    const std::int64_t x0 = sx - 64;
    auto load = [width, x0](const std::uint8_t* row) {
        return x0 >= 0 ? InteriorRow<WordLanes>(row, width, x0) : EdgeRow(row, width, x0);
    };
    return OneRun(load(rows.above), load(rows.centre), load(rows.below)) & 1U;
}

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

// Steps of a vector lane type while a whole step fits into the rectangle.
// Advances `c` (the column offset in the rectangle) past the steps it did.
// Each row's words are loaded once: a step takes its neighbours' edge words
// from the vectors of the steps before and after it, and only the first and
// the last step read single pixels beyond.
template <class Lanes>
inline void VectorBlocks(const WindowRows& rows, std::int32_t width, std::int64_t sx,
                         std::int64_t w, std::uint8_t* dest, std::int64_t& c, Word& west_carry,
                         std::int32_t& removed) {
    using V = typename Lanes::V;
    constexpr std::int64_t kPixels = 64 * Lanes::kWords;
    const std::int64_t steps = (w - c) / kPixels;
    if (steps == 0) return;
    const std::uint8_t* row[4] = {rows.north_top, rows.above, rows.centre, rows.below};
    const std::int64_t x_first = sx + c;
    V before[4], here[4], after[4];
    for (int r = 0; r < 4; ++r) {
        here[r] = ~Lanes::Load(row[r] + x_first / 8);
        // Only the last lane of `before` counts: its low bit is the pixel left of the step.
        const Word left =
            x_first > 0 ? ~static_cast<Word>(row[r][x_first / 8 - 1]) & 1U : ObjectPixel(row[r], 0);
        before[r] = Lanes::Splat(left);
    }
    for (std::int64_t k = 0; k < steps; ++k, c += kPixels) {
        const std::int64_t end = sx + c + kPixels;
        for (int r = 0; r < 4; ++r) {
            if (k + 1 < steps) {
                after[r] = ~Lanes::Load(row[r] + end / 8);
            } else {
                // Only lane 0 of `after` counts: its high bit is the pixel right of the step.
                const Word right = end < width ? (~static_cast<Word>(row[r][end / 8]) >> 7) & 1U
                                               : ObjectPixel(row[r], width - 1);
                after[r] = Lanes::Splat(right << 63);
            }
        }
        if (Lanes::None(here[kCentre])) {
            // Most steps of a thinned image see background only.
            west_carry = 0;
        } else {
            const auto load = [&](Role role) {
                const V v = here[role];
                return RowBits<V>{v, (v >> 1) | (Lanes::Before(v, before[role]) << 63),
                                  (v << 1) | (Lanes::After(v, after[role]) >> 63)};
            };
            const V rem = LaneRemovals<Lanes>(rows, load, west_carry, sx + c == 0);
            if (!Lanes::None(rem)) removed += Lanes::OrInto(dest + c / 8, rem);
        }
        for (int r = 0; r < 4; ++r) {
            before[r] = here[r];
            here[r] = after[r];
        }
    }
}

// A row kernel: the widest lane types first, then single words for what is
// left of the row and for the words at the image's edges.
template <class... VectorLanes>
inline std::int32_t WordRowKernelWith(const WorkingImage& image, std::int32_t sx, std::int32_t y,
                                      std::int32_t w, std::uint8_t* dest) {
    if (w <= 0) return 0;
    const WindowRows rows = RowsAround(image, y);
    Word west_carry = WestCarryIn(rows, image.width, sx);
    std::int32_t removed = 0;
    std::int64_t c = 0;
    while (c < w) {
        (VectorBlocks<VectorLanes>(rows, image.width, sx, w, dest, c, west_carry, removed), ...);
        if (c >= w) break;
        const Word rem = WordRemovals(rows, image.width, sx + c, west_carry);
        removed += OrWordInto(dest + c / 8, rem, w - c);
        c += 64;
    }
    return removed;
}

}  // namespace
}  // namespace FilterSpace
