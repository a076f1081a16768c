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

// Two object neighbours that touch each other; for a simple pixel that is
// the same as two or more object neighbours, so it is not a line end.
template <class V>
inline V TwoTouching(const Ring<V>& r) {
    return (r.n & (r.nw | r.ne | r.w | r.e)) | (r.s & (r.sw | r.se | r.w | r.e)) |
           (r.w & (r.nw | r.sw)) | (r.e & (r.ne | r.se));
}

template <class V>
inline V Candidates(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b) {
    const Ring<V> r = RingOf(a, m, b);
    return m.c & Simple(r) & TwoTouching(r);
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

// The removals of the lanes whose rows `load` reads (by Role). The
// candidates just left and right of the lanes come from `beyond(east)`;
// `small(pixels)` gives those of `pixels` that condition 4 keeps.
template <class Lanes, class Load, class Beyond, class Small>
inline typename Lanes::V TopologyLaneRemovals(Load load, bool east_partner, Beyond beyond,
                                              Small small) {
    using V = typename Lanes::V;
    const RowBits<V> m = load(kCentre);
    if (Lanes::None(m.c)) return m.c;
    const RowBits<V> a = load(kAbove);
    const RowBits<V> b = load(kBelow);
    const Ring<V> r = RingOf(a, m, b);
    const V candidates = m.c & Simple(r) & TwoTouching(r);
    if (Lanes::None(candidates)) return candidates;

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

    // Condition 4, for the few pixels whose neighbours lie above and to the
    // left only, or are N and NE only: read pixel by pixel.
    const V maybe_last = removable & ((~(r.ne | r.e | r.sw | r.s | r.se) & (r.nw | r.n | r.w)) |
                                      (~(r.nw | r.w | r.e | r.sw | r.s | r.se) & r.n & r.ne));
    if (!Lanes::None(maybe_last)) removable &= ~small(maybe_last);

    // The north partner: of two candidates that must not both go, the
    // southern one stays. Its window needs a fourth row, read only now.
    const V with_north = removable & r.n;
    if (Lanes::None(with_north)) return removable;
    const V north = Candidates(load(kNorthTop), a, m);
    return removable & ~(with_north & north & ~SimpleWithoutNorth(r));
}

template <class Lanes>
inline typename Lanes::V TopologyLanesAt(const WorkingImage& image, const FramedRows& rows,
                                         std::int32_t y, std::int64_t x0, bool east_partner) {
    return TopologyLaneRemovals<Lanes>(
        [&](Role role) { return FramedInteriorRow<Lanes>(rows.row[role], image.width, x0); },
        east_partner,
        [&](bool east) { return CandidateAt(image, east ? x0 + 64 * Lanes::kWords : x0 - 1, y); },
        [&](typename Lanes::V pixels) {
            return KeptPerWord<Lanes>(pixels, SmallComponentKeeper{image, y, x0});
        });
}

inline Word TopologyWordAt(const WorkingImage& image, const FramedRows& rows, std::int32_t y,
                           std::int64_t x0, bool east_partner) {
    if (x0 + 64 <= image.width) return TopologyLanesAt<WordLanes>(image, rows, y, x0, east_partner);
    return TopologyLaneRemovals<WordLanes>(
        [&](Role role) { return FramedEdgeRow(rows.row[role], image.width, x0); }, east_partner,
        [&](bool east) { return CandidateAt(image, east ? x0 + 64 : x0 - 1, y); },
        [&](Word pixels) {
            return SmallComponentKeeper{image, y, x0}(pixels, 0);
        });
}

// Vector steps while a whole one fits into the rectangle; advances `c`.
// Each row's words are loaded once: a step takes its neighbours' edge words
// from the vectors of the steps before and after it, and only the first and
// the last step read single pixels beyond.
template <class Lanes>
inline void TopologyVectorSteps(const WorkingImage& image, const FramedRows& rows, std::int32_t y,
                                std::int64_t sx, std::int64_t w, bool east_partner,
                                std::uint8_t* dest, std::int64_t& c, std::int32_t& removed) {
    using V = typename Lanes::V;
    constexpr std::int64_t kPixels = 64 * Lanes::kWords;
    const std::int64_t steps = (w - c) / kPixels;
    if (steps == 0) return;
    const V none = Lanes::Splat(0);
    const std::int64_t x_first = sx + c;
    V before[4], here[4], after[4];
    for (int r = 0; r < 4; ++r) {
        const std::uint8_t* row = rows.row[r];
        if (row == nullptr) {
            before[r] = here[r] = after[r] = none;
            continue;
        }
        here[r] = ~Lanes::Load(row + x_first / 8);
        // Only the last lane of `before` counts: its low bit is the pixel left of the step.
        before[r] = Lanes::Splat(x_first > 0 ? ~static_cast<Word>(row[x_first / 8 - 1]) & 1U : 0);
    }
    for (std::int64_t k = 0; k < steps; ++k, c += kPixels) {
        const std::int64_t x0 = sx + c, end = x0 + kPixels;
        for (int r = 0; r < 4; ++r) {
            const std::uint8_t* row = rows.row[r];
            if (row == nullptr) continue;
            if (k + 1 < steps) {
                after[r] = ~Lanes::Load(row + end / 8);
            } else {
                // Only lane 0 of `after` counts: its high bit is the pixel right of the step.
                const Word right =
                    end < image.width ? (~static_cast<Word>(row[end / 8]) >> 7) & 1U : 0;
                after[r] = Lanes::Splat(right << 63);
            }
        }
        if (!Lanes::None(here[kCentre])) {
            const auto rem = TopologyLaneRemovals<Lanes>(
                [&](Role role) {
                    const V v = here[role];
                    return RowBits<V>{v, (v >> 1) | (Lanes::Before(v, before[role]) << 63),
                                      (v << 1) | (Lanes::After(v, after[role]) >> 63)};
                },
                east_partner, [&](bool east) { return CandidateAt(image, east ? end : x0 - 1, y); },
                [&](V pixels) {
                    return KeptPerWord<Lanes>(pixels, SmallComponentKeeper{image, y, x0});
                });
            if (!Lanes::None(rem)) removed += Lanes::OrInto(dest + c / 8, rem);
        }
        for (int r = 0; r < 4; ++r) {
            before[r] = here[r];
            here[r] = after[r];
        }
    }
}

template <class... VectorLanes>
inline std::int32_t TopologyRowKernelWith(const filtersettings& f, const WorkingImage& image,
                                          std::int32_t sx, std::int32_t y, std::int32_t w,
                                          std::uint8_t* dest) {
    if (w <= 0) return 0;
    const bool east_partner = (f.SubIteration & 1) != 0;
    const FramedRows rows = FramedRowsAround(image, y);
    std::int32_t removed = 0;
    std::int64_t c = 0;
    (TopologyVectorSteps<VectorLanes>(image, rows, y, sx, w, east_partner, dest, c, removed), ...);
    for (; c < w; c += 64) {
        const Word rem = TopologyWordAt(image, rows, y, sx + c, east_partner);
        removed += OrWordInto(dest + c / 8, rem, w - c);
    }
    return removed;
}

}  // namespace
}  // namespace FilterSpace
