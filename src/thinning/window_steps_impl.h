#pragma once
// The steps of the rules that decide from the 3 x 3 window alone
// (neighbourhood_rules.h), on whole words of pixels, for the strip walker
// (strip_walker.h); internal linkage like word_lanes.h. Each must give
// exactly the decision of its step table on every neighbourhood code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "thinning/neighbourhood_rules.h"
#include "thinning/strip_walker.h"
#include "thinning/word_kernel_impl.h"
#include "thinning/word_lanes.h"

namespace FilterSpace {
namespace {

// Runs `decide` on the neighbours of the lanes unless no pixel can go.
template <class Lanes, class Decide>
THINNING_INLINE typename Lanes::V DecideWindow(const RowBits<typename Lanes::V>& a,
                                               const RowBits<typename Lanes::V>& m,
                                               const RowBits<typename Lanes::V>& b, Decide decide) {
    using V = typename Lanes::V;
    if (Lanes::None(m.c)) return V{};
    if (Lanes::All(a.c & a.l & a.r & m.c & m.l & m.r & b.c & b.l & b.r)) return V{};
    return m.c & decide(NeighboursOf(a, m, b));
}

// What the window steps share: no state along or down the rows, and no
// removal where the centre has no object or the window no background (no
// peer removes a pixel with eight object neighbours). A step gives its
// decision as Step::Decide(a, m, b, q) on the window rows and the eight
// neighbours q.
template <class Step, Border kRuleBorder>
struct WindowStep {
    static constexpr Border kBorder = kRuleBorder;
    static constexpr bool kObjectBits = true;

    static Word WestCarryIn(const WorkingImage& /*image*/, std::int32_t /*y*/,
                            std::int64_t /*sx*/) {
        return 0;
    }

    template <class Lanes, class Bits>
    THINNING_INLINE static typename Lanes::V NorthBefore(const Bits& /*bits*/, std::int32_t /*y0*/,
                                                         const RowBits<typename Lanes::V>& /*a*/,
                                                         const RowBits<typename Lanes::V>& /*m*/,
                                                         const WorkingImage& /*image*/,
                                                         std::int64_t /*x0*/) {
        return Lanes::Splat(0);
    }

    template <class Lanes, bool kLeftEdge>
    THINNING_INLINE static typename Lanes::V Row(
        const RowBits<typename Lanes::V>& a, const RowBits<typename Lanes::V>& m,
        const RowBits<typename Lanes::V>& b, typename Lanes::V /*north*/,
        typename Lanes::V /*west*/, typename Lanes::V& /*own*/, const StripSpot& /*spot*/) {
        return DecideWindow<Lanes>(a, m, b, [&](const auto& q) THINNING_LAMBDA_INLINE {
            return Step::Decide(a, m, b, q);
        });
    }
};

// OpenCV's Zhang and Suen step: one run of object neighbours (OneRun), 2 to
// 6 of them, and the step's two triplets not all objects.
template <int kStep>
struct ZhangSuenStep : WindowStep<ZhangSuenStep<kStep>, Border::Fixed> {
    template <class V>
    THINNING_INLINE static V Decide(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b,
                                    const Neighbours8<V>& q) {
        const V one_run = OneRun(a, m, b);
        const V removable = OneRunOfTwoToSix(a, m, b, one_run);
        if constexpr (kStep == 0) {
            return removable & ~(q.n & q.e & q.s) & ~(q.e & q.s & q.w);
        } else {
            return removable & ~(q.n & q.e & q.w) & ~(q.n & q.s & q.w);
        }
    }
};

// 2 <= min(N1, N2) <= 3 for the two sums of four pair terms each.
template <class V>
THINNING_INLINE V MinOfSumsTwoOrThree(V p0, V p1, V p2, V p3, V q0, V q1, V q2, V q3) {
    return TwoOrMore(p0, p1, p2, p3) & TwoOrMore(q0, q1, q2, q3) &
           ~(p0 & p1 & p2 & p3 & q0 & q1 & q2 & q3);
}

// OpenCV's Guo and Hall step (neighbourhood_rules.h, GuoHallRemoves).
template <int kStep>
struct GuoHallStep : WindowStep<GuoHallStep<kStep>, Border::Fixed> {
    template <class V>
    THINNING_INLINE static V Decide(const RowBits<V>& /*a*/, const RowBits<V>& /*m*/,
                                    const RowBits<V>& /*b*/, const Neighbours8<V>& q) {
        const auto c = ExactlyOne(~q.n & (q.ne | q.e), ~q.e & (q.se | q.s), ~q.s & (q.sw | q.w),
                                  ~q.w & (q.nw | q.n));
        const auto n = MinOfSumsTwoOrThree(q.nw | q.n, q.ne | q.e, q.se | q.s, q.sw | q.w,
                                           q.n | q.ne, q.e | q.se, q.s | q.sw, q.w | q.nw);
        if constexpr (kStep == 0) {
            return c & n & ~((q.s | q.sw | ~q.nw) & q.w);
        } else {
            return c & n & ~((q.n | q.ne | ~q.se) & q.e);
        }
    }
};

// scikit-image's thin: Guo and Hall's G1, G2 and G3 (step 0) or G3' (step 1)
// with x1 = E counter-clockwise to x8 = SE (GuoHallConditionsHold).
template <int kStep>
struct GuoHallConditionsStep : WindowStep<GuoHallConditionsStep<kStep>, Border::Background> {
    template <class V>
    THINNING_INLINE static V Decide(const RowBits<V>& /*a*/, const RowBits<V>& /*m*/,
                                    const RowBits<V>& /*b*/, const Neighbours8<V>& q) {
        const auto g1 = ExactlyOne(~q.e & (q.ne | q.n), ~q.n & (q.nw | q.w), ~q.w & (q.sw | q.s),
                                   ~q.s & (q.se | q.e));
        const auto g2 = MinOfSumsTwoOrThree(q.e | q.ne, q.n | q.nw, q.w | q.sw, q.s | q.se,
                                            q.ne | q.n, q.nw | q.w, q.sw | q.s, q.se | q.e);
        if constexpr (kStep == 0) {
            return g1 & g2 & ~((q.ne | q.n | ~q.se) & q.e);
        } else {
            return g1 & g2 & ~((q.sw | q.s | ~q.nw) & q.w);
        }
    }
};

// Whether each pixel's neighbourhood code is one of `codes`: the codes split
// into the pairs (NW, N), (NE, W), (E, SW), (S, SE), each pair's four values
// formed once.
template <class V, std::size_t kCount>
THINNING_INLINE V CodeIsOneOf(const Neighbours8<V>& q, const std::uint8_t (&codes)[kCount]) {
    const auto pairs = [](V hi, V lo) {
        return std::array<V, 4>{~hi & ~lo, ~hi & lo, hi & ~lo, hi & lo};
    };
    const std::array<V, 4> p[4] = {pairs(q.nw, q.n), pairs(q.ne, q.w), pairs(q.e, q.sw),
                                   pairs(q.s, q.se)};
    V any{};
    for (const std::uint8_t code : codes)
        any = any | (p[0][(code >> 6) & 3U] & p[1][(code >> 4) & 3U] & p[2][(code >> 2) & 3U] &
                     p[3][code & 3U]);
    return any;
}

// scikit-image's skeletonize: Zhang and Suen's step with the background
// outside, but for the codes where it decides otherwise.
template <int kStep>
struct SkeletonizeStep : WindowStep<SkeletonizeStep<kStep>, Border::Background> {
    template <class V>
    THINNING_INLINE static V Decide(const RowBits<V>& a, const RowBits<V>& m, const RowBits<V>& b,
                                    const Neighbours8<V>& q) {
        const auto zhang_suen = ZhangSuenStep<kStep>::Decide(a, m, b, q);
        if constexpr (kStep == 0) {
            return zhang_suen ^ CodeIsOneOf(q, neighbourhood::kSkeletonizeStep0Differs);
        } else {
            return zhang_suen ^ CodeIsOneOf(q, neighbourhood::kSkeletonizeStep1Differs);
        }
    }
};

// The neighbours as the code's bits 7 .. 0 (NW, N, NE, W, E, SW, S, SE).
template <class V>
THINNING_INLINE std::array<V, 8> CodeOrder(const Neighbours8<V>& q) {
    return {q.nw, q.n, q.ne, q.w, q.e, q.sw, q.s, q.se};
}

// Where the hit-miss masks of `kMasks` match: the AND of each hit
// neighbour and of each missed neighbour's complement.
template <neighbourhood::HitMissMasks kMasks, class V, std::size_t... kBit>
THINNING_INLINE V HitMissOf(const std::array<V, 8>& q, std::index_sequence<kBit...> /*bits*/) {
    V match = ~V{};
    (
        [&] THINNING_LAMBDA_INLINE {
            constexpr auto bit = static_cast<std::uint8_t>(0x80U >> kBit);
            if constexpr ((kMasks.hit & bit) != 0) match = match & q[kBit];
            if constexpr ((kMasks.miss & bit) != 0) match = match & ~q[kBit];
        }(),
        ...);
    return match;
}

// A step of a hit-miss rule: the union of the matches of the set's
// elements, each turned kStep quarter turns clockwise (neighbourhood_rules.h).
template <const auto& kElements, int kStep>
struct HitMissStep : WindowStep<HitMissStep<kElements, kStep>, Border::Background> {
    template <class V, std::size_t... kElement>
    THINNING_INLINE static V AnyMatch(const std::array<V, 8>& q,
                                      std::index_sequence<kElement...> /*elements*/) {
        return (HitMissOf<neighbourhood::MasksOf(kElements[kElement], kStep)>(
                    q, std::make_index_sequence<8>{}) |
                ...);
    }

    template <class V>
    THINNING_INLINE static V Decide(const RowBits<V>& /*a*/, const RowBits<V>& /*m*/,
                                    const RowBits<V>& /*b*/, const Neighbours8<V>& q) {
        return AnyMatch(CodeOrder(q), std::make_index_sequence<std::size(kElements)>{});
    }
};

template <int kStep>
using LeptonicaThin4Step = HitMissStep<neighbourhood::kLeptonicaThin4, kStep>;
template <int kStep>
using LeptonicaThin8Step = HitMissStep<neighbourhood::kLeptonicaThin8, kStep>;

}  // namespace
}  // namespace FilterSpace
