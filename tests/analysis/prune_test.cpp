// Pruning: named cases with their exact results, and the guarantees over
// skeletons of random shapes (subset, topology, stability, and independence
// of the scanning order).

#include <gtest/gtest.h>

#include "analysis/prune.h"
#include "analysis/skeleton_graph.h"
#include "analysis_support.h"

namespace {

using namespace FilterSpace::Analysis;
using namespace analysis_test;

struct PruneCase {
    const char* name;
    std::int32_t limit;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

// clang-format off
const std::vector<std::string> kLineWithSpur = {
      "...............",
      ".#############.",
      ".......#.......",
      ".......#.......",
      ".......#.......",
      "..............."};
const std::vector<std::string> kLineAlone = {
      "...............",
      ".#############.",
      "...............",
      "...............",
      "...............",
      "..............."};
const std::vector<std::string> kPlusOfEqualArms = {
      ".......",
      "...#...",
      "...#...",
      ".#####.",
      "...#...",
      "...#...",
      "......."};
const std::vector<std::string> kTwoEqualSpurs = {
      "..#...#..",
      "...#.#...",
      "....#....",
      "....#....",
      "....#....",
      "....#....",
      "........."};

const PruneCase kCases[] = {
    {"3-pixel spur, limit 4: removed", 4, kLineWithSpur, kLineAlone},
    {"3-pixel spur, limit 3: kept", 3, kLineWithSpur, kLineWithSpur},
    {"a plain line is never shortened", 50, kLineAlone, kLineAlone},
    // Every arm short and all of the same size: which to keep is a tie, so all stay.
    {"plus of equal short arms", 5, kPlusOfEqualArms, kPlusOfEqualArms},
    // Every arm short: the two longest stay, as one line.
    {"plus of two long and two short arms",
     5,
     {"...#...",
      "...#...",
      "...#...",
      ".#####.",
      "...#...",
      "...#...",
      "...#..."},
     {"...#...",
      "...#...",
      "...#...",
      "...#...",
      "...#...",
      "...#...",
      "...#..."}},
    // Two short spurs at one junction of one long branch: the longer spur
    // stays and continues the line; the order of scanning plays no part.
    {"two unequal spurs at one junction",
     4,
     {".#.....",
      "..#.#..",
      "...#...",
      "...#...",
      "...#...",
      "...#...",
      "...#..."},
     {".#.....",
      "..#....",
      "...#...",
      "...#...",
      "...#...",
      "...#...",
      "...#..."}},
    {"two equal spurs at one junction", 4, kTwoEqualSpurs, kTwoEqualSpurs},
    // The tail goes; the ring is never opened.
    {"ring with a short tail",
     4,
     {".......",
      ".###...",
      ".#.#...",
      ".###...",
      "...#...",
      "...#...",
      "......."},
     {".......",
      ".###...",
      ".#.#...",
      ".###...",
      ".......",
      ".......",
      "......."}},
    // Spurs are removed round after round: once the short ones at the
    // bottom go, the stub left above them is an end branch in its turn.
    {"a spur on a spur",
     5,
     {"...............",
      ".#############.",
      ".......#.......",
      ".......#.......",
      "......#.#......",
      ".........#.....",
      "..............."},
     {"...............",
      ".#############.",
      "...............",
      "...............",
      "...............",
      "...............",
      "..............."}},
    {"limit 1 removes nothing", 1, kLineWithSpur, kLineWithSpur},
};

// clang-format on
void PrintTo(const PruneCase& c, std::ostream* os) {
    *os << c.name;
}

class PruneFixture : public ::testing::TestWithParam<PruneCase> {};

TEST_P(PruneFixture, GivesItsExactResult) {
    Skeleton s = FromText(GetParam().before);
    Prune(s, GetParam().limit);
    EXPECT_EQ(ToText(s), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Named, PruneFixture, ::testing::ValuesIn(kCases), CaseName<PruneCase>);

TEST(Prune, ReportsWhatItRemoved) {
    Skeleton s = FromText(kLineWithSpur);
    const PruneResult r = Prune(s, 4);
    EXPECT_EQ(r.removed_pixels, 3);
    EXPECT_EQ(r.rounds, 1);
}

bool IsSubset(const Skeleton& part, const Skeleton& whole) {
    for (std::int32_t y = 0; y < whole.Height(); ++y)
        for (std::int32_t x = 0; x < whole.Width(); ++x)
            if (part.Get(x, y) && !whole.Get(x, y)) return false;
    return true;
}

// No end branch below the limit is left that a junction could still lose.
bool HasRemovableSpur(const Skeleton& s, std::int32_t limit) {
    Skeleton again = s;
    return Prune(again, limit).removed_pixels != 0;
}

TEST(Prune, KeepsTopologyAndIsASubsetOnSkeletonsOfRandomShapes) {
    std::int64_t removed = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const Skeleton original = RandomThinnedImage(seed);
        for (const std::int32_t limit : {3, 8, 25}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", limit " + std::to_string(limit));
            Skeleton pruned = original;
            removed += Prune(pruned, limit).removed_pixels;
            EXPECT_TRUE(IsSubset(pruned, original));
            EXPECT_EQ(CountTopology(pruned), CountTopology(original));
            EXPECT_FALSE(HasRemovableSpur(pruned, limit));
        }
    }
    EXPECT_GT(removed, 200) << "the shapes have spurs to prune";
}

TEST(Prune, DoesNotDependOnTheScanningOrder) {
    const Transform transforms[] = {Transform::MirrorX, Transform::MirrorY, Transform::Transpose,
                                    Transform::Rotate90};
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        const Skeleton original = RandomThinnedImage(seed);
        for (const std::int32_t limit : {4, 12}) {
            Skeleton pruned = original;
            Prune(pruned, limit);
            for (const Transform t : transforms) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", limit " + std::to_string(limit) +
                             ", transform " + std::to_string(static_cast<int>(t)));
                Skeleton turned = Transformed(original, t);
                Prune(turned, limit);
                EXPECT_EQ(ToText(turned), ToText(Transformed(pruned, t)));
            }
        }
    }
}

}  // namespace
