// The five lookup tables against the bit definitions of a neighbourhood code.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>

#include "support/reference_pass.h"
#include "thinning/thinning.h"

namespace {

using FilterSpace::filtersettings;
using FilterSpace::InitFilter;

filtersettings FilledRecord() {
    filtersettings f{};
    InitFilter(&f);
    return f;
}

// Code bit and ring position of each neighbour.
struct Neighbour {
    const char* name;
    int code_bit;
    int ring_position;
};
constexpr Neighbour kNeighbours[] = {{"N", 6, 0}, {"NW", 7, 1}, {"W", 4, 2}, {"SW", 2, 3},
                                     {"S", 1, 4}, {"SE", 0, 5}, {"E", 3, 6}, {"NE", 5, 7}};

TEST(NeighbourhoodTables, OrderTableMovesEveryNeighbourToItsRingPosition) {
    const filtersettings f = FilledRecord();
    std::set<int> seen;
    for (int code = 0; code < 256; ++code) {
        const int ring = f.NeighbourOrderTable[static_cast<std::size_t>(code)];
        seen.insert(ring);
        for (const Neighbour& n : kNeighbours)
            EXPECT_EQ((ring >> n.ring_position) & 1, (code >> n.code_bit) & 1)
                << "code " << code << " neighbour " << n.name;
    }
    // Had two codes shared a ring value, the set would hold fewer than 256 values.
    EXPECT_EQ(seen.size(), 256U) << "not a permutation";
}

TEST(NeighbourhoodTables, EveryEntryAgreesWithTheDirectDefinition) {
    const filtersettings f = FilledRecord();
    for (int code = 0; code < 256; ++code) {
        const auto i = static_cast<std::size_t>(code);
        EXPECT_EQ(f.NeighbourCountTable[i], std::popcount(static_cast<unsigned>(code))) << code;
        EXPECT_EQ(f.TransitionTable[i], reference::Transitions(code)) << code;
        // Both triplet tables hold 0 when all three named neighbours are set and 1 otherwise.
        EXPECT_EQ(f.TripletTableA[i], reference::NotAllNorthWestSouth(code) ? 1 : 0) << code;
        EXPECT_EQ(f.TripletTableB[i], reference::NotAllNorthWestEast(code) ? 1 : 0) << code;
    }
}

TEST(NeighbourhoodTables, TransitionAndTripletCensus) {
    const filtersettings f = FilledRecord();
    int by_transitions[9] = {};
    std::set<int> zero, four;
    int single_run_removable_counts = 0;
    for (int code = 0; code < 256; ++code) {
        const auto i = static_cast<std::size_t>(code);
        const int t = f.TransitionTable[i];
        // Has to come before the increment, since t indexes by_transitions. Eight ring positions
        // have room for at most four separate runs of set bits.
        ASSERT_LE(t, 4);
        ++by_transitions[t];
        if (t == 0) zero.insert(code);
        if (t == 4) four.insert(code);
        const int n = f.NeighbourCountTable[i];
        // A single run of 1 to 7 set neighbours can start at 8 positions, giving the 56 codes
        // expected below. Keeping lengths 2 to 6 leaves 5 * 8 = 40.
        if (t == 1 && n >= 2 && n <= 6) ++single_run_removable_counts;
    }
    EXPECT_EQ(zero, (std::set<int>{0x00, 0xFF}));
    // These two alternate all the way round: 0x5A sets N, W, S and E, and 0xA5 the four diagonals.
    EXPECT_EQ(four, (std::set<int>{0x5A, 0xA5}));
    EXPECT_EQ(by_transitions[1], 56);
    // A code with t runs changes value at 2t of the 8 gaps in the ring, and its first bit can be
    // either value, so there are 2 * C(8, 2t) codes: 2 * 70 = 140 for t = 2.
    EXPECT_EQ(by_transitions[2], 140);
    EXPECT_EQ(by_transitions[3], 56);
    EXPECT_EQ(single_run_removable_counts, 40);

    // Three bits are fixed at 1 and the other five are free, which leaves 2^5 = 32 codes.
    EXPECT_EQ(std::count(f.TripletTableA.begin(), f.TripletTableA.end(), 0), 32);
    EXPECT_EQ(std::count(f.TripletTableB.begin(), f.TripletTableB.end(), 0), 32);
    for (int code = 0; code < 256; ++code) {
        const auto i = static_cast<std::size_t>(code);
        EXPECT_EQ(f.TripletTableA[i] == 0, (code & 0x52) == 0x52) << code;
        EXPECT_EQ(f.TripletTableB[i] == 0, (code & 0x58) == 0x58) << code;
    }
}

TEST(NeighbourhoodTables, TellingEntries) {
    struct Entry {
        int code, order, count, transitions, triplet_a, triplet_b;
    };
    // For example, 0x0B sets E, S and SE, ring bits 6, 4 and 5, hence 0x70: three neighbours in
    // one run. 0x42 sets N and S, which are not adjacent, so 0x11 has two runs.
    const Entry entries[] = {
        {0x00, 0x00, 0, 0, 1, 1}, {0xFF, 0xFF, 8, 0, 0, 0}, {0x40, 0x01, 1, 1, 1, 1},
        {0x01, 0x20, 1, 1, 1, 1}, {0x03, 0x30, 2, 1, 1, 1}, {0x0B, 0x70, 3, 1, 1, 1},
        {0x1F, 0x7C, 5, 1, 1, 1}, {0x42, 0x11, 2, 2, 1, 1}, {0x18, 0x44, 2, 2, 1, 1},
        {0x52, 0x15, 3, 3, 0, 1}, {0x58, 0x45, 3, 3, 1, 0}, {0x5A, 0x55, 4, 4, 0, 0},
        {0x7E, 0xDD, 6, 2, 0, 0}, {0xBF, 0xFE, 7, 1, 1, 1},
    };
    const filtersettings f = FilledRecord();
    for (const Entry& e : entries) {
        const auto i = static_cast<std::size_t>(e.code);
        SCOPED_TRACE(e.code);
        EXPECT_EQ(f.NeighbourOrderTable[i], e.order);
        EXPECT_EQ(f.NeighbourCountTable[i], e.count);
        EXPECT_EQ(f.TransitionTable[i], e.transitions);
        EXPECT_EQ(f.TripletTableA[i], e.triplet_a);
        EXPECT_EQ(f.TripletTableB[i], e.triplet_b);
    }
}

TEST(NeighbourhoodTables, RefillingOverGarbageGivesTheSameTablesAndTouchesNothingElse) {
    const filtersettings clean = FilledRecord();

    filtersettings dirty;
    // A nonzero fill exposes a table built on top of its old contents, which a zeroed record would
    // hide.
    std::memset(&dirty, 0x5C, sizeof dirty);
    filtersettings expected;
    // Plain assignment need not copy padding, and memcmp below compares those bytes too.
    std::memcpy(&expected, &dirty, sizeof expected);  // padding included
    expected.TransitionTable = clean.TransitionTable;
    expected.NeighbourCountTable = clean.NeighbourCountTable;
    expected.TripletTableA = clean.TripletTableA;
    expected.TripletTableB = clean.TripletTableB;
    expected.NeighbourOrderTable = clean.NeighbourOrderTable;

    InitFilter(&dirty);
    EXPECT_EQ(std::memcmp(&dirty, &expected, sizeof dirty), 0);
    // This call starts from finished tables instead of the fill pattern, so it checks that
    // repeating the setup changes nothing.
    InitFilter(&dirty);
    EXPECT_EQ(std::memcmp(&dirty, &expected, sizeof dirty), 0);
}

}  // namespace
