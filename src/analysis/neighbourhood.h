#pragma once
// Which neighbours of a skeleton pixel it is linked to. Internal to the
// analysis folder.
//
// Skeleton pixels are 8-connected, but a diagonal step that cuts the corner
// of an L (the two pixels share a 4-neighbour that is itself a skeleton
// pixel) is not a link of its own: the path goes round the corner. So a
// staircase of pixels is a plain line, each of its pixels linked to two
// others, although its corner pixels have three 8-neighbours.

#include <array>
#include <bit>
#include <cstdint>

#include "analysis/skeleton.h"

namespace FilterSpace::Analysis::Detail {

// Directions 0..7: E, SE, S, SW, W, NW, N, NE. Even directions are straight
// steps, odd ones diagonal; direction d's two straight neighbours are d - 1
// and d + 1 (modulo 8).
inline constexpr std::array<std::int32_t, 8> kDx = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr std::array<std::int32_t, 8> kDy = {0, 1, 1, 1, 0, -1, -1, -1};

// Bit d set when the neighbour in direction d is a skeleton pixel.
inline std::uint32_t NeighbourBits(const Skeleton& s, std::int32_t x, std::int32_t y) {
    std::uint32_t bits = 0;
    for (int d = 0; d < 8; ++d)
        if (s.Get(x + kDx[d], y + kDy[d])) bits |= 1u << d;
    return bits;
}

struct Neighbourhood {
    std::uint8_t links = 0;  // bit d: linked to the neighbour in direction d
    std::uint8_t link_count = 0;
    bool in_square = false;  // one of four 2 x 2 squares of skeleton pixels
};

constexpr Neighbourhood Classify(std::uint32_t bits) {
    Neighbourhood n;
    n.links = static_cast<std::uint8_t>(bits & 0x55u);
    for (int d = 1; d < 8; d += 2) {
        const bool before = (bits >> (d - 1)) & 1u, diagonal = (bits >> d) & 1u,
                   after = (bits >> ((d + 1) % 8)) & 1u;
        if (diagonal && !before && !after) n.links = static_cast<std::uint8_t>(n.links | (1u << d));
        if (diagonal && before && after) n.in_square = true;
    }
    for (int d = 0; d < 8; ++d)
        n.link_count = static_cast<std::uint8_t>(n.link_count + ((n.links >> d) & 1u));
    return n;
}

inline constexpr std::array<Neighbourhood, 256> kNeighbourhoods = [] {
    std::array<Neighbourhood, 256> table{};
    for (std::uint32_t bits = 0; bits < 256; ++bits) table[bits] = Classify(bits);
    return table;
}();

inline Neighbourhood NeighbourhoodAt(const Skeleton& s, std::int32_t x, std::int32_t y) {
    return kNeighbourhoods[NeighbourBits(s, x, y)];
}

inline int LinkCount(const Neighbourhood& n) {
    return n.link_count;
}

// A junction pixel: linked to three or more pixels, or part of a 2 x 2
// square (whose four pixels are linked in a cycle that encloses no hole, so
// the square is read as one node rather than as a ring).
inline bool IsJunctionPixel(const Neighbourhood& n) {
    return n.in_square || LinkCount(n) >= 3;
}

// Calls visit(x, y) for every skeleton pixel, in raster order, skipping
// words of background.
template <typename Visit>
void ForEachPixel(const Skeleton& s, Visit&& visit) {
    const auto words = s.Words();
    const std::int32_t per_row = s.WordsPerRow();
    for (std::int32_t y = 0; y < s.Height(); ++y) {
        const std::size_t row = static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(per_row);
        for (std::int32_t w = 0; w < per_row; ++w) {
            for (std::uint64_t bits = words[row + w]; bits != 0; bits &= bits - 1) {
                const auto column = w * 64 + std::countr_zero(bits);
                visit(static_cast<std::int32_t>(column - 1), y);
            }
        }
    }
}

}  // namespace FilterSpace::Analysis::Detail
