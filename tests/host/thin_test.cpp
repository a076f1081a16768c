// thin end to end: the built command, loading the built plug-in, on files.

#include <gtest/gtest.h>

#include <pty.h>

#include <csignal>

#include "host_support.h"
#include "image_io.h"
#include "options.h"
#include "support/reference_pass.h"
#include "thinning_version.h"

using namespace thin;
using namespace host_test;

namespace {

// Runs the built thin command as a child process on small generated images and checks its exit
// code, messages and written files. A test usually writes its inputs into the fixture's scratch
// directory, starts thin through RunThin, then reads the result back and compares it as text, as a
// pixel count or against a separate reference implementation. Tests that name their own plug-in
// bypass RunThin, because it puts the built one in front. The tests expect exit code 1 for a
// refused option, plug-in or dialog, 2 for unusable input files and 130 after an interrupt. The
// last tests run thin on a pseudo-terminal to see its progress line and to send it signals.
class Thin : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so no test of this fixture starts an empty
    // program path.
    void SetUp() override {
        if (kThinProgram.empty()) GTEST_SKIP() << "thin is not built";
    }

    // The plug-in option goes in front of the caller's arguments, so tests may end their lists
    // with plain file names. A memory_limit of 0 sets no limit.
    ProcessResult RunThin(std::vector<std::string> args,
                          const std::function<void(const Running&)>& during = {},
                          std::size_t memory_limit = 0) {
#ifdef THINNING_PLUGIN_PATH
        // The freshly built plug-in, whatever lies beside thin.
        args.insert(args.begin(), {"--plugin", THINNING_PLUGIN_PATH});
#endif
        return host_test::RunProgram(kThinProgram, args, during, memory_limit);
    }

    // Thins `image` written as PBM and returns the skeleton thin wrote.
    BitImage ThinImageFile(const BitImage& image, const std::vector<std::string>& options = {}) {
        // The two names are fixed, so a second call in the same test replaces the files of the
        // first. Callers keep the returned image, not the paths.
        const fs::path in = dir_ / "in.pbm", out = dir_ / "out.pbm";
        WriteFile(in, PbmBytes(image));
        std::vector<std::string> args = options;
        args.push_back(in.string());
        args.push_back(out.string());
        const ProcessResult r = RunThin(args);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and works only in
        // functions returning void. After a failure the code therefore goes on to read the output.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return ReadImage(out, {});
    }

    // GoogleTest builds a new fixture object for each test, so file names such as bar.pbm can be
    // reused from test to test.
    ScratchDir dir_;
};

// Copies pixel by pixel through the accessors, so the two image types need not share a memory
// layout.
reference::BitImage ToReference(const BitImage& image) {
    reference::BitImage ref(image.width, image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) ref.SetObject(x, y, image.IsObject(x, y));
    return ref;
}

// Takes the image by value because the reference run thins it in place. The result goes back into
// a BitImage so that both sides of a comparison pass through the same ToText. The tests pass 0 as
// the limit when they compare with a run that has no --iterations.
std::vector<std::string> ReferenceText(reference::BitImage ref, int limit) {
    reference::Run(ref, limit);
    BitImage image = BitImage::Blank(ref.width, ref.height);
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) image.SetObject(x, y, ref.IsObject(x, y));
    return ToText(image);
}

TEST_F(Thin, WorkedExamplesGiveTheirExactSkeletons) {
    struct Case {
        const char* what;
        BitImage input;
        std::vector<std::string> skeleton;
    };
    // The third argument of Rectangle is the margin: 10 x 3 with margin 2 is a picture of 14 x 7
    // with the bar in columns 2 to 11 and rows 2 to 4. Its skeleton is row 3, columns 3 to 10, one
    // pixel shorter at each end. Bars of even thickness have no middle line, and the cases pin
    // which side stays: the lower row of the 8 x 2 bar and the right column of the 2 x 6 bar.
    const Case cases[] = {
        {"bar 10 x 3",
         Rectangle(10, 3, 2),
         {"..............", "..............", "..............", "...########...", "..............",
          "..............", ".............."}},
        {"bar 8 x 2",
         Rectangle(8, 2, 2),
         {"............", "............", "............", "...######...", "............",
          "............"}},
        {"bar 2 x 6",
         Rectangle(2, 6, 2),
         {"......", "......", "......", "...#..", "...#..", "...#..", "...#..", "......", "......",
          "......"}},
        {"rectangle 9 x 7",
         Rectangle(9, 7, 2),
         {".............", ".............", ".............", ".............", ".............",
          ".....###.....", ".............", ".............", ".............", ".............",
          "............."}},
    };
    for (const Case& c : cases) EXPECT_EQ(ToText(ThinImageFile(c.input)), c.skeleton) << c.what;
}

// Each pass that removes something peels one ring: 9 x 7 is 63 pixels, then 7 x 5 is 35, 5 x 3 is
// 15 and 3 x 1 is 3. The fourth pass finds nothing to remove, which is how thin knows it is done,
// and it is still counted.
TEST_F(Thin, StatsCountPassesAndPixels) {
    WriteFile(dir_ / "rect.pbm", PbmBytes(Rectangle(9, 7, 2)));
    const ProcessResult r =
        RunThin({"--stats", (dir_ / "rect.pbm").string(), (dir_ / "out.png").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The passes remove 28, 20, 12 and 0 pixels.
    EXPECT_NE(r.out.find("passes:         4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pixels removed: 60\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("object pixels:  63 before, 3 after\n"), std::string::npos) << r.out;
}

// Stops before the skeleton is reached, so half-thinned pictures are compared too. Limits 1 and 2
// leave 35 and 15 pixels of the 63.
TEST_F(Thin, IterationsLimitThePasses) {
    const BitImage rect = Rectangle(9, 7, 2);
    for (int limit : {1, 2}) {
        EXPECT_EQ(ToText(ThinImageFile(rect, {"--iterations", std::to_string(limit)})),
                  ReferenceText(ToReference(rect), limit))
            << limit;
    }
    WriteFile(dir_ / "rect.pbm", PbmBytes(rect));
    // The short form -n must act like --iterations. One pass takes off the outer ring, 63 - 35 =
    // 28 pixels.
    const ProcessResult r =
        RunThin({"-n", "1", "--stats", (dir_ / "rect.pbm").string(), (dir_ / "o.png").string()});
    EXPECT_NE(r.out.find("passes:         1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pixels removed: 28\n"), std::string::npos) << r.out;
}

TEST_F(Thin, TheSampleMatchesThePlainThinningRule) {
    // Read from the source tree, while the output goes to the scratch directory, so the test
    // leaves the examples untouched.
    const fs::path sample = fs::path(THINNING_SOURCE_DIR) / "examples" / "sample.pbm";
    const BitImage input = ReadImage(sample, {});
    const ProcessResult r = RunThin({sample.string(), (dir_ / "s.pbm").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ToText(ReadImage(dir_ / "s.pbm", {})), ReferenceText(ToReference(input), 0));
}

TEST_F(Thin, PngTiffAndGreyPgmOfOneShapeGiveOneSkeleton) {
    // An L of thick strokes with a filled block at its corner.
    BitImage shape = BitImage::Blank(40, 30);
    // The upright stroke is 7 pixels wide (columns 3 to 9), the foot 6 high (rows 21 to 26), and
    // the block fills columns 3 to 17 from row 14 down.
    for (int y = 3; y < 27; ++y)
        for (int x = 3; x < 37; ++x)
            if (x < 10 || y > 20 || (x < 18 && y > 13)) shape.SetObject(x, y, true);
    WriteFile(dir_ / "shape.pbm", PbmBytes(shape));
    WriteBitImage(dir_ / "shape.png", shape, ImageFormat::Png, false);
    WriteBitImage(dir_ / "shape.tif", shape, ImageFormat::Tiff, false);
    std::string pgm = "P5\n# grey shape\n40 30\n255\n";
    // Object pixels get greys from 63 to 96 and the background 180 to 209, so a cut-off between
    // the two ranges gives back the exact shape although neither side is one flat value. The cast
    // to char keeps the byte, also for values above 127.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            pgm += static_cast<char>(shape.IsObject(x, y) ? 60 + x : 180 + y % 40);
    WriteFile(dir_ / "shape.pgm", pgm);

    std::vector<std::string> expected;
    for (const char* name : {"shape.pbm", "shape.png", "shape.tif", "shape.pgm"}) {
        // The full input name stays in the output name, because the four inputs share the stem
        // shape and would otherwise write to one file.
        const fs::path out = dir_ / (std::string(name) + "-out.pbm");
        const ProcessResult r = RunThin({(dir_ / name).string(), out.string()});
        ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
        const auto skeleton = ToText(ReadImage(out, {}));
        // The first format sets the skeleton the others must match. That alone would pass if all
        // were wrong in the same way, so the reference check after the loop is needed.
        if (expected.empty()) expected = skeleton;
        EXPECT_EQ(skeleton, expected) << name;
    }
    EXPECT_EQ(expected, ReferenceText(ToReference(shape), 0));
}

TEST_F(Thin, OneCoreAndAllCoresWriteIdenticalFiles) {
    // Many blobs over an image large enough for the work to be split up.
    BitImage image = BitImage::Blank(700, 500);
    // A fixed seed gives the same blobs in each run, so a failure can be repeated. The unsigned
    // arithmetic wraps around by definition, and next returns the new seed.
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int k = 0; k < 60; ++k) {
        const int cx = static_cast<int>(next() % 700), cy = static_cast<int>(next() % 500);
        // Radii run from 5 to 34. Centres may lie near an edge, so the loops below clip each blob
        // to the picture, and some blobs touch the border.
        const int r = 5 + static_cast<int>(next() % 30);
        for (int y = std::max(0, cy - r); y < std::min(500, cy + r); ++y)
            for (int x = std::max(0, cx - r); x < std::min(700, cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) image.SetObject(x, y, true);
    }
    WriteFile(dir_ / "blobs.pbm", PbmBytes(image));
    for (const char* format : {"png", "tif", "pbm"}) {
        const fs::path one = dir_ / (std::string("one.") + format),
                       all = dir_ / (std::string("all.") + format);
        ASSERT_EQ(
            RunThin({"--single-thread", (dir_ / "blobs.pbm").string(), one.string()}).exit_code, 0);
        ASSERT_EQ(RunThin({(dir_ / "blobs.pbm").string(), all.string()}).exit_code, 0);
        // Compares whole files rather than decoded pixels, so a difference in the encoding fails
        // as well as one in the thinning.
        EXPECT_EQ(ReadFile(one), ReadFile(all)) << format;
    }
}

TEST_F(Thin, WritesBesideTheInputWithoutAnOutputName) {
    WriteFile(dir_ / "bar.pbm", PbmBytes(Rectangle(10, 3, 2)));
    const ProcessResult r = RunThin({(dir_ / "bar.pbm").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("bar-skeleton.png"), std::string::npos) << r.out;
    // The 10 x 3 bar thins to 8 pixels, which shows that the file holds the skeleton and not a
    // copy of the input.
    EXPECT_EQ(CountObjectPixels(ReadImage(dir_ / "bar-skeleton.png", {})), 8);
}

TEST_F(Thin, InvertThinsLightShapesAndKeepsTheirPolarity) {
    BitImage light = Rectangle(10, 3, 2);  // object bits are the rectangle
    // As a picture: a white bar on black.
    WriteBitImage(dir_ / "white-bar.png", light, ImageFormat::Png, true);
    const ProcessResult r =
        RunThin({"--invert", (dir_ / "white-bar.png").string(), (dir_ / "o.png").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Read with light pixels as the object, so the count covers the white skeleton. Pixel (3, 3)
    // is its left end, as in the worked example for this bar.
    const BitImage out = ReadImage(dir_ / "o.png", {128, true});
    EXPECT_EQ(CountObjectPixels(out), 8);
    EXPECT_TRUE(out.IsObject(3, 3));
    // Read without --invert, the skeleton is the dark part: everything else.
    EXPECT_EQ(CountObjectPixels(ReadImage(dir_ / "o.png", {})), 14 * 7 - 8);
}

TEST_F(Thin, OverlayShowsInputAndSkeleton) {
    WriteFile(dir_ / "bar.pbm", PbmBytes(Rectangle(10, 3, 2)));
    const ProcessResult r = RunThin({"--overlay", (dir_ / "ov.png").string(),
                                     (dir_ / "bar.pbm").string(), (dir_ / "sk.png").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Read as grey: the skeleton (red) and the input (light grey) differ
    // from the white background and from each other.
    const BitImage dark = ReadImage(dir_ / "ov.png", {100, false});   // red is darker than 100
    const BitImage inked = ReadImage(dir_ / "ov.png", {250, false});  // all but white
    // The skeleton lies inside the bar, so the red and grey pixels together number 10 x 3 = 30. A
    // skeleton drawn outside the input would raise this count.
    EXPECT_EQ(CountObjectPixels(dark), 8);
    EXPECT_EQ(CountObjectPixels(inked), 30);
}

// A blob in the corner and a line along the bottom row: the filter's own
// rule removes both, --preserve-topology keeps a pixel and the line, in a
// single run and in batch mode alike.
TEST_F(Thin, PreserveTopologyKeepsShapesThatTouchTheEdge) {
    const std::vector<std::string> art = {"##......", "##......", "........", "########"};
    const std::vector<std::string> kept = {"........", ".#......", "........", "########"};
    const BitImage image = FromText(art);
    EXPECT_EQ(ToText(ThinImageFile(image, {"--preserve-topology"})), kept);
    // The kept picture has 1 + 8 = 9 object pixels. The default rule must leave fewer, otherwise
    // the option would make no visible difference on this image.
    EXPECT_LT(CountObjectPixels(ThinImageFile(image)), 9);

    const fs::path in = dir_ / "edge.pbm", out = dir_ / "batch";
    WriteFile(in, PbmBytes(image));
    WriteFile(dir_ / "copy.pbm", PbmBytes(image));
    // Two files and two jobs, so the option has to reach every file of the batch, not just the
    // first.
    const ProcessResult r = RunThin({"--preserve-topology", "--stats", "-o", out.string(), "-j",
                                     "2", in.string(), (dir_ / "copy.pbm").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"edge-skeleton.png", "copy-skeleton.png"})
        EXPECT_EQ(ToText(ReadImage(out / name, {})), kept) << name;
}

TEST_F(Thin, RuleChoosesTheRuleByTheNameThePluginGivesIt) {
    const std::vector<std::string> art = {"##......", "##......", "........", "########"};
    const BitImage image = FromText(art);
    const auto topology = ToText(ThinImageFile(image, {"--preserve-topology"}));
    const auto filter = ToText(ThinImageFile(image));
    // If both rules gave the same picture, the cases below could not tell which one ran, so the
    // test stops here.
    ASSERT_NE(topology, filter);
    // Covers the name in different letter case, the form with an equals sign, and --rule together
    // with --preserve-topology when both ask for the same rule.
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> skeleton;
    } cases[] = {
        {{"--rule", "topology"}, topology},
        {{"--rule", "TOPOLOGY"}, topology},
        {{"--rule=Topology", "--preserve-topology"}, topology},
        {{"--rule", "filter"}, filter},
    };
    for (const auto& c : cases) EXPECT_EQ(ToText(ThinImageFile(image, c.options)), c.skeleton);

    const fs::path in = dir_ / "edge.pbm", out = dir_ / "batch";
    WriteFile(in, PbmBytes(image));
    const ProcessResult r = RunThin({"--rule", "topology", "-q", "-o", out.string(), in.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ToText(ReadImage(out / "edge-skeleton.png", {})), topology);
}

#ifdef THINNING_PLUGIN_PATH
TEST_F(Thin, UnknownRulesAreRefusedWithThePluginsList) {
    // Loads the plug-in in the test itself, so the expected names come from the plug-in and a new
    // rule needs no change here.
    const std::vector<RuleFacts> rules = Plugin::Load(fs::path(THINNING_PLUGIN_PATH))->Rules();
    const fs::path in = dir_ / "in.pbm";
    WriteFile(in, PbmBytes(Rectangle(10, 3, 2)));
    // One call names an output file and the other an output directory. In both, args[1] is the
    // refused name, which the message must repeat beside the rules that exist.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--rule", "no-such-rule", in.string(),
                                   (dir_ / "o.png").string()},
          std::vector<std::string>{"--rule", "skimage", "-o", (dir_ / "out").string(),
                                   in.string()}}) {
        const ProcessResult r = RunThin(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(args[1]), std::string::npos) << r.err;
        for (const RuleFacts& rule : rules) EXPECT_NE(r.err.find(rule.name), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir_ / "o.png"));
    // The directory must not even be created, so the rule has to be checked before any output is
    // prepared.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(Thin, HelpAndVersionListEveryRuleOfThePlugin) {
    const std::vector<RuleFacts> rules = Plugin::Load(fs::path(THINNING_PLUGIN_PATH))->Rules();
    ASSERT_GE(rules.size(), 2u);
    EXPECT_EQ(rules.front().name, "filter");
    const ProcessResult help = RunThin({"--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    const ProcessResult version = RunThin({"--version"});
    ASSERT_EQ(version.exit_code, 0) << version.err;
    for (const RuleFacts& rule : rules) {
        // The spaces around the name match an entry in the list of rules, not the same word inside
        // a sentence of the help text.
        EXPECT_NE(help.out.find("  " + rule.name + " "), std::string::npos) << rule.name;
        // The description, as far as its first line goes.
        const std::string start = rule.description.substr(0, rule.description.find(' ', 20));
        EXPECT_NE(help.out.find(start), std::string::npos) << start;
        EXPECT_NE(version.out.find(rule.name), std::string::npos) << rule.name;
    }
}
#endif

#if defined(OLDER_PLUGIN_PATH) && defined(UNLISTABLE_PLUGIN_PATH)
TEST_F(Thin, APluginWithoutARuleListHasTheFilterAndTopologyRules) {
    EXPECT_EQ(RuleNames(Plugin::Load(fs::path(OLDER_PLUGIN_PATH))->Rules()), "filter, topology");
    // Calls RunProgram directly, since RunThin would also insert the built plug-in.
    const auto run = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"--plugin", OLDER_PLUGIN_PATH});
        return host_test::RunProgram(kThinProgram, args);
    };
    const ProcessResult help = run({"--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    EXPECT_NE(help.out.find("  topology "), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("skimage"), std::string::npos) << help.out;
    const fs::path in = dir_ / "in.pbm";
    WriteFile(in, PbmBytes(Rectangle(10, 3, 2)));
    // This rule must be refused by name, with the two rules assumed for a plug-in that has no list
    // of its own.
    const ProcessResult refused = run({"--rule", "skimage-thin", in.string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("its rules: filter, topology\n"), std::string::npos) << refused.err;
    // The rule is known: the run gets as far as the plug-in, which thins nothing.
    const ProcessResult asked = run({"--rule", "topology", in.string()});
    EXPECT_EQ(asked.exit_code, 1);
    EXPECT_NE(asked.err.find("thins nothing"), std::string::npos) << asked.err;
}

TEST_F(Thin, APluginThatCannotListItsRulesIsRefusedWithItsReason) {
    try {
        Plugin::Load(fs::path(UNLISTABLE_PLUGIN_PATH));
        // Reached only when Load returns normally. Without it, a load that wrongly succeeds would
        // pass unnoticed.
        ADD_FAILURE() << "loaded";
    } catch (const PluginError& e) {
        EXPECT_NE(std::string(e.what()).find("the rule table is out of order"), std::string::npos)
            << e.what();
    }
    // No in.png is created: the run has to stop at the plug-in, and the message must be about its
    // rules rather than a missing input.
    const ProcessResult r =
        host_test::RunProgram(kThinProgram, {"--plugin", UNLISTABLE_PLUGIN_PATH, "in.png"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot list its rules"), std::string::npos) << r.err;
    // --help still works: it shows what every plug-in has.
    const ProcessResult help =
        host_test::RunProgram(kThinProgram, {"--plugin", UNLISTABLE_PLUGIN_PATH, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("cannot be loaded"), std::string::npos) << help.out;
}
#endif

// Five inputs on three jobs with the broken one in the middle: its failure must not stop the
// others, yet it must turn the exit code into 2.
TEST_F(Thin, BatchThinsTheGoodFilesAndReportsTheBrokenOne) {
    const fs::path in = dir_ / "in", out = dir_ / "out";
    fs::create_directory(in);
    WriteFile(in / "a.pbm", PbmBytes(Rectangle(10, 3, 2)));
    WriteFile(in / "b.pbm", PbmBytes(Rectangle(9, 7, 2)));
    WriteBitImage(in / "c.tif", Rectangle(8, 2, 2), ImageFormat::Tiff, false);
    // A PNG signature followed by plain text instead of chunks, so the file looks like a PNG at
    // its start and fails when it is decoded.
    WriteFile(in / "broken.png", "\x89PNG\r\n\x1a\nnot really");
    WriteFile(in / "d.pbm", PbmBytes(Rectangle(2, 6, 2)));
    const ProcessResult r =
        RunThin({"-o", out.string(), "-j", "3", (in / "a.pbm").string(), (in / "b.pbm").string(),
                 (in / "broken.png").string(), (in / "c.tif").string(), (in / "d.pbm").string()});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("broken.png"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4 of 5 files"), std::string::npos) << r.err;
    // The counts are those of the worked examples. The names show that PBM input gives PNG output,
    // while TIFF input stays TIFF.
    const std::pair<const char*, int> expected[] = {
        {"a-skeleton.png", 8}, {"b-skeleton.png", 3}, {"c-skeleton.tif", 6}, {"d-skeleton.png", 4}};
    for (const auto& [name, pixels] : expected) {
        ASSERT_TRUE(fs::exists(out / name)) << name;
        EXPECT_EQ(CountObjectPixels(ReadImage(out / name, {})), pixels) << name;
        EXPECT_NE(r.out.find(name), std::string::npos) << "one line per file: " << name;
    }
    EXPECT_FALSE(fs::exists(out / "broken-skeleton.png"));
}

TEST_F(Thin, BadInputsAreRefusedWithExitTwoAndNothingWritten) {
    WriteBitImage(dir_ / "good.png", Rectangle(40, 20, 4), ImageFormat::Png, false);
    const std::string png = ReadFile(dir_ / "good.png");
    // The closing IEND chunk of a PNG takes 12 bytes, so cutting 20 also damages the end of the
    // chunk before it.
    WriteFile(dir_ / "truncated.png", png.substr(0, png.size() - 20));
    WriteFile(dir_ / "empty.pbm", "");
    // P4 packs eight pixels into a byte: 64 x 64 needs 8 x 64 = 512 bytes, and only 300 follow the
    // header.
    WriteFile(dir_ / "short.pbm", "P4\n64 64\n" + std::string(300, '\0'));
    WriteFile(dir_ / "huge.pbm", "P4\n100000 100000\n" + std::string(4096, '\0'));
    // This header asks for 3750 x 30000 = 112.5 million bytes, which is under the size limit, so
    // the file is refused for its missing pixels. The 100000 x 100000 header above is refused for
    // its size alone.
    WriteFile(dir_ / "huge-but-fits.pbm", "P4\n30000 30000\n" + std::string(4096, '\0'));
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"truncated.png", "truncated or damaged PNG"},
        {"empty.pbm", "empty file"},
        {"short.pbm", "fewer pixels than its header promises"},
        {"huge.pbm", "image too large"},
        {"huge-but-fits.pbm", "fewer pixels than its header promises"},
    };
    // Refusing a header must not cost the memory it promises.
    const std::size_t limit = UnderAddressSanitizer() ? 0 : std::size_t{1} << 30;
    for (const Case& c : cases) {
        const fs::path input = dir_ / c.name;
        const ProcessResult r = RunThin({input.string()}, {}, limit);
        EXPECT_EQ(r.exit_code, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(input.string()), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
        // DefaultOutput gives the name thin would choose by itself, as these runs name no output.
        EXPECT_FALSE(fs::exists(DefaultOutput(input))) << c.name;
    }
}

TEST_F(Thin, MissingPluginIsAClearError) {
    WriteFile(dir_ / "bar.pbm", PbmBytes(Rectangle(10, 3, 2)));
    // Avoids RunThin, so the missing plug-in is the only one named on the command line.
    const ProcessResult r = host_test::RunProgram(
        kThinProgram, {"--plugin", (dir_ / "nowhere.so").string(), (dir_ / "bar.pbm").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("nowhere.so"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "bar-skeleton.png"));
}

#ifdef THINNING_PLUGIN_PATH
TEST_F(Thin, VersionNamesThinAndThePluginItLoads) {
    // Found by itself beside thin, and named with --plugin.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"},
          std::vector<std::string>{"--plugin", THINNING_PLUGIN_PATH, "--version"}}) {
        const ProcessResult r = host_test::RunProgram(kThinProgram, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Compares the whole first line, so nothing may follow the version on it. The two literals
        // are joined at compile time.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "thin " THINNING_VERSION);
        // The slash after "plug-in" requires an absolute path, also when thin found the plug-in by
        // itself.
        for (const char* text : {"plug-in /", "version 1.0.0\n", "API version 1.2\n"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}
#endif

TEST_F(Thin, VersionWithAMissingPluginStillNamesThinAndFails) {
    const ProcessResult r = host_test::RunProgram(
        kThinProgram, {"--plugin", (dir_ / "nowhere.so").string(), "--version"});
    EXPECT_EQ(r.exit_code, 1);
    // Standard output must hold exactly this one line, with the complaint about the plug-in on
    // standard error, so a script can still read the version.
    EXPECT_EQ(r.out, "thin " THINNING_VERSION "\n");
    EXPECT_NE(r.err.find("nowhere.so"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Sets or clears environment variables for one scope.
class ScopedEnvironment {
  public:
    // Remembers the present value before clearing it. The value is copied into a string because
    // the pointer from getenv may become invalid once the environment changes.
    void Unset(const char* name) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::unsetenv(name);
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests see the old
    // environment. Variables that were not set before are left unset.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Thin, DialogWithoutADisplayWritesNothingAndSaysWhy) {
    WriteFile(dir_ / "bar.pbm", PbmBytes(Rectangle(10, 3, 2)));
    // Must be declared before the run and outlive it, because the child takes its environment from
    // this process when it starts.
    ScopedEnvironment env;
    // QT_QPA_PLATFORM can select a Qt platform that needs no display, such as offscreen, so
    // clearing only the two display variables would not be enough.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.Unset(name);
    const ProcessResult r =
        RunThin({"--dialog", (dir_ / "bar.pbm").string(), (dir_ / "out.png").string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("dialog"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
}

}  // namespace

namespace {

// A plain TEST without the fixture, so it also runs when thin is not built.
TEST(Sample, TheCommittedSampleIsWhatItsScriptDraws) {
    const fs::path script = fs::path(THINNING_SOURCE_DIR) / "examples" / "make_sample.py";
    ScratchDir dir;
    const ProcessResult r =
        RunProgram("/usr/bin/env", {"python3", script.string(), (dir / "s.pbm").string()});
    // The env command exits with 127 when it cannot find the program, which separates a missing
    // python3 from a script that fails.
    if (r.exit_code == 127) GTEST_SKIP() << "no python3 to run the sample script";
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "s.pbm"),
              ReadFile(fs::path(THINNING_SOURCE_DIR) / "examples" / "sample.pbm"));
}

}  // namespace

namespace {

// A filled square that takes thousands of passes to thin.
BitImage LargeSquare(int size) {
    BitImage image = BitImage::Blank(size, size);
    for (int y = 100; y < size - 100; ++y) {
        auto row = image.Row(y);
        // Each byte of a row holds eight pixels, and a 0 bit is an object pixel. For size 6000 the
        // bytes 13 to 736 are cleared, columns 104 to 5895, so the shape is 5792 wide and 5800
        // high. At one ring per pass it needs about 2900 passes.
        for (int b = 100 / 8 + 1; b < (size - 100) / 8; ++b) row[b] = 0;
    }
    return image;
}

struct TerminalRun {
    bool opened = false;  // false: no terminal could be made
    // Stays -1 when the child is ended by a signal instead of exiting, so a test that expects 130
    // also shows that thin handled the signal itself.
    int exit_code = -1;
    std::string shown;  // what the terminal showed (standard error)
    std::string out;    // standard output
};

// Runs thin with its standard error on a terminal. `react` sees the text
// shown so far each time more arrives, and may signal the child.
TerminalRun RunOnTerminal(const std::vector<std::string>& args,
                          const std::function<void(pid_t, const std::string&)>& react = {}) {
    TerminalRun run;
    int master = -1, slave = -1;
    run.opened = ::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0;
    if (!run.opened) return run;
    ScratchDir capture;
    const fs::path out_path = capture / "stdout";
    std::vector<std::string> all{kThinProgram};
#ifdef THINNING_PLUGIN_PATH
    all.insert(all.end(), {"--plugin", THINNING_PLUGIN_PATH});
#endif
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so that vector must be complete before this
    // loop and stay unchanged until execv. The null pointer after them ends the list, as execv
    // requires.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        // Standard input comes from /dev/null so the child cannot wait for typing. Standard output
        // goes to a file, which leaves the terminal as the only stream the parent must keep
        // draining.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::execv(kThinProgram.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(slave);
    // The parent has just closed its own copy of the slave end. While that stayed open, the read
    // below would wait forever after the child had exited.
    char buffer[4096];
    // Once the last slave end is closed, read gives 0 or, on Linux, an error. Both end the loop.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        run.shown.append(buffer, static_cast<std::size_t>(n));
        // Gets all the text so far, not just the new piece, so a phrase split over two reads is
        // still found. The same phrase is therefore seen again on later calls, and callers must
        // remember what they have done.
        if (react) react(pid, run.shown);
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    // Read only after waitpid, when the child can write no more.
    run.out = ReadFile(out_path);
    return run;
}

TEST_F(Thin, ProgressLineOnlyOnATerminalAndNotWhenQuiet) {
    // Long enough (about a second) for several redraws.
    WriteFile(dir_ / "square.pbm", PbmBytes(LargeSquare(6000)));
    const std::string in = (dir_ / "square.pbm").string(), out = (dir_ / "o.png").string();
    // One thread and a limit of 300 passes, far below what the square needs, so the run is slow
    // enough to show progress but still ends by itself.
    const TerminalRun shown = RunOnTerminal({"--single-thread", "-n", "300", in, out});
    if (!shown.opened) GTEST_SKIP() << "no terminal available";
    EXPECT_EQ(shown.exit_code, 0) << shown.shown;
    EXPECT_NE(shown.shown.find("thin: pass "), std::string::npos) << shown.shown;
    EXPECT_NE(shown.shown.find(" of at most 300, "), std::string::npos) << shown.shown;
    EXPECT_NE(shown.shown.find("% of the pass, "), std::string::npos) << shown.shown;
    const TerminalRun quiet = RunOnTerminal({"-q", "--single-thread", "-n", "300", in, out});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.shown.find("thin: pass"), std::string::npos) << quiet.shown;
    // Not a terminal: nothing but the result.
    const ProcessResult piped = RunThin({"--single-thread", "-n", "300", in, out});
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.err, "");
}

// Ctrl-C arrives once the progress line shows that passes are running.
TEST_F(Thin, CtrlCStopsTheRunAndWritesWhatWasDone) {
    const BitImage square = LargeSquare(6000);
    WriteFile(dir_ / "square.pbm", PbmBytes(square));
    const fs::path out = dir_ / "square-out.png";
    // Guards against a second signal: the callback fires for each new piece of text, and another
    // SIGINT would make thin quit without writing. The signal is sent with kill because the
    // pseudo-terminal is not the child's controlling terminal.
    bool sent = false;
    const TerminalRun r =
        RunOnTerminal({"--stats", (dir_ / "square.pbm").string(), out.string()},
                      [&](pid_t pid, const std::string& shown) {
                          if (!sent && shown.find("thin: pass") != std::string::npos) {
                              ::kill(pid, SIGINT);
                              sent = true;
                          }
                      });
    if (!r.opened) GTEST_SKIP() << "no terminal available";
    ASSERT_TRUE(sent) << "the run ended before any progress showed: " << r.shown;
    // 130 is 128 plus 2, the number of SIGINT, the shell's usual code for an interrupted program.
    EXPECT_EQ(r.exit_code, 130) << r.shown;
    EXPECT_NE(r.shown.find("interrupted after"), std::string::npos) << r.shown;
    ASSERT_TRUE(fs::exists(out));
    const BitImage partial = ReadImage(out, {});
    EXPECT_EQ(partial.width, 6000);
    // Stopped early: some layers peeled off, far from the skeleton (which
    // is a handful of pixels).
    const std::int64_t left = CountObjectPixels(partial);
    EXPECT_LT(left, CountObjectPixels(square));
    // Even after 2500 passes about 792 x 800 pixels would be left, so this bound holds for any
    // stop that the pass check below accepts.
    EXPECT_GT(left, 100000);
    const auto passes_at = r.out.find("passes:");
    ASSERT_NE(passes_at, std::string::npos) << r.out;
    // Skips the 7 characters of "passes:", and stoi ignores the blanks after them. A full run
    // needs about 2900 passes, so a count below 2500 shows a real early stop.
    EXPECT_LT(std::stoi(r.out.substr(passes_at + 7)), 2500);
}

TEST_F(Thin, SecondCtrlCQuitsAtOnceWithoutWriting) {
    WriteFile(dir_ / "square.pbm", PbmBytes(LargeSquare(6000)));
    const fs::path out = dir_ / "square-out.png", overlay = dir_ / "square-overlay.png";
    // Counts the signals sent: 0 waits for the progress line, 1 waits for thin to offer a second
    // Ctrl-C, and 2 sends nothing more.
    int sent = 0;
    const TerminalRun r =
        RunOnTerminal({"--overlay", overlay.string(), (dir_ / "square.pbm").string(), out.string()},
                      [&](pid_t pid, const std::string& shown) {
                          // Signals of one kind do not queue: the second goes once thin
                          // has taken the first, while it still finishes the pass and
                          // writes two pictures of 36 million pixels.
                          if (sent == 0 && shown.find("thin: pass") != std::string::npos) {
                              ::kill(pid, SIGINT);
                              sent = 1;
                          } else if (sent == 1 && shown.find("Ctrl-C again") != std::string::npos) {
                              ::kill(pid, SIGINT);
                              sent = 2;
                          }
                      });
    if (!r.opened) GTEST_SKIP() << "no terminal available";
    // Checked first, because without both signals the missing files below would prove nothing
    // about the second one.
    ASSERT_EQ(sent, 2) << r.shown;
    EXPECT_EQ(r.exit_code, 130) << r.shown;
    EXPECT_NE(r.shown.find("interrupted again"), std::string::npos) << r.shown;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(overlay));
    // Quitting in the middle of writing must also leave no half-written file behind under a name
    // containing "partial".
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos)
            << entry.path();
}

}  // namespace
