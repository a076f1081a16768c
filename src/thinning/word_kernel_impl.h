#pragma once
// The filter's own rule on whole words of pixels: its step for the strip
// walker (strip_walker.h), shared by the word kernels of every instruction
// set; internal linkage like word_lanes.h, whose bit layout and lane types
// it uses. Pixels beyond the image's edge repeat the edge.

#include <cstdint>

#include "thinning/strip_walker.h"
#include "thinning/word_lanes.h"

namespace FilterSpace {
namespace {

// Whether each pixel's object neighbours form exactly one run around it: one
// 0-to-1 step on the ring N, NW, W, SW, S, SE, E, NE.
template <class V>
THINNING_INLINE V OneRun(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b) {
    const V n = a.c, nw = a.l, w = m.l, sw = b.l, s = b.c, se = b.r, e = m.r, ne = a.r;
    // Two consecutive steps exclude each other (the first needs an object at
    // the middle position, the second a background pixel), so the OR of a
    // pair of steps is the pair's sum, 0 or 1.
    const V u0 = (nw & ~n) | (w & ~nw);
    const V u1 = (sw & ~w) | (s & ~sw);
    const V u2 = (se & ~s) | (e & ~se);
    const V u3 = (ne & ~e) | (n & ~ne);
    return ExactlyOne(u0, u1, u2, u3);
}

// Tests 1 and 2 of the removal rule for every pixel of the lanes: an object
// pixel whose neighbours form one run, given as `own_run`, of 2 to 6 objects.
template <class V>
THINNING_INLINE V OneRunOfTwoToSix(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b,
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

// The one-run bit of pixel sx - 1 (sx > 0) in row y, the west window of the
// rectangle's first pixel; its neighbours beyond the image repeat the edge.
// Read pixel by pixel: it is needed once for each row of a run.
inline Word WestCarryIn(const WorkingImage& image, std::int32_t y, std::int64_t sx) {
    const std::int64_t x = sx - 1;
    const std::int64_t west = x > 0 ? x - 1 : 0;
    const std::int64_t east = x + 1 < image.width ? x + 1 : image.width - 1;
    const auto window_row = [&](std::int32_t row_y) {
        const std::uint8_t* row =
            ImageRow(image, row_y < 0 ? 0 : (row_y >= image.height ? image.height - 1 : row_y));
        return RowBits<Word>{ObjectPixel(row, x), ObjectPixel(row, west), ObjectPixel(row, east)};
    };
    return OneRun(window_row(y - 1), window_row(y), window_row(y + 1)) & 1U;
}

// --- The rule on background bits, for the strip walker ----------------------
//
// The walker hands the filter's step the image's own bits (1 = background),
// so that no load needs a complement; the rule's expressions below are those
// above with every pixel complemented.

// OneRun on background bits: an object's 0-to-1 step is a background 1-to-0.
template <class V>
THINNING_INLINE V OneRunOfBackground(const RowBits<V>& a, const RowBits<V>& m,
                                     const RowBits<V>& b) {
    const V n = a.c, nw = a.l, w = m.l, sw = b.l, s = b.c, se = b.r, e = m.r, ne = a.r;
    const V u0 = (n & ~nw) | (nw & ~w);
    const V u1 = (w & ~sw) | (sw & ~s);
    const V u2 = (s & ~se) | (se & ~e);
    const V u3 = (e & ~ne) | (ne & ~n);
    return (u0 ^ u1 ^ u2 ^ u3) & ~((u0 & u1) | (u2 & u3));
}

// OneRunOfTwoToSix on background bits.
template <class V>
THINNING_INLINE V OneRunOfTwoToSixOfBackground(const RowBits<V>& a, const RowBits<V>& m,
                                               const RowBits<V>& b, V own_run) {
    const V n = a.c, nw = a.l, w = m.l, sw = b.l, s = b.c, se = b.r, e = m.r, ne = a.r;
    const V two_background = (n | w | s | e) & (nw | sw | se | ne);
    const V no_two_objects = (n & w & s & e) | (nw & sw & se & ne);
    return own_run & two_background & ~(m.c | no_two_objects);
}

// The filter's own rule. The state handed on along a row and down to the
// next is the one-run bits of a row: the west windows of the next strip's
// first pixels and the north windows of the next row.
struct FilterStep {
    static constexpr Border kBorder = Border::RepeatEdge;
    static constexpr bool kObjectBits = false;

    static Word WestCarryIn(const WorkingImage& image, std::int32_t y, std::int64_t sx) {
        return FilterSpace::WestCarryIn(image, y, sx);
    }

    // The top row's north window is its own: the window of row 0 with row 0
    // above it.
    template <class Lanes, class Bits>
    THINNING_INLINE static typename Lanes::V NorthBefore(const Bits& bits, std::int32_t y0,
                                                         const RowBits<typename Lanes::V>& a,
                                                         const RowBits<typename Lanes::V>& m,
                                                         const WorkingImage& /*image*/,
                                                         std::int64_t /*x0*/) {
        return y0 > 0 ? OneRunOfBackground(bits(y0 - 2), a, m)
                      : OneRunOfBackground(a, m, bits(y0 + 1));
    }

    // A row with no object in the centre, or no background in the windows
    // (looked for only when the centre has none), hands on no one-run bits:
    // where its centre has no object the next row's north neighbours are
    // background, and where its windows have no background its pixels have no
    // one-run bits. The strip to the right needs none either: the pixel after
    // the row's last has a background west neighbour or sits in a window
    // without background.
    template <class Lanes, bool kLeftEdge>
    THINNING_INLINE static typename Lanes::V Row(const RowBits<typename Lanes::V>& a,
                                                 const RowBits<typename Lanes::V>& m,
                                                 const RowBits<typename Lanes::V>& b,
                                                 typename Lanes::V north,
                                                 typename Lanes::V west_own, typename Lanes::V& own,
                                                 const StripSpot& /*spot*/) {
        using V = typename Lanes::V;
        if (Lanes::All(m.c) ||
            (Lanes::None(m.c) && Lanes::None(a.c | a.l | a.r | m.l | m.r | b.c | b.l | b.r)))
            return V{};
        own = OneRunOfBackground(a, m, b);
        // In the image's first column the west window is the pixel's own.
        const V left = kLeftEdge ? Lanes::Splat(Lanes::FirstBit(own)) : west_own;
        const V west = (own >> 1) | (Lanes::Before(own, left) << 63);
        V removable = OneRunOfTwoToSixOfBackground(a, m, b, own);
        if (Lanes::None(removable)) return removable;
        // Tests 4 and 3: N, W and S (or N, W and E) all objects keep the pixel
        // when the west (or north) window has one run. The north window's
        // bits are at hand: no test for whether they matter.
        removable &= ~(west & ~(a.c | m.l | b.c));
        return removable & ~(removable & ~(a.c | m.l | m.r) & north);
    }
};

// The filter's row kernel with the lane types given, widest first.
template <class... Lanes>
inline std::int32_t WordRowKernelWith(const WorkingImage& image, std::int32_t sx, std::int32_t y,
                                      std::int32_t w, std::int32_t rows, std::uint8_t* dest,
                                      std::int32_t dest_stride) {
    return WalkRows<FilterStep, Lanes...>(FilterStep{}, image, sx, y, w, rows, dest, dest_stride);
}

}  // namespace
}  // namespace FilterSpace
