// thin after the skeleton, end to end: --prune, --graph (read back by
// Python), --svg (drawn by a real SVG renderer), --stats and batch mode.

#include <gtest/gtest.h>

#include <unistd.h>

#include "host_support.h"
#include "image_io.h"

using namespace thin;
using namespace host_test;

namespace {

// Runs thin as a child process and judges what it writes after thinning, partly with outside
// programs so that thin's own code is not the only witness. The graph goes to a Python script that
// rebuilds the skeleton from nodes and paths, and the SVG is drawn to pixels and compared with the
// skeleton image. Skeleton and analysis files come from the same run, since they describe the same
// pruned result. The last two tests cover failed writes, after which no output may remain.
const std::string kPython = "/usr/bin/python3";
const std::string kRenderer = "/usr/bin/rsvg-convert";  // Debian's librsvg2-bin

// Checks a graph file against the skeleton thin wrote beside it (raw PBM):
// every skeleton pixel is a node pixel or on exactly one path, paths are
// chains of neighbours from a pixel of their first node to one of their
// last, node degrees fit their kinds. Prints the counts --stats reports.
constexpr const char* kCheckGraph = R"PY(
import json, math, sys
g = json.load(open(sys.argv[1]))
data = open(sys.argv[2], "rb").read()
magic, size, bits = data.split(b"\n", 2)
w, h = map(int, size.split())
stride = (w + 7) // 8
skeleton = {(x, y) for y in range(h) for x in range(w) if bits[y * stride + x // 8] >> (7 - x % 8) & 1}
assert (g["width"], g["height"]) == (w, h)
nodes = g["nodes"]
ends = [0] * len(nodes)
on_paths = []
for e in g["edges"]:
    ends[e["from"]] += 1
    ends[e["to"]] += 1
    path = [tuple(p) for p in e["path"]]
    steps = list(zip(path, path[1:]))
    assert all(max(abs(a[0] - b[0]), abs(a[1] - b[1])) == 1 for a, b in steps), "neighbour steps"
    length = sum(math.hypot(a[0] - b[0], a[1] - b[1]) for a, b in steps)
    assert abs(length - e["length"]) < 1e-9, (length, e["length"])
    for end, node in ((path[0], nodes[e["from"]]), (path[-1], nodes[e["to"]])):
        assert math.hypot(end[0] - node["x"], end[1] - node["y"]) < 2, "path ends at its node"
    on_paths += path[1:-1]
assert len(on_paths) == len(set(on_paths)), "no pixel on two paths"
ends_of = {p for e in g["edges"] for p in (tuple(e["path"][0]), tuple(e["path"][-1]))}
lone = {(n["x"], n["y"]) for n in nodes if n["kind"] == "isolated"}
assert set(on_paths) | ends_of | lone == skeleton, "every skeleton pixel is a node or on a path"
for n, k in zip(nodes, ends):
    assert {"end": k == 1, "junction": k >= 3, "isolated": k == 0, "loop": k == 2}[n["kind"]], (n, k)
kinds = [n["kind"] for n in nodes]
print("ends: %d junctions: %d edges: %d length: %.1f" % (kinds.count("end"), kinds.count("junction"),
      len(g["edges"]), sum(e["length"] for e in g["edges"])))
)PY";

// Gives each test a scratch folder of its own and one way to start thin, and skips the test when
// the program was not built.
class SkeletonOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kThinProgram.empty()) GTEST_SKIP() << "thin is not built";
    }

    ProcessResult RunThin(std::vector<std::string> args) {
#ifdef THINNING_PLUGIN_PATH
        // Builds that define a plugin path run every test here through that plugin. The option
        // goes in front, so the tests' own arguments keep their order.
        args.insert(args.begin(), {"--plugin", THINNING_PLUGIN_PATH});
#endif
        return RunProgram(kThinProgram, args);
    }

    // The bundled sample: strokes, letters and filled shapes.
    static fs::path Sample() {
        return fs::path(THINNING_SOURCE_DIR) / "examples" / "sample.pbm";
    }

    ScratchDir dir_;
};

// The spur hangs from the middle of the line and is 3 pixels long. The limit is exclusive: 3
// leaves it in place, 4 removes it, and the line itself survives both.
TEST_F(SkeletonOutputs, PruneRemovesTheShortSpurOnly) {
    // clang-format off
    const BitImage line_with_spur = FromText({
        "...................",
        ".#################.",
        ".........#.........",
        ".........#.........",
        ".........#.........",
        "..................."});
    // clang-format on
    const fs::path in = dir_ / "in.pbm", out = dir_ / "out.pbm";
    WriteFile(in, PbmBytes(line_with_spur));
    for (const auto& [limit, spur_stays] : {std::pair{"3", true}, std::pair{"4", false}}) {
        SCOPED_TRACE(std::string("--prune ") + limit);
        const ProcessResult r = RunThin({"-q", "--prune", limit, in.string(), out.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto rows = ToText(ReadImage(out, {}));
        EXPECT_EQ(rows[1], ".#################.");
        // Rows 2 and 4 are the first and last pixel of the spur, so a spur that was merely
        // shortened fails too.
        EXPECT_EQ(rows[2], spur_stays ? ".........#........." : "...................");
        EXPECT_EQ(rows[4], spur_stays ? ".........#........." : "...................");
    }
}

TEST_F(SkeletonOutputs, GraphCoversThePrunedSkeletonAndMatchesTheStats) {
    // A missing tool fails the test instead of skipping it, so the check cannot drop out
    // unnoticed. GTEST_FAIL also returns from the test at once.
    if (::access(kPython.c_str(), X_OK) != 0)
        GTEST_FAIL() << kPython << " is missing (scripts/install-deps)";
    const fs::path skeleton = dir_ / "sample.pbm", graph = dir_ / "sample.json",
                   check = dir_ / "check.py";
    const ProcessResult r = RunThin({"-q", "--stats", "--prune", "30", "--graph", graph.string(),
                                     Sample().string(), skeleton.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    WriteFile(check, kCheckGraph);
    const ProcessResult py =
        RunProgram(kPython, {check.string(), graph.string(), skeleton.string()});
    // A failed assertion in the script ends Python with a non-zero exit code, and its message
    // arrives in py.err.
    ASSERT_EQ(py.exit_code, 0) << py.err;
    // The counts Python finds are the ones --stats printed.
    std::istringstream counts(py.out);
    std::string label, ends, junctions, edges, length;
    // The script prints labels and values in turn, separated by spaces. Each label is read into
    // the same string and dropped; the values stay text, so the length is compared as printed,
    // with one decimal.
    counts >> label >> ends >> label >> junctions >> label >> edges >> label >> length;
    // The newline closes the number: without it a count of 12 would also be found in a line that
    // says 123.
    EXPECT_NE(r.out.find("ends:           " + ends + "\n"), std::string::npos) << r.out << py.out;
    EXPECT_NE(r.out.find("junctions:      " + junctions + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("edges:          " + edges + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("total length:   " + length + " px\n"), std::string::npos) << r.out;
    const auto pruned = r.out.find("pruned pixels:  ");
    // This has to stop the test: npos + 16 wraps around to 15, and the number would be read from
    // an unrelated place.
    ASSERT_NE(pruned, std::string::npos) << r.out;
    // The label is 16 characters long with its two spaces, and stoi stops at the first character
    // after the digits. A count above zero shows that the limit of 30 really removed something
    // from the sample.
    EXPECT_GT(std::stoi(r.out.substr(pruned + 16)), 0) << r.out;
    EXPECT_GT(std::stoi(junctions), 0);
}

TEST_F(SkeletonOutputs, SvgDrawnByARendererCoversTheSkeletonAndLittleElse) {
    if (::access(kRenderer.c_str(), X_OK) != 0)
        GTEST_FAIL() << kRenderer << " is missing (scripts/install-deps)";
    const fs::path skeleton = dir_ / "sample.png", svg = dir_ / "sample.svg",
                   drawn = dir_ / "drawn.png";
    const ProcessResult r = RunThin(
        {"-q", "--prune", "8", "--svg", svg.string(), Sample().string(), skeleton.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const BitImage expected = ReadImage(skeleton, {});
    // The drawing is forced to the skeleton's size in pixels, so that both images can be compared
    // at equal coordinates. The white background keeps undrawn areas from counting as object
    // pixels.
    const ProcessResult render = RunProgram(
        kRenderer, {"-b", "white", "-w", std::to_string(expected.width), "-h",
                    std::to_string(expected.height), "-o", drawn.string(), svg.string()});
    ASSERT_EQ(render.exit_code, 0) << render.err;
    // Drawn: darker than mid-grey, so more than half of the pixel is covered.
    const BitImage picture = ReadImage(drawn, {});
    // The loops below use one pair of coordinates for both images, so a difference in size must
    // end the test here.
    ASSERT_EQ(picture.width, expected.width);
    ASSERT_EQ(picture.height, expected.height);
    // Looks at the 3 by 3 block around a pixel, diagonals included. The bounds are tested before
    // the lookup because the block reaches outside the image at its borders.
    auto near_skeleton = [&](std::int32_t x, std::int32_t y) {
        for (std::int32_t dy = -1; dy <= 1; ++dy)
            for (std::int32_t dx = -1; dx <= 1; ++dx) {
                const std::int32_t nx = x + dx, ny = y + dy;
                if (nx >= 0 && ny >= 0 && nx < expected.width && ny < expected.height &&
                    expected.IsObject(nx, ny))
                    return true;
            }
        return false;
    };
    // Missed pixels are on the skeleton but not drawn. Drawn pixels off the skeleton are split in
    // two: those touching it are tolerated up to a tenth of its size, so 2000 skeleton pixels
    // allow 200, while a single one farther away fails.
    std::int64_t skeleton_pixels = 0, missed = 0, beside = 0, astray = 0;
    for (std::int32_t y = 0; y < expected.height; ++y)
        for (std::int32_t x = 0; x < expected.width; ++x) {
            skeleton_pixels += expected.IsObject(x, y);
            missed += expected.IsObject(x, y) && !picture.IsObject(x, y);
            if (!expected.IsObject(x, y) && picture.IsObject(x, y))
                ++(near_skeleton(x, y) ? beside : astray);
        }
    // With an empty skeleton nothing could be missed, and the comparison would say little.
    ASSERT_GT(skeleton_pixels, 1000);
    EXPECT_EQ(missed, 0) << missed << " of " << skeleton_pixels << " skeleton pixels not drawn";
    EXPECT_EQ(astray, 0) << astray << " pixels drawn away from the skeleton";
    // A line simplified within half a pixel may run on the edge between two
    // pixels and darken the neighbour too, here and there.
    EXPECT_LE(beside, skeleton_pixels / 10) << beside << " pixels drawn beside the skeleton";
}

TEST_F(SkeletonOutputs, BatchWritesTheGraphAndSvgBesideEachSkeleton) {
    const fs::path a = dir_ / "a.pbm", b = dir_ / "b.pbm", out = dir_ / "out";
    WriteFile(a, PbmBytes(Rectangle(30, 9, 3)));
    // The sample is copied under a short name, because batch outputs are named after their input:
    // b.pbm gives b-skeleton.png, .json and .svg.
    WriteFile(b, ReadFile(Sample()));
    const ProcessResult r = RunThin(
        {"-q", "-o", out.string(), "--graphs", "--svgs", "--prune", "5", a.string(), b.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::exists(out / (std::string(name) + "-skeleton.png")));
        // rfind with position 0 can match only at the very start, so this asks whether the file
        // begins with the text.
        EXPECT_EQ(ReadFile(out / (std::string(name) + "-skeleton.json")).rfind("{\"width\": ", 0),
                  0u);
        EXPECT_NE(ReadFile(out / (std::string(name) + "-skeleton.svg")).find("<polyline "),
                  std::string::npos);
    }
}

TEST_F(SkeletonOutputs, AFileThatCannotBeWrittenFailsTheRun) {
    const fs::path in = dir_ / "in.pbm";
    WriteFile(in, PbmBytes(Rectangle(20, 6, 2)));
    // The folder does not exist, so the graph cannot be created there.
    const fs::path graph = dir_ / "no-such-folder" / "g.json";
    const ProcessResult r =
        RunThin({"-q", "--graph", graph.string(), in.string(), (dir_ / "out.png").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot write " + graph.string()), std::string::npos) << r.err;
    // The skeleton's own folder is writable, so its absence shows that the failed graph held it
    // back.
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
}

TEST_F(SkeletonOutputs, ASkeletonThatCannotBeWrittenLeavesNoAnalysisFiles) {
    // The graph, SVG and branch table are made before the skeleton is
    // written, and go into place only after it.
    const fs::path in = dir_ / "in.pbm";
    WriteFile(in, PbmBytes(Rectangle(20, 6, 2)));
    const fs::path graph = dir_ / "g.json", svg = dir_ / "g.svg", csv = dir_ / "g.csv";
    // Only the skeleton's path is unusable; the graph, SVG and table could all be written, so
    // their absence is not due to their own paths.
    const fs::path skeleton = dir_ / "no-such-folder" / "out.png";
    const ProcessResult r =
        RunThin({"-q", "--stats", "--graph", graph.string(), "--svg", svg.string(), "--branches",
                 csv.string(), in.string(), skeleton.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot write " + skeleton.string()), std::string::npos) << r.err;
    for (const fs::path& p : {graph, svg, csv}) EXPECT_FALSE(fs::exists(p)) << p;
    // Goes beyond the three names above: a temporary file left under any other name is caught as
    // well.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename(), "in.pbm") << "left behind: " << entry.path();
}

}  // namespace
