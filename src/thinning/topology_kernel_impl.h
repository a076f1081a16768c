#pragma once
// The topology-preserving rule (topology_kernel.h) evaluated for whole words
// of pixels with bitwise operations: its step for the strip walker
// (strip_walker.h), shared by the word kernels; internal linkage like
// word_lanes.h, whose bit layout and lane types it uses. Unlike the filter's
// own rule, rows and columns beyond the image are background.

#include <cstdint>

#include "thinning/strip_walker.h"
#include "thinning/topology_kernel.h"
#include "thinning/word_lanes.h"

namespace FilterSpace {
namespace {

// Yokoi's 8-connectivity number is 1: of the four side neighbours, exactly
// one is background with an object among the next corner and side on the
// ring N, NW, W, SW, S, SE, E, NE.
template <class V>
THINNING_INLINE V Simple(const Neighbours8<V>& r) {
    return ExactlyOne(~r.n & (r.nw | r.w), ~r.w & (r.sw | r.s), ~r.s & (r.se | r.e),
                      ~r.e & (r.ne | r.n));
}

// The same with the north, west or east neighbour taken away.
template <class V>
THINNING_INLINE V SimpleWithoutNorth(const Neighbours8<V>& r) {
    return ExactlyOne(r.nw | r.w, ~r.w & (r.sw | r.s), ~r.s & (r.se | r.e), ~r.e & r.ne);
}
template <class V>
THINNING_INLINE V SimpleWithoutWest(const Neighbours8<V>& r) {
    return ExactlyOne(~r.n & r.nw, r.sw | r.s, ~r.s & (r.se | r.e), ~r.e & (r.ne | r.n));
}
template <class V>
THINNING_INLINE V SimpleWithoutEast(const Neighbours8<V>& r) {
    return ExactlyOne(~r.n & (r.nw | r.w), ~r.w & (r.sw | r.s), ~r.s & r.se, r.ne | r.n);
}

// Not a line end, for a simple pixel: two or more side neighbours, or two or
// more corner neighbours. A simple pixel's object neighbours are one
// 8-component, so with at most one side and one corner they are a line end's
// (one neighbour, or a side and the corner beside it); with more, or two
// sides, they are not.
template <class V>
THINNING_INLINE V NotLineEnd(const Neighbours8<V>& r) {
    return TwoOrMore(r.n, r.s, r.w, r.e) | TwoOrMore(r.nw, r.se, r.ne, r.sw);
}

template <class V>
THINNING_INLINE V Candidates(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b) {
    const Neighbours8<V> r = NeighboursOf(a, m, b);
    return m.c & Simple(r) & NotLineEnd(r);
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
THINNING_INLINE typename Lanes::V PartnersAndSmallKept(typename Lanes::V candidates,
                                                       const Neighbours8<typename Lanes::V>& r,
                                                       bool east_partner, Beyond beyond,
                                                       Small small) {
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
THINNING_INLINE typename Lanes::V NorthKept(typename Lanes::V removable,
                                            const Neighbours8<typename Lanes::V>& r, North north) {
    const typename Lanes::V with_north = removable & r.n;
    if (Lanes::None(with_north)) return removable;
    return removable & ~(with_north & north() & ~SimpleWithoutNorth(r));
}

// One step of the rule. The state handed down to the next row is the row's
// candidates, which the north partner test of the next row asks for; the
// partners just beyond a strip's ends are read pixel by pixel.
struct TopologyStep {
    static constexpr Border kBorder = Border::Background;
    static constexpr bool kObjectBits = true;
    bool east_partner;  // step 1: the eastern partner is checked

    static Word WestCarryIn(const WorkingImage& /*image*/, std::int32_t /*y*/,
                            std::int64_t /*sx*/) {
        return 0;
    }

    template <class Lanes, class Bits>
    THINNING_INLINE static typename Lanes::V NorthBefore(const Bits& bits, std::int32_t y0,
                                                         const RowBits<typename Lanes::V>& a,
                                                         const RowBits<typename Lanes::V>& m,
                                                         const WorkingImage& /*image*/,
                                                         std::int64_t /*x0*/) {
        return Lanes::None(a.c) ? Lanes::Splat(0) : Candidates(bits(y0 - 2), a, m);
    }

    template <class Lanes, bool kLeftEdge>
    THINNING_INLINE typename Lanes::V Row(const RowBits<typename Lanes::V>& a,
                                          const RowBits<typename Lanes::V>& m,
                                          const RowBits<typename Lanes::V>& b,
                                          typename Lanes::V north, typename Lanes::V /*west*/,
                                          typename Lanes::V& own, const StripSpot& spot) const {
        using V = typename Lanes::V;
        constexpr std::int64_t kPixels = 64 * Lanes::kWords;
        if (Lanes::None(m.c)) return V{};
        const Neighbours8<V> ring = NeighboursOf(a, m, b);
        own = m.c & Simple(ring) & NotLineEnd(ring);
        if (Lanes::None(own)) return V{};
        const WorkingImage& image = spot.image;
        const std::int64_t x0 = spot.x0;
        const std::int32_t y = spot.y;
        const V removable = PartnersAndSmallKept<Lanes>(
            own, ring, east_partner,
            [&](bool east) { return CandidateAt(image, east ? x0 + kPixels : x0 - 1, y); },
            [&](V pixels) {
                return KeptPerWord<Lanes>(pixels, SmallComponentKeeper{image, y, x0});
            });
        return NorthKept<Lanes>(removable, ring, [north] { return north; });
    }
};

}  // namespace
}  // namespace FilterSpace
