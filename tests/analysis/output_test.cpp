// The graph's JSON form, read back by Python's json module, and the
// centrelines: Ramer-Douglas-Peucker and the SVG document.

#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "analysis/centrelines_svg.h"
#include "analysis/graph_json.h"
#include "analysis_support.h"

namespace {

using namespace FilterSpace::Analysis;
using namespace analysis_test;
namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

std::string RunCapture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// What Python reads from the JSON, one line per node and edge.
constexpr const char* kReadBack = R"PY(
import json, sys
g = json.load(open(sys.argv[1]))
print("size", g["width"], g["height"])
for i, n in enumerate(g["nodes"]):
    assert n["id"] == i, "ids are the node's index"
    print("node", n["id"], repr(float(n["x"])), repr(float(n["y"])), n["kind"])
for e in g["edges"]:
    assert 0 <= e["from"] < len(g["nodes"]) and 0 <= e["to"] < len(g["nodes"])
    print("edge", e["from"], e["to"], repr(float(e["length"])), " ".join("%d,%d" % (x, y) for x, y in e["path"]))
)PY";

// Python's repr of a float: the shortest text that reads back exactly, with
// ".0" on whole numbers (for the magnitudes of pixel coordinates).
std::string PythonRepr(double v) {
    char text[40];
    std::string out(text, std::to_chars(text, text + sizeof text, v).ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// The same lines from the graph in memory.
std::string Expected(const SkeletonGraph& g) {
    std::string out = "size " + std::to_string(g.width) + " " + std::to_string(g.height) + "\n";
    for (std::size_t i = 0; i < g.nodes.size(); ++i)
        out += "node " + std::to_string(i) + " " + PythonRepr(g.nodes[i].x) + " " +
               PythonRepr(g.nodes[i].y) + " " + std::string(NodeKindName(g.nodes[i].kind)) + "\n";
    for (const Edge& e : g.edges) {
        out += "edge " + std::to_string(e.from) + " " + std::to_string(e.to) + " " +
               PythonRepr(e.length) + " ";
        for (std::size_t k = 0; k < e.path.size(); ++k)
            out += (k ? " " : "") + std::to_string(e.path[k].x) + "," + std::to_string(e.path[k].y);
        out += "\n";
    }
    return out;
}

class Json : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
        dir_ = fs::temp_directory_path() / ("analysis-json-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string ReadBack(const SkeletonGraph& g) {
        const fs::path json = dir_ / "graph.json", script = dir_ / "read.py";
        std::ofstream(json) << GraphJson(g);
        std::ofstream(script) << kReadBack;
        return RunCapture(std::string(kPython) + " " + script.string() + " " + json.string() +
                          " 2>&1");
    }

    fs::path dir_;
};

TEST_F(Json, ReadsBackExactlyInPython) {
    const std::vector<std::vector<std::string>> skeletons = {
        // An X whose centre is two pixels (a node at a half-pixel position),
        // one arm joined to a ring with a tail, and a lone pixel.
        {".......#...", ".#...#.#...", "..#.#..#...", "...#..###..", "...#..#.#..", "..#.#.###..",
         ".#...#.....", "..........#"},
        {"...."},
    };
    for (const auto& rows : skeletons) {
        const SkeletonGraph g = BuildSkeletonGraph(FromText(rows));
        EXPECT_EQ(ReadBack(g), Expected(g));
    }
}

TEST_F(Json, ReadsBackOnARandomSkeleton) {
    const SkeletonGraph g = BuildSkeletonGraph(RandomThinnedImage(7, 160));
    ASSERT_GT(g.edges.size(), 20u);
    EXPECT_EQ(ReadBack(g), Expected(g));
}

std::vector<Point> Points(const std::vector<std::pair<double, double>>& xy) {
    std::vector<Point> points;
    for (const auto& [x, y] : xy) points.push_back({x, y});
    return points;
}

TEST(SimplifyPolyline, KeepsWhatLeavesTheTolerance) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> in;
        double tolerance;
        std::vector<std::pair<double, double>> out;
    };
    const Case cases[] = {
        {"a straight run", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0.5, {{0, 0}, {3, 0}}},
        {"a shallow slope within half a pixel",
         {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}},
         0.5,
         {{0, 0}, {5, 1}}},
        {"the same staircase at no tolerance",
         {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}},
         0,
         {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}}},
        {"a corner", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}}, 0.5, {{0, 0}, {2, 0}, {2, 2}}},
        {"a closed square",
         {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}},
         0.5,
         {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}},
        {"two points", {{0, 0}, {5, 5}}, 0.5, {{0, 0}, {5, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SimplifyPolyline(Points(c.in), c.tolerance), Points(c.out));
    }
}

TEST(SimplifyPolyline, StaysWithinTheToleranceOfEveryPoint) {
    std::mt19937 rng(5);
    std::discrete_distribution<int> step({1, 8, 1});  // down, level, up
    for (const double tolerance : {0.5, 1.5, 4.0}) {
        std::vector<Point> walk{{0, 0}};
        for (int i = 0; i < 400; ++i)
            walk.push_back({walk.back().x + 1, walk.back().y + step(rng) - 1});
        const std::vector<Point> kept = SimplifyPolyline(walk, tolerance);
        EXPECT_LT(kept.size(), walk.size() / 2);
        // Each point is near the kept segment spanning it (kept points are a
        // subsequence, and x grows along the walk).
        std::size_t segment = 0;
        for (const Point p : walk) {
            while (kept[segment + 1].x < p.x) ++segment;
            const Point a = kept[segment], b = kept[segment + 1];
            const double t = (p.x - a.x) / (b.x - a.x);
            const double y = a.y + t * (b.y - a.y);
            // The distance to the line is at most the vertical offset.
            EXPECT_LE(std::abs(p.y - y) * std::cos(std::atan2(b.y - a.y, b.x - a.x)),
                      tolerance + 1e-9);
        }
    }
}

TEST(CentrelinesSvg, DrawsOnePolylinePerEdgeAndOneDotPerLonePixel) {
    const SkeletonGraph g =
        BuildSkeletonGraph(FromText({".......#...", ".#...#.#...", "..#.#..#...", "...#..###..",
                                     "...#..#.#..", "..#.#.###..", ".#...#.....", "..........#"}));
    const std::string svg = CentrelinesSvg(g);
    auto count = [&](const std::string& text) {
        long n = 0;
        for (std::size_t at = svg.find(text); at != std::string::npos; at = svg.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<polyline "), static_cast<long>(g.edges.size()));
    EXPECT_EQ(count("<circle cx=\"10.5\" cy=\"7.5\" r=\"0.5\"/>"), 1);
    EXPECT_EQ(count("viewBox=\"0 0 11 8\""), 1);
    EXPECT_EQ(count("stroke-width=\"1\""), 1);
    // The X's arms meet at the centre of its two-pixel node.
    EXPECT_EQ(count("points=\"1.5,1.5 3.5,4\""), 1);
    // The tail of the ring, from its end to the junction.
    EXPECT_EQ(count("points=\"7.5,0.5 7.5,3.5\""), 1);
}

TEST(CentrelinesSvg, DrawsARingAsAClosedLineThroughItsCorners) {
    const std::string svg =
        CentrelinesSvg(BuildSkeletonGraph(FromText({".....", ".###.", ".#.#.", ".###.", "....."})));
    EXPECT_NE(svg.find("<polyline points=\"1.5,1.5 3.5,1.5 3.5,3.5 1.5,3.5 1.5,1.5\"/>"),
              std::string::npos)
        << svg;
}

}  // namespace
