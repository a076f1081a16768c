#pragma once
// The removal decisions of the rules that look at nothing but a pixel's 3 x 3
// window: for each step, a function of the neighbourhood code (bits NW, N,
// NE, W, E, SW, S, SE from 7 down to 0, a 1 bit for an object neighbour).
// Each is written as its authors define it; the table form of the pass looks
// them up, and the word kernels must agree with them on every code.

#include <array>
#include <cstddef>
#include <cstdint>

namespace FilterSpace::neighbourhood {

// The eight neighbours of one code, 1 for an object.
struct Neighbours {
    int n, ne, e, se, s, sw, w, nw;
};

constexpr Neighbours Of(unsigned code) {
    const auto bit = [code](int k) { return static_cast<int>((code >> k) & 1U); };
    return {bit(6), bit(5), bit(3), bit(0), bit(1), bit(2), bit(4), bit(7)};
}

// Zhang and Suen ("A fast parallel algorithm for thinning digital patterns",
// CACM 27 (1984) 236-239), neighbours p2 = N, p3 = NE, ... p9 = NW clockwise:
// A, the number of 0-to-1 steps in the sequence p2, p3, ..., p9, p2, is 1;
// B, the number of object neighbours, is 2 to 6; and step 0 needs
// p2 p4 p6 = 0 and p4 p6 p8 = 0, step 1 p2 p4 p8 = 0 and p2 p6 p8 = 0.
constexpr bool ZhangSuenRemoves(int step, unsigned code) {
    const Neighbours q = Of(code);
    const int p[9] = {q.n, q.ne, q.e, q.se, q.s, q.sw, q.w, q.nw, q.n};
    int a = 0;
    int b = 0;
    for (int k = 0; k < 8; ++k) {
        a += p[k] == 0 && p[k + 1] == 1 ? 1 : 0;
        b += p[k];
    }
    if (a != 1 || b < 2 || b > 6) return false;
    if (step == 0) return (q.n & q.e & q.s) == 0 && (q.e & q.s & q.w) == 0;
    return (q.n & q.e & q.w) == 0 && (q.n & q.s & q.w) == 0;
}

// Guo and Hall ("Parallel thinning with two-subiteration algorithms", CACM
// 32 (1989) 359-373) with the neighbours named as for Zhang and Suen (p2 = N
// clockwise to p9 = NW): C = (!p2 & (p3 | p4)) + (!p4 & (p5 | p6)) + (!p6 &
// (p7 | p8)) + (!p8 & (p9 | p2)) is 1; N = min(N1, N2) is 2 or 3, where N1 =
// (p9 | p2) + (p3 | p4) + (p5 | p6) + (p7 | p8) and N2 = (p2 | p3) + (p4 | p5)
// + (p6 | p7) + (p8 | p9); and m = 0, where m is (p6 | p7 | !p9) & p8 in
// step 0 and (p2 | p3 | !p5) & p4 in step 1.
constexpr bool GuoHallRemoves(int step, unsigned code) {
    const Neighbours q = Of(code);
    const int c = ((1 - q.n) & (q.ne | q.e)) + ((1 - q.e) & (q.se | q.s)) +
                  ((1 - q.s) & (q.sw | q.w)) + ((1 - q.w) & (q.nw | q.n));
    const int n1 = (q.nw | q.n) + (q.ne | q.e) + (q.se | q.s) + (q.sw | q.w);
    const int n2 = (q.n | q.ne) + (q.e | q.se) + (q.s | q.sw) + (q.w | q.nw);
    const int n = n1 < n2 ? n1 : n2;
    const int m = step == 0 ? ((q.s | q.sw | (1 - q.nw)) & q.w) : ((q.n | q.ne | (1 - q.se)) & q.e);
    return c == 1 && n >= 2 && n <= 3 && m == 0;
}

// Guo and Hall's conditions with their own names: the neighbours x1 = E, x2 =
// NE, x3 = N, ... x8 = SE counter-clockwise (x9 = x1). G1: X_H(p) = 1, the
// number of i in 1..4 with !x(2i-1) & (x(2i) | x(2i+1)); G2: 2 <= min(N1, N2)
// <= 3, N1 = sum over k of x(2k-1) | x(2k), N2 = sum of x(2k) | x(2k+1); G3 in
// step 0: (x2 | x3 | !x8) & x1 = 0, G3' in step 1: (x6 | x7 | !x4) & x5 = 0.
constexpr bool GuoHallConditionsHold(int step, unsigned code) {
    const Neighbours q = Of(code);
    const int x[10] = {0, q.e, q.ne, q.n, q.nw, q.w, q.sw, q.s, q.se, q.e};
    int crossings = 0;
    int n1 = 0;
    int n2 = 0;
    for (int i = 1; i <= 4; ++i) {
        crossings += (1 - x[2 * i - 1]) & (x[2 * i] | x[2 * i + 1]);
        n1 += x[2 * i - 1] | x[2 * i];
        n2 += x[2 * i] | x[2 * i + 1];
    }
    const int n = n1 < n2 ? n1 : n2;
    const int g3 =
        step == 0 ? ((x[2] | x[3] | (1 - x[8])) & x[1]) : ((x[6] | x[7] | (1 - x[4])) & x[5]);
    return crossings == 1 && n >= 2 && n <= 3 && g3 == 0;
}

// The codes on which scikit-image's two-dimensional skeletonize decides
// otherwise than Zhang and Suen's step (found by running it on every image of
// up to 4 x 3 pixels and on random ones; its output matched this rule on every
// image tried). Most are windows of two or three neighbours, where it keeps a
// corner pair such as S and SE, or removes a pixel between two edge
// neighbours such as N and E that Zhang and Suen's transition test keeps.
constexpr std::uint8_t kSkeletonizeStep0Differs[] = {
    0x03, 0x06, 0x09, 0x0A, 0x0B, 0x12, 0x14, 0x16, 0x48, 0x50, 0x54, 0x70, 0x74, 0x90, 0x92, 0xC8};
constexpr std::uint8_t kSkeletonizeStep1Differs[] = {0x03, 0x0A, 0x0E, 0x12, 0x13, 0x28, 0x2E, 0x48,
                                                     0x49, 0x50, 0x60, 0x68, 0x90, 0xC0, 0xD0};

// scikit-image's skeletonize: Zhang and Suen's steps but for the codes above.
constexpr bool SkeletonizeRemoves(int step, unsigned code) {
    bool differs = false;
    if (step == 0) {
        for (const std::uint8_t c : kSkeletonizeStep0Differs) differs = differs || c == code;
    } else {
        for (const std::uint8_t c : kSkeletonizeStep1Differs) differs = differs || c == code;
    }
    return ZhangSuenRemoves(step, code) != differs;
}

// A 3 x 3 structuring element of a hit-miss transform, row by row from the
// north: '1' a hit (the pixel must be an object), '2' a miss (it must be
// background), '0' either. The centre is not read: a step only ever removes
// object pixels.
struct HitMissElement {
    const char* rows[3];
};

// What an element, turned `quarter_turns` quarter turns clockwise, asks of
// the eight neighbours: the code bits that must be objects (hit) and those
// that must be background (miss).
struct HitMissMasks {
    std::uint8_t hit;
    std::uint8_t miss;
};

constexpr HitMissMasks MasksOf(const HitMissElement& element, int quarter_turns) {
    // Code bit 7 .. 0: NW, N, NE, W, E, SW, S, SE as (row, column).
    constexpr int kRowOf[8] = {0, 0, 0, 1, 1, 2, 2, 2};
    constexpr int kColumnOf[8] = {0, 1, 2, 0, 2, 0, 1, 2};
    HitMissMasks masks{0, 0};
    for (int k = 0; k < 8; ++k) {
        // The turned element's cell (r, c) is the element's cell that a
        // clockwise turn brings there: (2 - c, r) for one turn.
        int r = kRowOf[k];
        int c = kColumnOf[k];
        for (int t = 0; t < quarter_turns % 4; ++t) {
            const int from_r = 2 - c;
            c = r;
            r = from_r;
        }
        const char cell = element.rows[r][c];
        const auto bit = static_cast<std::uint8_t>(0x80U >> k);
        if (cell == '1') masks.hit = static_cast<std::uint8_t>(masks.hit | bit);
        if (cell == '2') masks.miss = static_cast<std::uint8_t>(masks.miss | bit);
    }
    return masks;
}

// Whether the element turned `quarter_turns` times matches the window of
// `code` around an object pixel.
constexpr bool HitMissMatches(const HitMissElement& element, int quarter_turns, unsigned code) {
    const HitMissMasks masks = MasksOf(element, quarter_turns);
    return (code & masks.hit) == masks.hit && (code & masks.miss) == 0;
}

// Leptonica's connectivity-preserving thinning (pixThinConnected): a pass is
// four steps; step r removes every object pixel that any element of the set
// matches, each element turned r quarter turns clockwise. The sets are
// Leptonica's thinning sets 1 (for 4-connected shapes) and 5 (8-connected).
constexpr HitMissElement kLeptonicaThin4[] = {
    {{"001", "201", "001"}}, {{"001", "201", "020"}}, {{"020", "201", "001"}}};
constexpr HitMissElement kLeptonicaThin8[] = {{{"010", "201", "200"}},
                                              {{"200", "201", "010"}},
                                              {{"201", "201", "200"}},
                                              {{"200", "201", "201"}}};

template <std::size_t kCount>
constexpr bool AnyElementMatches(const HitMissElement (&elements)[kCount], int step,
                                 unsigned code) {
    for (const HitMissElement& element : elements)
        if (HitMissMatches(element, step, code)) return true;
    return false;
}

constexpr bool LeptonicaThin4Removes(int step, unsigned code) {
    return AnyElementMatches(kLeptonicaThin4, step, code);
}
constexpr bool LeptonicaThin8Removes(int step, unsigned code) {
    return AnyElementMatches(kLeptonicaThin8, step, code);
}

// A step's decision for every code.
using StepTable = std::array<bool, 256>;

template <class Removes>
constexpr StepTable TableOf(int step, Removes removes) {
    StepTable table{};
    for (unsigned code = 0; code < 256; ++code) table[code] = removes(step, code);
    return table;
}

}  // namespace FilterSpace::neighbourhood
