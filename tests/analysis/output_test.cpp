// The graph's JSON form, read back by Python's json module, and the
// centrelines: Ramer-Douglas-Peucker and the SVG document.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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
    const Skeleton s = FromText({".......#...", ".#...#.#...", "..#.#..#...", "...#..###..",
                                 "...#..#.#..", "..#.#.###..", ".#...#.....", "..........#"});
    const SkeletonGraph g = BuildSkeletonGraph(s);
    const std::string svg = CentrelinesSvg(s);
    auto count = [&](const std::string& text) {
        long n = 0;
        for (std::size_t at = svg.find(text); at != std::string::npos; at = svg.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<polyline "), static_cast<long>(g.edges.size()));
    EXPECT_EQ(count("<circle cx=\"10.5\" cy=\"7.5\" r=\"0.5\""), 1);
    EXPECT_EQ(count("viewBox=\"0 0 11 8\""), 1);
    EXPECT_EQ(count("stroke-width=\"1\""), 1);
    // The X's arms end on the pixels of its two-pixel node, and the node's
    // own link joins them.
    EXPECT_EQ(count("points=\"1.5,1.5 3.5,3.5\""), 1);
    EXPECT_EQ(count("<path d=\"M3.5,3.5l0,1\"/>"), 1);
    // The tail of the ring, from its end to the junction.
    EXPECT_EQ(count("points=\"7.5,0.5 7.5,3.5\""), 1);
}

TEST(CentrelinesSvg, DrawsARingAsAClosedLineThroughItsCorners) {
    const std::string svg = CentrelinesSvg(FromText({".....", ".###.", ".#.#.", ".###.", "....."}));
    EXPECT_NE(svg.find("<polyline points=\"1.5,1.5 3.5,1.5 3.5,3.5 1.5,3.5 1.5,1.5\"/>"),
              std::string::npos)
        << svg;
}

// The lines of a drawing: polylines, the segments of paths (M x,y l dx,dy)
// and dots, read back from the SVG text.
struct Drawing {
    std::vector<std::pair<Point, Point>> segments;
    std::vector<Point> dots;
};

Drawing ReadDrawing(const std::string& svg) {
    Drawing d;
    auto numbers = [](const std::string& text) {
        std::vector<double> out;
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
                double v = 0;
                const auto r = std::from_chars(p, end, v);
                out.push_back(v);
                p = r.ptr;
            } else {
                ++p;
            }
        }
        return out;
    };
    auto attribute = [&](std::size_t at, const std::string& name) {
        const std::size_t begin = svg.find(name + "=\"", at) + name.size() + 2;
        return svg.substr(begin, svg.find('"', begin) - begin);
    };
    for (std::size_t at = svg.find("<polyline"); at != std::string::npos;
         at = svg.find("<polyline", at + 1)) {
        const std::vector<double> v = numbers(attribute(at, "points"));
        if (v.size() == 2) d.dots.push_back({v[0], v[1]});
        for (std::size_t k = 2; k + 1 < v.size(); k += 2)
            d.segments.push_back({{v[k - 2], v[k - 1]}, {v[k], v[k + 1]}});
    }
    for (std::size_t at = svg.find("<path"); at != std::string::npos;
         at = svg.find("<path", at + 1)) {
        const std::vector<double> v = numbers(attribute(at, "d"));
        for (std::size_t k = 0; k + 3 < v.size(); k += 4)
            d.segments.push_back({{v[k], v[k + 1]}, {v[k] + v[k + 2], v[k + 1] + v[k + 3]}});
    }
    for (std::size_t at = svg.find("<circle"); at != std::string::npos;
         at = svg.find("<circle", at + 1))
        d.dots.push_back({numbers(attribute(at, "cx"))[0], numbers(attribute(at, "cy"))[0]});
    return d;
}

double DistanceToSegment(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    const double t = l2 == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// Both ways: every skeleton pixel's centre within the tolerance of a line
// or on a dot, and every point of every line within 0.5 px plus the
// tolerance of a skeleton pixel's centre.
void ExpectCoverage(const Skeleton& s, double tolerance) {
    const Drawing d = ReadDrawing(CentrelinesSvg(s, {tolerance}));
    for (std::int32_t y = 0; y < s.Height(); ++y)
        for (std::int32_t x = 0; x < s.Width(); ++x) {
            if (!s.Get(x, y)) continue;
            const Point c{x + 0.5, y + 0.5};
            double nearest = 1e9;
            for (const auto& [a, b] : d.segments)
                nearest = std::min(nearest, DistanceToSegment(c, a, b));
            for (const Point p : d.dots)
                nearest = std::min(nearest, std::hypot(c.x - p.x, c.y - p.y));
            ASSERT_LE(nearest, tolerance + 1e-9) << "pixel (" << x << ", " << y << ") is undrawn";
        }
    const double reach = 0.5 + tolerance;
    const int window = static_cast<int>(std::ceil(reach)) + 1;
    auto near_skeleton = [&](Point p) {
        const int px = static_cast<int>(std::floor(p.x)), py = static_cast<int>(std::floor(p.y));
        for (int y = py - window; y <= py + window; ++y)
            for (int x = px - window; x <= px + window; ++x)
                if (x >= 0 && y >= 0 && x < s.Width() && y < s.Height() && s.Get(x, y) &&
                    std::hypot(p.x - x - 0.5, p.y - y - 0.5) <= reach + 1e-9)
                    return true;
        return false;
    };
    for (const auto& [a, b] : d.segments) {
        const int steps = 1 + static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) * 20);
        for (int k = 0; k <= steps; ++k) {
            const double t = static_cast<double>(k) / steps;
            const Point p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
            ASSERT_TRUE(near_skeleton(p))
                << "ink at (" << p.x << ", " << p.y << ") is off the skeleton";
        }
    }
}

TEST(CentrelinesSvg, CoversEverySkeletonPixelAndNothingElse) {
    // A fixed point of the filter rule with a cluster of seven junction
    // pixels, whose lines once started at the cluster's mean.
    ExpectCoverage(FromText({"#.#..", "##.#.", "###.#", "####."}), 0.5);
    for (const double tolerance : {0.5, 1.0, 3.0}) {
        SCOPED_TRACE("tolerance " + std::to_string(tolerance));
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            ExpectCoverage(RandomThinnedImage(seed, 72, Rule::Filter), tolerance);
            ExpectCoverage(RandomThinnedImage(seed, 72, Rule::Topology), tolerance);
            // Any one-bit image passed as a skeleton: blobs, squares, rings.
            std::mt19937 rng(seed);
            std::bernoulli_distribution on(0.2 + 0.03 * seed);
            Skeleton noise(31, 23);
            for (int y = 0; y < noise.Height(); ++y)
                for (int x = 0; x < noise.Width(); ++x) noise.Set(x, y, on(rng));
            ExpectCoverage(noise, tolerance);
        }
    }
}

}  // namespace
