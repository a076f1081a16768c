// The five neighbourhood tables. Each table is indexed by a neighbourhood
// code: bit 7..0 = NW, N, NE, W, E, SW, S, SE, a 1 bit for an object pixel.

#include <cstddef>
#include <cstdint>

#include "thinning/thinning.h"

namespace FilterSpace {
namespace {

// Ring bit (N=1, NW=2, W=4, SW=8, S=16, SE=32, E=64, NE=128) of each code bit
// 0 (SE) .. 7 (NW).
constexpr std::uint8_t kRingWeightOfCodeBit[8] = {32, 16, 8, 64, 4, 128, 1, 2};

constexpr std::uint8_t kNorthWestSouth = 0x52;
constexpr std::uint8_t kNorthWestEast = 0x58;

constexpr std::uint8_t ToRingOrder(unsigned code) {
    unsigned ring = 0;
    for (unsigned k = 0; code != 0; ++k, code >>= 1)
        if ((code & 1U) != 0) ring |= kRingWeightOfCodeBit[k];
    return static_cast<std::uint8_t>(ring);
}

constexpr std::uint8_t CountSetBits(unsigned value) {
    std::uint8_t n = 0;
    for (; value != 0; value &= value - 1) ++n;
    return n;
}

// Counts the 0-to-1 steps on one walk around the ring; the copy of ring bit 0
// placed at bit 8 closes the walk from NE back to N.
constexpr std::uint8_t CountRingTransitions(unsigned ring) {
    const unsigned closed = ring | ((ring & 1U) << 8);
    std::uint8_t steps = 0;
    for (unsigned k = 0; k < 8; ++k)
        if (((closed >> k) & 1U) == 0 && ((closed >> (k + 1)) & 1U) != 0) ++steps;
    return steps;
}

// The five tables, built once by the compiler; every pass copies them into
// its own record.
struct Tables {
    LookupTable order{};
    LookupTable count{};
    LookupTable transitions{};
    LookupTable triplet_a{};
    LookupTable triplet_b{};
};

constexpr Tables BuildTables() {
    Tables t;
    for (std::size_t i = 0; i < 256; ++i) t.order[i] = ToRingOrder(static_cast<unsigned>(i));
    for (std::size_t i = 0; i < 256; ++i) t.count[i] = CountSetBits(t.order[i]);
    for (std::size_t i = 0; i < 256; ++i) t.transitions[i] = CountRingTransitions(t.order[i]);
    for (std::size_t i = 0; i < 256; ++i) t.triplet_a[i] = t.count[i & kNorthWestSouth] < 3 ? 1 : 0;
    for (std::size_t i = 0; i < 256; ++i) t.triplet_b[i] = t.count[i & kNorthWestEast] < 3 ? 1 : 0;
    return t;
}

constexpr Tables kTables = BuildTables();

}  // namespace

void InitFilter(filtersettings* f) {
    f->NeighbourOrderTable = kTables.order;
    f->NeighbourCountTable = kTables.count;
    f->TransitionTable = kTables.transitions;
    f->TripletTableA = kTables.triplet_a;
    f->TripletTableB = kTables.triplet_b;
}

}  // namespace FilterSpace
