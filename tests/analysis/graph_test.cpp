// The skeleton graph: exact graphs of small named skeletons, and the graph's
// invariants over skeletons of random shapes.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <ostream>

#include "analysis/skeleton_graph.h"
#include "analysis_support.h"

namespace FilterSpace::Analysis {

void PrintTo(const Pixel& p, std::ostream* os) {
    *os << '(' << p.x << ',' << p.y << ')';
}

}  // namespace FilterSpace::Analysis

namespace {

using namespace FilterSpace::Analysis;
using namespace analysis_test;

constexpr double kRoot2 = std::numbers::sqrt2;

struct ExpectedNode {
    double x, y;
    NodeKind kind;
};

struct ExpectedEdge {
    int from, to;
    double length;
    std::vector<Pixel> path;
};

struct Fixture {
    const char* name;
    std::vector<std::string> rows;
    std::vector<ExpectedNode> nodes;
    std::vector<ExpectedEdge> edges;
};

// clang-format off
const Fixture kFixtures[] = {
    {"line",
     {".......",
      ".#####.",
      "......."},
     {{1, 1, NodeKind::End}, {5, 1, NodeKind::End}},
     {{0, 1, 4, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}}}},
    // Corner pixels of a staircase have three 8-neighbours but are no junction.
    {"staircase",
     {"#...",
      "##..",
      ".##.",
      "..##"},
     {{0, 0, NodeKind::End}, {3, 3, NodeKind::End}},
     {{0, 1, 6, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}}}}},
    {"T",
     {".......",
      ".#####.",
      "...#...",
      "...#...",
      "......."},
     {{1, 1, NodeKind::End},
      {3, 1, NodeKind::Junction},
      {5, 1, NodeKind::End},
      {3, 3, NodeKind::End}},
     {{0, 1, 2, {{1, 1}, {2, 1}, {3, 1}}},
      {1, 2, 2, {{3, 1}, {4, 1}, {5, 1}}},
      {1, 3, 2, {{3, 1}, {3, 2}, {3, 3}}}}},
    {"plus",
     {".......",
      "...#...",
      "...#...",
      ".#####.",
      "...#...",
      "...#...",
      "......."},
     {{3, 1, NodeKind::End},
      {1, 3, NodeKind::End},
      {3, 3, NodeKind::Junction},
      {5, 3, NodeKind::End},
      {3, 5, NodeKind::End}},
     {{0, 2, 2, {{3, 1}, {3, 2}, {3, 3}}},
      {1, 2, 2, {{1, 3}, {2, 3}, {3, 3}}},
      {2, 3, 2, {{3, 3}, {4, 3}, {5, 3}}},
      {2, 4, 2, {{3, 3}, {3, 4}, {3, 5}}}}},
    // The two centre pixels each branch; together they are one node.
    {"X with a cluster of junction pixels",
     {".......",
      ".#...#.",
      "..#.#..",
      "...#...",
      "...#...",
      "..#.#..",
      ".#...#.",
      "......."},
     {{1, 1, NodeKind::End},
      {5, 1, NodeKind::End},
      {3, 3.5, NodeKind::Junction},
      {1, 6, NodeKind::End},
      {5, 6, NodeKind::End}},
     {{0, 2, 2 * kRoot2, {{1, 1}, {2, 2}, {3, 3}}},
      {1, 2, 2 * kRoot2, {{5, 1}, {4, 2}, {3, 3}}},
      {2, 3, 2 * kRoot2, {{3, 4}, {2, 5}, {1, 6}}},
      {2, 4, 2 * kRoot2, {{3, 4}, {4, 5}, {5, 6}}}}},
    {"ring",
     {".....",
      ".###.",
      ".#.#.",
      ".###.",
      "....."},
     {{1, 1, NodeKind::Loop}},
     {{0, 0, 8, {{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}, {1, 1}}}}},
    {"ring with a tail",
     {".......",
      ".###...",
      ".#.#...",
      ".###...",
      "...#...",
      "...#...",
      "......."},
     {{3, 3, NodeKind::Junction}, {3, 5, NodeKind::End}},
     {{0, 0, 8, {{3, 3}, {2, 3}, {1, 3}, {1, 2}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}}},
      {0, 1, 2, {{3, 3}, {3, 4}, {3, 5}}}}},
    // Two diamonds that share their middle pixel: one junction, two self-loops.
    {"two touching rings",
     {".........",
      "...#.#...",
      "..#.#.#..",
      "...#.#...",
      "........."},
     {{4, 2, NodeKind::Junction}},
     {{0, 0, 4 * kRoot2, {{4, 2}, {5, 3}, {6, 2}, {5, 1}, {4, 2}}},
      {0, 0, 4 * kRoot2, {{4, 2}, {3, 3}, {2, 2}, {3, 1}, {4, 2}}}}},
    // Two rings side by side with a common wall: three edges between two junctions.
    {"two rings sharing a wall",
     {".......",
      ".#####.",
      ".#.#.#.",
      ".#####.",
      "......."},
     {{3, 1, NodeKind::Junction}, {3, 3, NodeKind::Junction}},
     {{0, 1, 6, {{3, 1}, {4, 1}, {5, 1}, {5, 2}, {5, 3}, {4, 3}, {3, 3}}},
      {0, 1, 2, {{3, 1}, {3, 2}, {3, 3}}},
      {0, 1, 6, {{3, 1}, {2, 1}, {1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}}}}},
    // The smallest skeleton whose junction pixels ring a hole: the four
    // ring pixels are one node, and one link of the ring stays out of it as
    // an edge of one step, so the hole is a cycle.
    {"plus with a ring round one hole pixel",
     {"..#..",
      "..#..",
      "##.##",
      "..#..",
      "..#.."},
     {{2, 0, NodeKind::End},
      {2, 2, NodeKind::Junction},
      {0, 2, NodeKind::End},
      {4, 2, NodeKind::End},
      {2, 4, NodeKind::End}},
     {{0, 1, 1, {{2, 0}, {2, 1}}},
      {1, 1, kRoot2, {{1, 2}, {2, 3}}},
      {1, 2, 1, {{1, 2}, {0, 2}}},
      {1, 3, 1, {{3, 2}, {4, 2}}},
      {1, 4, 1, {{2, 3}, {2, 4}}}}},
    {"lone pixel", {"...",
      ".#.",
      "..."}, {{1, 1, NodeKind::Isolated}}, {}},
    // Two ends side by side: one edge of one step.
    {"pair", {"##"}, {{0, 0, NodeKind::End}, {1, 0, NodeKind::End}}, {{0, 1, 1, {{0, 0}, {1, 0}}}}},
    {"empty", {"...."}, {}, {}},
};

void PrintTo(const Fixture& c, std::ostream* os) {
    *os << c.name;
}

// clang-format on
class GraphFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(GraphFixture, HasItsExactGraph) {
    const Fixture& f = GetParam();
    const SkeletonGraph g = BuildSkeletonGraph(FromText(f.rows));
    EXPECT_EQ(g.width, static_cast<std::int32_t>(f.rows.front().size()));
    EXPECT_EQ(g.height, static_cast<std::int32_t>(f.rows.size()));
    ASSERT_EQ(g.nodes.size(), f.nodes.size());
    for (std::size_t i = 0; i < f.nodes.size(); ++i) {
        SCOPED_TRACE("node " + std::to_string(i));
        EXPECT_EQ(g.nodes[i].x, f.nodes[i].x);
        EXPECT_EQ(g.nodes[i].y, f.nodes[i].y);
        EXPECT_EQ(NodeKindName(g.nodes[i].kind), NodeKindName(f.nodes[i].kind));
    }
    ASSERT_EQ(g.edges.size(), f.edges.size());
    for (std::size_t i = 0; i < f.edges.size(); ++i) {
        SCOPED_TRACE("edge " + std::to_string(i));
        EXPECT_EQ(g.edges[i].from, f.edges[i].from);
        EXPECT_EQ(g.edges[i].to, f.edges[i].to);
        EXPECT_DOUBLE_EQ(g.edges[i].length, f.edges[i].length);
        EXPECT_EQ(g.edges[i].path, f.edges[i].path);
    }
}

INSTANTIATE_TEST_SUITE_P(Named, GraphFixture, ::testing::ValuesIn(kFixtures), CaseName<Fixture>);

TEST(Graph, A2x2SquareIsOneNodeNotARing) {
    // A square encloses no hole; read as a ring it would add a cycle the
    // image does not have.
    const SkeletonGraph lone = BuildSkeletonGraph(FromText({"....", ".##.", ".##.", "...."}));
    ASSERT_EQ(lone.nodes.size(), 1u);
    EXPECT_EQ(lone.nodes[0].kind, NodeKind::Isolated);
    EXPECT_EQ(lone.nodes[0].x, 1.5);
    EXPECT_TRUE(lone.edges.empty());

    const SkeletonGraph tailed = BuildSkeletonGraph(FromText({"##...", "####.", "....."}));
    ASSERT_EQ(tailed.nodes.size(), 2u);
    EXPECT_EQ(tailed.nodes[0].kind, NodeKind::End);
    EXPECT_EQ(tailed.nodes[0].pixels.size(), 4u);
    ASSERT_EQ(tailed.edges.size(), 1u);
    EXPECT_EQ(tailed.edges[0].path, (std::vector<Pixel>{{1, 1}, {2, 1}, {3, 1}}));
}

// Edges and nodes, checked against the pixels and the topology of the
// image. A skeleton from elsewhere may hold 2 x 2 squares, whose clusters
// can be junctions of two edge ends; thinned skeletons of random shapes are
// held to three.
enum class Source { Thinned, AnyImage };

void ExpectSoundGraph(const Skeleton& s, const SkeletonGraph& g, Source source = Source::Thinned) {
    std::map<std::pair<int, int>, int> owner;  // pixel -> node, or -2 for a path pixel
    for (std::size_t i = 0; i < g.nodes.size(); ++i)
        for (const Pixel p : g.nodes[i].pixels) {
            ASSERT_TRUE(s.Get(p.x, p.y));
            ASSERT_TRUE(owner.emplace(std::pair{p.x, p.y}, static_cast<int>(i)).second)
                << "pixel in two nodes";
        }
    std::vector<int> ends(g.nodes.size(), 0);
    for (const Edge& e : g.edges) {
        ASSERT_GE(e.from, 0);
        ASSERT_LE(e.from, e.to);
        ASSERT_LT(e.to, static_cast<int>(g.nodes.size()));
        ++ends[e.from];
        ++ends[e.to];
        ASSERT_GE(e.path.size(), 2u);
        EXPECT_EQ((owner[std::pair{e.path.front().x, e.path.front().y}]), e.from);
        EXPECT_EQ((owner[std::pair{e.path.back().x, e.path.back().y}]), e.to);
        double length = 0;
        for (std::size_t k = 1; k < e.path.size(); ++k) {
            const int dx = std::abs(e.path[k].x - e.path[k - 1].x),
                      dy = std::abs(e.path[k].y - e.path[k - 1].y);
            ASSERT_TRUE(dx <= 1 && dy <= 1 && dx + dy > 0) << "path steps are neighbour steps";
            length += std::hypot(dx, dy);
        }
        EXPECT_NEAR(e.length, length, 1e-9);
        for (std::size_t k = 1; k + 1 < e.path.size(); ++k) {
            const Pixel p = e.path[k];
            ASSERT_TRUE(s.Get(p.x, p.y));
            ASSERT_TRUE(owner.emplace(std::pair{p.x, p.y}, -2).second)
                << "pixel on two edges or on a node";
        }
    }
    EXPECT_EQ(static_cast<std::int64_t>(owner.size()), s.CountPixels())
        << "every pixel is a node or on a path";
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        switch (g.nodes[i].kind) {
            case NodeKind::End:
                EXPECT_EQ(ends[i], 1);
                break;
            case NodeKind::Junction:
                EXPECT_GE(ends[i], source == Source::Thinned ? 3 : 2);
                break;
            case NodeKind::Isolated:
                EXPECT_EQ(ends[i], 0);
                break;
            case NodeKind::Loop:
                EXPECT_EQ(ends[i], 2);
                break;
        }
    }
    // Per component of the image: one component of the graph, and one
    // independent cycle (edges - nodes + 1) per hole.
    const Components components = ComponentsOf(s);
    const std::size_t count = components.holes.size();
    std::vector<int> nodes_in(count, 0), edges_in(count, 0);
    std::vector<int> parent(g.nodes.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
    auto root = [&](int v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
    };
    int graph_components = static_cast<int>(g.nodes.size());
    for (const Node& n : g.nodes)
        ++nodes_in[components.At(n.pixels.front().x, n.pixels.front().y, s.Width())];
    for (const Edge& e : g.edges) {
        ++edges_in[components.At(e.path.front().x, e.path.front().y, s.Width())];
        if (root(e.from) != root(e.to)) {
            parent[root(e.from)] = root(e.to);
            --graph_components;
        }
    }
    EXPECT_EQ(graph_components, static_cast<int>(count));
    for (std::size_t c = 0; c < count; ++c)
        EXPECT_EQ(edges_in[c] - nodes_in[c] + 1, components.holes[c]) << "component " << c;
    // Every link once: a step of one path or inside one node.
    EXPECT_NEAR(CountGraph(g).total_length, LinkLength(s), 1e-6);
}

// Clusters of junction pixels that ring holes, with and without 2 x 2
// squares; each keeps its holes as cycles and its links in the length.
TEST(Graph, KeepsEveryHoleWhateverTheClusters) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        int holes;
    };
    const Case cases[] = {
        {"plus with a ring round one hole pixel", {"..#..", "..#..", "##.##", "..#..", "..#.."}, 1},
        {"a ring of 2 x 2 squares round one hole pixel",
         {"#####", "#####", "##.##", "#####", "#####"},
         1},
        {"a solid block", {"####", "####", "####"}, 0},
        {"two hole pixels in one block of squares",
         {"#######", "#.###.#", "#######", "#######"},
         2},
        {"a ring with a 2 x 2 square in its wall", {"####.", "####.", "#..#.", "####."}, 1},
        {"a diagonal ring of junctions with tails",
         {"...#...", "...#...", "..#.#..", "##...##", "..#.#..", "...#...", "...#..."},
         1},
        {"three rings round one junction cluster",
         {".#.#.", "#.#.#", ".#.#.", "..#..", "..#.."},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Skeleton s = FromText(c.rows);
        ASSERT_EQ(CountTopology(s).holes, c.holes);
        ExpectSoundGraph(s, BuildSkeletonGraph(s), Source::AnyImage);
    }
}

TEST(Graph, IsSoundOnSkeletonsOfRandomShapes) {
    for (const Rule rule : {Rule::Filter, Rule::Topology}) {
        GraphCounts seen;
        int holes = 0;
        for (std::uint32_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) +
                         (rule == Rule::Filter ? ", filter rule" : ", topology rule"));
            const Skeleton s = RandomThinnedImage(seed, 72, rule);
            const SkeletonGraph g = BuildSkeletonGraph(s);
            // The topology rule can leave 2 x 2 squares.
            ExpectSoundGraph(s, g, rule == Rule::Filter ? Source::Thinned : Source::AnyImage);
            const GraphCounts c = CountGraph(g);
            seen.junctions += c.junctions;
            seen.ends += c.ends;
            holes += CountTopology(s).holes;
        }
        // The shapes are varied enough to have branches and holes.
        EXPECT_GT(seen.junctions, 60);
        EXPECT_GT(seen.ends, 60);
        EXPECT_GT(holes, 20);
    }
}

TEST(Graph, IsSoundOnRandomPixelNoise) {
    // Not skeletons at all: squares, blobs, clusters round holes and every
    // corner case at once.
    int holes = 0;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::bernoulli_distribution on(0.15 + 0.01 * seed);
        Skeleton s(23, 17);
        for (int y = 0; y < s.Height(); ++y)
            for (int x = 0; x < s.Width(); ++x) s.Set(x, y, on(rng));
        holes += CountTopology(s).holes;
        ExpectSoundGraph(s, BuildSkeletonGraph(s), Source::AnyImage);
    }
    EXPECT_GT(holes, 100);
}

TEST(Skeleton, PackedBitsRoundTripInThePlugInsConvention) {
    // 0 bits are skeleton pixels; a stride wider than the row is allowed.
    const std::vector<std::uint8_t> bits = {0x7F, 0xFF, 0xAA, 0xAA, 0xBF, 0xAB};
    const Skeleton s = Skeleton::FromPackedBits(bits, 10, 2, 3);
    EXPECT_EQ(ToText(s), (std::vector<std::string>{"#.........", ".#.#.#.#.#"}));
    std::vector<std::uint8_t> out(6, 0x00);
    s.ToPackedBits(out, 3);
    EXPECT_EQ(out[0], 0x7F);
    EXPECT_EQ(out[1] & 0xC0, 0xC0);
    EXPECT_EQ(out[3], 0xAA);
    EXPECT_EQ(out[4] & 0xC0, 0x80);
    EXPECT_THROW(Skeleton::FromPackedBits(bits, 10, 3, 3), std::invalid_argument);
    EXPECT_THROW(s.ToPackedBits(std::span(out).first(4), 3), std::invalid_argument);

    // One byte per pixel, nonzero is skeleton.
    const std::vector<std::uint8_t> bytes = {0, 7, 0, 1, 0, 0, 255, 0, 0};
    const Skeleton b = Skeleton::FromBytes(bytes, 3, 3);
    EXPECT_EQ(ToText(b), (std::vector<std::string>{".#.", "#..", "#.."}));
    EXPECT_EQ(b.ToBytes(), (std::vector<std::uint8_t>{0, 1, 0, 1, 0, 0, 1, 0, 0}));
    EXPECT_THROW(Skeleton::FromBytes(std::span(bytes).first(8), 3, 3), std::invalid_argument);
    EXPECT_THROW(Skeleton(-1, 4), std::invalid_argument);
}

}  // namespace
