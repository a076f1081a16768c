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
#include <cstddef>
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
    // two long and that so is the run of background neighbours. The ring
    // alternates edge and corner neighbours, so a run is at least two long
    // exactly when it holds an edge and a corner.
    const V two_objects = (n | w | s | e) & (nw | sw | se | ne);
    const V no_two_background = (n & w & s & e) | (nw & sw & se & ne);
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
    static std::int32_t OrInto(std::uint8_t* dest, Word removals) {
        Word bytes;
        std::memcpy(&bytes, dest, sizeof bytes);
        bytes |= ToPixelOrder(removals);
        std::memcpy(dest, &bytes, sizeof bytes);
        return static_cast<std::int32_t>(__builtin_popcountll(removals));
    }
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

// --- Column strips walked down the rows ------------------------------------
//
// A lane type decides a strip of 64 * kWords columns for a run of rows, row
// after row: each row's bits are formed once and serve as the below, centre
// and above rows of three windows in turn, and the one-run bits of a row are
// the north windows of the next. The strips work on background bits, the
// image's own 1 bits, so that no load needs a complement; the rule's
// expressions below are those above with every pixel complemented.

// Rows of a run a strip walks down at once; they bound the west carries kept.
constexpr std::int32_t kStripRows = 32;

inline Word BackgroundPixel(const std::uint8_t* row, std::int64_t x) {
    return (static_cast<Word>(row[x >> 3]) >> (7 - (x & 7))) & 1U;
}

// The background bits of one window row for the strip at x0. Inside the row
// a load one byte before (after) the strip holds each word's left (right)
// neighbour in bit 56 (bit 7); in the image's first (last) column the
// neighbour beyond the edge is the edge pixel.
template <class Lanes, bool kLeftEdge, bool kRightEdge>
inline RowBits<typename Lanes::V> StripRow(const std::uint8_t* row, std::int32_t width,
                                           std::int64_t x0) {
    using V = typename Lanes::V;
    const std::uint8_t* p = row + x0 / 8;
    const V c = Lanes::Load(p);
    V l;
    V r;
    if constexpr (kLeftEdge) {
        l = (c >> 1) | (Lanes::Before(c, Lanes::Splat(BackgroundPixel(row, 0))) << 63);
    } else {
        l = (c >> 1) | (Lanes::Load(p - 1) << 7);
    }
    if constexpr (kRightEdge) {
        const Word right = BackgroundPixel(row, width - 1);
        r = (c << 1) | (Lanes::After(c, Lanes::Splat(right << 63)) >> 63);
    } else {
        r = (c << 1) | (Lanes::Load(p + 1) >> 7);
    }
    return {c, l, r};
}

// OneRun on background bits: an object's 0-to-1 step is a background 1-to-0.
template <class V>
inline V OneRunOfBackground(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b) {
    const V n = a.c, nw = a.l, w = m.l, sw = b.l, s = b.c, se = b.r, e = m.r, ne = a.r;
    const V u0 = (n & ~nw) | (nw & ~w);
    const V u1 = (w & ~sw) | (sw & ~s);
    const V u2 = (s & ~se) | (se & ~e);
    const V u3 = (e & ~ne) | (ne & ~n);
    return (u0 ^ u1 ^ u2 ^ u3) & ~((u0 & u1) | (u2 & u3));
}

// OneRunOfTwoToSix on background bits.
template <class V>
inline V OneRunOfTwoToSixOfBackground(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b,
                                      V own_run) {
    const V n = a.c, nw = a.l, w = m.l, sw = b.l, s = b.c, se = b.r, e = m.r, ne = a.r;
    const V two_background = (n | w | s | e) & (nw | sw | se | ne);
    const V no_two_objects = (n & w & s & e) | (nw & sw & se & ne);
    return own_run & two_background & ~(m.c | no_two_objects);
}

// The removals of the strip at x0 in rows y0 .. y0 + rows - 1 (rows <=
// kStripRows), row r's at dest + r * dest_stride. west_own[r] holds row r's
// one-run bits of the strip to the left (only the low bit of its last lane
// counts: the west carry of LaneRemovals, whose early exits and tests the
// loop follows) and receives the strip's own.
// A row that leaves early hands no one-run bits to the next row: where its
// centre has no object the next row's north neighbours are background, and
// where its windows have no background its pixels have no one-run bits.
template <class Lanes, bool kLeftEdge, bool kRightEdge>
inline std::int32_t StripDown(const WorkingImage& image, std::int64_t x0, std::int32_t y0,
                              std::int32_t rows, std::uint8_t* dest, std::int32_t dest_stride,
                              typename Lanes::V* west_own) {
    using V = typename Lanes::V;
    // Rows without an object in the strip remove nothing and hand on no
    // carry: the walk starts and ends at rows with objects.
    const auto blank = [&image, x0](std::int32_t y) {
        return Lanes::All(Lanes::Load(ImageRow(image, y) + x0 / 8));
    };
    while (rows > 0 && blank(y0)) {
        *west_own++ = V{};
        dest += dest_stride;
        ++y0;
        --rows;
    }
    while (rows > 0 && blank(y0 + rows - 1)) west_own[--rows] = V{};
    if (rows == 0) return 0;
    const std::int32_t last = image.height - 1;
    const std::int32_t width = image.width;
    const std::ptrdiff_t stride = image.stride;
    const std::uint8_t* const data = image.data;
    const auto row_at = [data, stride, last](std::int32_t y) {
        return data + static_cast<std::ptrdiff_t>(y < 0 ? 0 : (y > last ? last : y)) * stride;
    };
    const auto bits = [width, x0](const std::uint8_t* row) {
        return StripRow<Lanes, kLeftEdge, kRightEdge>(row, width, x0);
    };
    RowBits<V> a = bits(row_at(y0 - 1));
    RowBits<V> m = bits(row_at(y0));
    // The one-run bits of the row above; the top row's north window is its
    // own: the window of row 0 with row 0 above it.
    V north = y0 > 0 ? OneRunOfBackground(bits(row_at(y0 - 2)), a, m)
                     : OneRunOfBackground(a, m, bits(row_at(1)));
    // The row below the current one, which stops at the last row.
    const std::uint8_t* below = row_at(y0 + 1);
    const std::uint8_t* const last_row = row_at(last);
    std::int32_t removed = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        const RowBits<V> b = bits(below);
        if (below != last_row) below += stride;
        V own{};
        // Rows with no object in the centre, or no background in the windows
        // (looked for only when the centre has none), are left at once.
        const bool some_object = !Lanes::All(m.c);
        if (some_object &&
            !(Lanes::None(m.c) && Lanes::None(a.c | a.l | a.r | m.l | m.r | b.c | b.l | b.r))) {
            own = OneRunOfBackground(a, m, b);
            const V left = kLeftEdge ? Lanes::Splat(Lanes::FirstBit(own)) : west_own[r];
            const V west = (own >> 1) | (Lanes::Before(own, left) << 63);
            V removable = OneRunOfTwoToSixOfBackground(a, m, b, own);
            if (!Lanes::None(removable)) {
                removable &= ~(west & ~(a.c | m.l | b.c));
                // The north window's bits are at hand: no test for whether they matter.
                removable &= ~(removable & ~(a.c | m.l | m.r) & north);
                if (!Lanes::None(removable))
                    removed += Lanes::OrInto(dest + static_cast<std::ptrdiff_t>(r) * dest_stride,
                                             removable);
            }
        }
        west_own[r] = own;
        north = own;
        a = m;
        m = b;
    }
    return removed;
}

// The strips of a lane type while a whole strip fits into the rectangle.
// Advances `c` (the column offset in the rectangle) past the strips it did.
template <class Lanes>
inline void StripsOf(const WorkingImage& image, std::int64_t sx, std::int64_t w, std::int32_t y0,
                     std::int32_t rows, std::uint8_t* dest, std::int32_t dest_stride,
                     Word* west_carry, std::int64_t& c, std::int32_t& removed) {
    using V = typename Lanes::V;
    constexpr std::int64_t kPixels = 64 * Lanes::kWords;
    if (w - c < kPixels) return;
    // The west carries as the one-run bits of the strips on their left.
    V west_own[kStripRows];
    for (std::int32_t r = 0; r < rows; ++r) west_own[r] = Lanes::Splat(west_carry[r]);
    for (; w - c >= kPixels; c += kPixels) {
        const std::int64_t x0 = sx + c;
        std::uint8_t* d = dest + c / 8;
        const bool left = x0 == 0;
        const bool right = x0 + kPixels == image.width;
        if (left && right) {
            removed += StripDown<Lanes, true, true>(image, x0, y0, rows, d, dest_stride, west_own);
        } else if (left) {
            removed += StripDown<Lanes, true, false>(image, x0, y0, rows, d, dest_stride, west_own);
        } else if (right) {
            removed += StripDown<Lanes, false, true>(image, x0, y0, rows, d, dest_stride, west_own);
        } else {
            removed +=
                StripDown<Lanes, false, false>(image, x0, y0, rows, d, dest_stride, west_own);
        }
    }
    for (std::int32_t r = 0; r < rows; ++r) west_carry[r] = Lanes::LastBit(west_own[r]);
}

// A row kernel: strips of the widest lane types first, then single words,
// row by row, for what is left of the rows.
template <class... Lanes>
inline std::int32_t WordRowKernelWith(const WorkingImage& image, std::int32_t sx, std::int32_t y,
                                      std::int32_t w, std::int32_t rows, std::uint8_t* dest,
                                      std::int32_t dest_stride) {
    if (w <= 0) return 0;
    std::int32_t removed = 0;
    Word west_carry[kStripRows];
    for (std::int32_t r0 = 0; r0 < rows; r0 += kStripRows) {
        const std::int32_t n = rows - r0 < kStripRows ? rows - r0 : kStripRows;
        const std::int32_t y0 = y + r0;
        std::uint8_t* d = dest + static_cast<std::ptrdiff_t>(r0) * dest_stride;
        for (std::int32_t r = 0; r < n; ++r)
            west_carry[r] = WestCarryIn(RowsAround(image, y0 + r), image.width, sx);
        std::int64_t c = 0;
        (StripsOf<Lanes>(image, sx, w, y0, n, d, dest_stride, west_carry, c, removed), ...);
        if (c >= w) continue;
        for (std::int32_t r = 0; r < n; ++r) {
            const WindowRows around = RowsAround(image, y0 + r);
            std::uint8_t* row_dest = d + static_cast<std::ptrdiff_t>(r) * dest_stride;
            for (std::int64_t k = c; k < w; k += 64) {
                const Word rem = WordRemovals(around, image.width, sx + k, west_carry[r]);
                removed += OrWordInto(row_dest + k / 8, rem, w - k);
            }
        }
    }
    return removed;
}

}  // namespace
}  // namespace FilterSpace
