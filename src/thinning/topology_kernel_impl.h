#pragma once
// The topology-preserving rule (topology_kernel.h) evaluated for whole words
// of pixels with bitwise operations, shared by the word kernels; internal
// linkage like word_kernel_impl.h, whose bit layout and lane types it uses.
// Unlike the filter's own rule, rows and columns beyond the image are
// background, so loads outside the image give no object bits.

#include <cstdint>

#include "thinning/topology_kernel.h"
#include "thinning/word_kernel_impl.h"

namespace FilterSpace {
namespace {

// The eight neighbours of every pixel of the lanes, from the window rows.
template <class V>
struct Ring {
    V n, nw, w, sw, s, se, e, ne;
};

template <class V>
inline Ring<V> RingOf(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b) {
    return {a.c, a.l, m.l, b.l, b.c, b.r, m.r, a.r};
}

template <class V>
inline V ExactlyOne(V t0, V t1, V t2, V t3) {
    return (t0 ^ t1 ^ t2 ^ t3) & ~((t0 & t1) | (t2 & t3));
}

// Yokoi's 8-connectivity number is 1: of the four side neighbours, exactly
// one is background with an object among the next corner and side on the
// ring N, NW, W, SW, S, SE, E, NE.
template <class V>
inline V Simple(const Ring<V>& r) {
    return ExactlyOne(~r.n & (r.nw | r.w), ~r.w & (r.sw | r.s), ~r.s & (r.se | r.e),
                      ~r.e & (r.ne | r.n));
}

// The same with the north, west or east neighbour taken away.
template <class V>
inline V SimpleWithoutNorth(const Ring<V>& r) {
    return ExactlyOne(r.nw | r.w, ~r.w & (r.sw | r.s), ~r.s & (r.se | r.e), ~r.e & r.ne);
}
template <class V>
inline V SimpleWithoutWest(const Ring<V>& r) {
    return ExactlyOne(~r.n & r.nw, r.sw | r.s, ~r.s & (r.se | r.e), ~r.e & (r.ne | r.n));
}
template <class V>
inline V SimpleWithoutEast(const Ring<V>& r) {
    return ExactlyOne(~r.n & (r.nw | r.w), ~r.w & (r.sw | r.s), ~r.s & r.se, r.ne | r.n);
}

template <class V>
inline V TwoOrMore(V t0, V t1, V t2, V t3) {
    return ((t0 | t1) & (t2 | t3)) | (t0 & t1) | (t2 & t3);
}

// Not a line end, for a simple pixel: two or more side neighbours, or two or
// more corner neighbours. A simple pixel's object neighbours are one
// 8-component, so with at most one side and one corner they are a line end's
// (one neighbour, or a side and the corner beside it); with more, or two
// sides, they are not.
template <class V>
inline V NotLineEnd(const Ring<V>& r) {
    return TwoOrMore(r.n, r.s, r.w, r.e) | TwoOrMore(r.nw, r.se, r.ne, r.sw);
}

template <class V>
inline V Candidates(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b) {
    const Ring<V> r = RingOf(a, m, b);
    return m.c & Simple(r) & NotLineEnd(r);
}

// --- Rows read with outside = background ---------------------------------------

// The rows of the windows around image row y: y - 2 (for the north
// neighbour's window), y - 1, y, y + 1; null beyond the image.
struct FramedRows {
    const std::uint8_t* row[4];
};

inline FramedRows FramedRowsAround(const WorkingImage& image, std::int32_t y) {
    FramedRows rows{};
    for (int k = 0; k < 4; ++k) {
        const std::int32_t r = y - 2 + k;
        rows.row[k] = r >= 0 && r < image.height ? ImageRow(image, r) : nullptr;
    }
    return rows;
}

// Row bits of the lanes at x0 (x0 + 64 * lanes <= width), the pixels beyond
// the image's left and right edges being background.
template <class Lanes>
inline RowBits<typename Lanes::V> FramedInteriorRow(const std::uint8_t* row, std::int32_t width,
                                                    std::int64_t x0) {
    using V = typename Lanes::V;
    if (row == nullptr) {
        const V none = Lanes::Splat(0);
        return {none, none, none};
    }
    const std::int64_t end = x0 + 64 * Lanes::kWords;
    const V c = ~Lanes::Load(row + x0 / 8);
    const Word left = x0 > 0 ? ~static_cast<Word>(row[x0 / 8 - 1]) & 1U : 0;
    const Word right = end < width ? (~static_cast<Word>(row[end / 8]) >> 7) & 1U : 0;
    return {c, (c >> 1) | (Lanes::Before(c, Lanes::Splat(left)) << 63),
            (c << 1) | (Lanes::After(c, Lanes::Splat(right << 63)) >> 63)};
}

// The same for one word that reaches over the image's right edge (x0 < width).
inline RowBits<Word> FramedEdgeRow(const std::uint8_t* row, std::int32_t width, std::int64_t x0) {
    if (row == nullptr) return {0, 0, 0};
    const std::int64_t row_bytes = (static_cast<std::int64_t>(width) + 7) / 8;
    Word raw = 0;
    for (std::int64_t i = 0; i < 8; ++i) {
        const std::int64_t b = x0 / 8 + i;
        raw = (raw << 8) | (b < row_bytes ? row[b] : 0xFFU);
    }
    Word c = ~raw;
    const std::int64_t beyond = x0 + 64 - width;
    if (beyond > 0) c &= ~((Word{1} << beyond) - 1);  // bits beyond the width hold anything
    const Word left = x0 > 0 ? ObjectPixel(row, x0 - 1) : 0;
    return {c, (c >> 1) | (left << 63), c << 1};
}

// Whether the pixel at (x, y) is a candidate, for the partners just beyond
// the lanes; read pixel by pixel, since it is needed only now and then.
inline Word CandidateAt(const WorkingImage& image, std::int64_t x, std::int32_t y) {
    if (x < 0 || x >= image.width) return 0;
    const auto column = static_cast<std::int32_t>(x);
    if (ObjectPixel(ImageRow(image, y), column) == 0) return 0;
    return IsCandidateCode(BackgroundFramedCode(image, column, y)) ? 1U : 0U;
}

// Those of the pixels set in `pixels` (word `lane` of the lanes at x0) that
// condition 4 keeps.
struct SmallComponentKeeper {
    const WorkingImage& image;
    std::int32_t y;
    std::int64_t x0;
    Word operator()(Word pixels, int lane) const {
        Word keep = 0;
        for (Word rest = pixels; rest != 0; rest &= rest - 1) {
            const int bit = __builtin_ctzll(rest);
            const auto x = static_cast<std::int32_t>(x0 + 64 * lane + 63 - bit);
            if (KeepsSmallComponent(image, x, y)) keep |= Word{1} << bit;
        }
        return keep;
    }
};

template <class Lanes, class Keeper>
inline typename Lanes::V KeptPerWord(typename Lanes::V pixels, const Keeper& keeper) {
    if constexpr (Lanes::kWords == 1) {
        return keeper(pixels, 0);
    } else {
        typename Lanes::V kept = Lanes::Splat(0);
        for (int i = 0; i < Lanes::kWords; ++i)
            if (pixels[i] != 0) kept[i] = keeper(pixels[i], i);
        return kept;
    }
}

// The candidates of the lanes that the horizontal partner and condition 4
// leave removable. The candidates just left and right of the lanes come from
// `beyond(east)`; `small(pixels)` gives those of `pixels` that condition 4
// keeps.
template <class Lanes, class Beyond, class Small>
inline typename Lanes::V PartnersAndSmallKept(typename Lanes::V candidates,
                                              const Ring<typename Lanes::V>& r, bool east_partner,
                                              Beyond beyond, Small small) {
    using V = typename Lanes::V;
    // The horizontal partner: of two candidates that must not both go, the
    // eastern one stays in step 0 and the western one in step 1.
    V removable = candidates;
    if (!east_partner) {
        const V with_west = candidates & r.w;
        if (!Lanes::None(with_west)) {
            const Word carry = Lanes::FirstBit(with_west) != 0 ? beyond(false) : 0;
            const V west =
                (candidates >> 1) | (Lanes::Before(candidates, Lanes::Splat(carry)) << 63);
            removable &= ~(west & ~SimpleWithoutWest(r));
        }
    } else {
        const V with_east = candidates & r.e;
        if (!Lanes::None(with_east)) {
            const Word carry = Lanes::LastBit(with_east) != 0 ? beyond(true) : 0;
            const V east =
                (candidates << 1) | (Lanes::After(candidates, Lanes::Splat(carry << 63)) >> 63);
            removable &= ~(east & ~SimpleWithoutEast(r));
        }
    }

    // Condition 4, for the few pixels whose neighbours are NW, N and W only:
    // read pixel by pixel.
    const V maybe_last = removable & r.nw & r.n & r.w & ~(r.ne | r.e | r.sw | r.s | r.se);
    if (!Lanes::None(maybe_last)) removable &= ~small(maybe_last);
    return removable;
}

// The north partner: of two candidates that must not both go, the southern
// one stays. `north` gives the candidates of the row above, asked for only
// when some removable pixel has an object north neighbour.
template <class Lanes, class North>
inline typename Lanes::V NorthKept(typename Lanes::V removable, const Ring<typename Lanes::V>& r,
                                   North north) {
    const typename Lanes::V with_north = removable & r.n;
    if (Lanes::None(with_north)) return removable;
    return removable & ~(with_north & north() & ~SimpleWithoutNorth(r));
}

// The removals of the word whose rows `load` reads (by Role), for the words
// left over at the rectangle's right end.
template <class Load, class Beyond, class Small>
inline Word TopologyWordRemovals(Load load, bool east_partner, Beyond beyond, Small small) {
    const RowBits<Word> m = load(kCentre);
    if (m.c == 0) return 0;
    const RowBits<Word> a = load(kAbove);
    const RowBits<Word> b = load(kBelow);
    const Ring<Word> r = RingOf(a, m, b);
    const Word candidates = m.c & Simple(r) & NotLineEnd(r);
    if (candidates == 0) return 0;
    const Word removable =
        PartnersAndSmallKept<WordLanes>(candidates, r, east_partner, beyond, small);
    return NorthKept<WordLanes>(removable, r, [&] { return Candidates(load(kNorthTop), a, m); });
}

inline Word TopologyWordAt(const WorkingImage& image, const FramedRows& rows, std::int32_t y,
                           std::int64_t x0, bool east_partner) {
    const auto beyond = [&](bool east) { return CandidateAt(image, east ? x0 + 64 : x0 - 1, y); };
    const auto small = [&](Word pixels) { return SmallComponentKeeper{image, y, x0}(pixels, 0); };
    if (x0 + 64 <= image.width) {
        return TopologyWordRemovals(
            [&](Role role) {
                return FramedInteriorRow<WordLanes>(rows.row[role], image.width, x0);
            },
            east_partner, beyond, small);
    }
    return TopologyWordRemovals(
        [&](Role role) { return FramedEdgeRow(rows.row[role], image.width, x0); }, east_partner,
        beyond, small);
}

// --- Column strips walked down the rows ----------------------------------------
//
// As for the filter's own rule (word_kernel_impl.h), a lane type decides a
// strip of 64 * kWords columns for a run of rows, row after row: each row's
// bits are formed once and serve as the below, centre and above rows of three
// windows in turn, and the candidates of a row are those that the next row's
// north partner test asks for.

// The object bits of one window row for the strip at x0, which lies inside
// the image. Inside the row a load one byte before (after) the strip holds
// each word's left (right) neighbour in bit 56 (bit 7); beyond the image's
// first (last) column the neighbour is background.
template <class Lanes, bool kLeftEdge, bool kRightEdge>
inline RowBits<typename Lanes::V> TopologyStripRow(const std::uint8_t* row, std::int64_t x0) {
    using V = typename Lanes::V;
    const std::uint8_t* p = row + x0 / 8;
    const V c = ~Lanes::Load(p);
    V l;
    V r;
    if constexpr (kLeftEdge) {
        l = (c >> 1) | (Lanes::Before(c, Lanes::Splat(0)) << 63);
    } else {
        l = (c >> 1) | (~Lanes::Load(p - 1) << 7);
    }
    if constexpr (kRightEdge) {
        r = (c << 1) | (Lanes::After(c, Lanes::Splat(0)) >> 63);
    } else {
        r = (c << 1) | (~Lanes::Load(p + 1) >> 7);
    }
    return {c, l, r};
}

// The removals of the strip at x0 in rows y0 .. y0 + rows - 1, row r's at
// dest + r * dest_stride.
template <class Lanes, bool kLeftEdge, bool kRightEdge>
inline std::int32_t TopologyStripDown(const WorkingImage& image, std::int64_t x0, std::int32_t y0,
                                      std::int32_t rows, std::uint8_t* dest,
                                      std::int32_t dest_stride, bool east_partner) {
    using V = typename Lanes::V;
    // Rows without an object in the strip have no candidates: the walk
    // starts and ends at rows with objects.
    const auto blank = [&image, x0](std::int32_t y) {
        return Lanes::All(Lanes::Load(ImageRow(image, y) + x0 / 8));
    };
    while (rows > 0 && blank(y0)) {
        dest += dest_stride;
        ++y0;
        --rows;
    }
    while (rows > 0 && blank(y0 + rows - 1)) --rows;
    if (rows == 0) return 0;
    const V none = Lanes::Splat(0);
    const auto bits = [&image, x0, none](std::int32_t y) {
        if (y < 0 || y >= image.height) return RowBits<V>{none, none, none};
        return TopologyStripRow<Lanes, kLeftEdge, kRightEdge>(ImageRow(image, y), x0);
    };
    constexpr std::int64_t kPixels = 64 * Lanes::kWords;
    RowBits<V> a = bits(y0 - 1);
    RowBits<V> m = bits(y0);
    // The candidates of the row above.
    V north = Lanes::None(a.c) ? none : Candidates(bits(y0 - 2), a, m);
    std::int32_t removed = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int32_t y = y0 + r;
        const RowBits<V> b = bits(y + 1);
        V candidates = none;
        if (!Lanes::None(m.c)) {
            const Ring<V> ring = RingOf(a, m, b);
            candidates = m.c & Simple(ring) & NotLineEnd(ring);
            if (!Lanes::None(candidates)) {
                V removable = PartnersAndSmallKept<Lanes>(
                    candidates, ring, east_partner,
                    [&](bool east) { return CandidateAt(image, east ? x0 + kPixels : x0 - 1, y); },
                    [&](V pixels) {
                        return KeptPerWord<Lanes>(pixels, SmallComponentKeeper{image, y, x0});
                    });
                removable = NorthKept<Lanes>(removable, ring, [north] { return north; });
                if (!Lanes::None(removable))
                    removed += Lanes::OrInto(dest + static_cast<std::ptrdiff_t>(r) * dest_stride,
                                             removable);
            }
        }
        north = candidates;
        a = m;
        m = b;
    }
    return removed;
}

// The strips of a lane type while a whole strip fits into the rectangle.
// Advances `c` (the column offset in the rectangle) past the strips it did.
template <class Lanes>
inline void TopologyStripsOf(const WorkingImage& image, std::int64_t sx, std::int64_t w,
                             std::int32_t y0, std::int32_t rows, std::uint8_t* dest,
                             std::int32_t dest_stride, bool east_partner, std::int64_t& c,
                             std::int32_t& removed) {
    constexpr std::int64_t kPixels = 64 * Lanes::kWords;
    for (; w - c >= kPixels; c += kPixels) {
        const std::int64_t x0 = sx + c;
        std::uint8_t* d = dest + c / 8;
        const bool left = x0 == 0;
        const bool right = x0 + kPixels == image.width;
        if (left && right) {
            removed += TopologyStripDown<Lanes, true, true>(image, x0, y0, rows, d, dest_stride,
                                                            east_partner);
        } else if (left) {
            removed += TopologyStripDown<Lanes, true, false>(image, x0, y0, rows, d, dest_stride,
                                                             east_partner);
        } else if (right) {
            removed += TopologyStripDown<Lanes, false, true>(image, x0, y0, rows, d, dest_stride,
                                                             east_partner);
        } else {
            removed += TopologyStripDown<Lanes, false, false>(image, x0, y0, rows, d, dest_stride,
                                                              east_partner);
        }
    }
}

// A row kernel: strips of the widest lane types first, then, row by row, the
// word that is left at the rectangle's right end.
template <class... Lanes>
inline std::int32_t TopologyRowKernelWith(const filtersettings& f, const WorkingImage& image,
                                          std::int32_t sx, std::int32_t y, std::int32_t w,
                                          std::int32_t rows, std::uint8_t* dest,
                                          std::int32_t dest_stride) {
    if (w <= 0 || rows <= 0) return 0;
    const bool east_partner = (f.SubIteration & 1) != 0;
    std::int32_t removed = 0;
    std::int64_t c = 0;
    (TopologyStripsOf<Lanes>(image, sx, w, y, rows, dest, dest_stride, east_partner, c, removed),
     ...);
    if (c >= w) return removed;
    for (std::int32_t r = 0; r < rows; ++r) {
        const FramedRows around = FramedRowsAround(image, y + r);
        std::uint8_t* row_dest = dest + static_cast<std::ptrdiff_t>(r) * dest_stride;
        for (std::int64_t k = c; k < w; k += 64) {
            const Word rem = TopologyWordAt(image, around, y + r, sx + k, east_partner);
            removed += OrWordInto(row_dest + k / 8, rem, w - k);
        }
    }
    return removed;
}

}  // namespace
}  // namespace FilterSpace
