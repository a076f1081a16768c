// The command line: what is accepted, what is refused and where outputs go.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sstream>

#include "host_tree.h"
#include "options.h"

using namespace thin;

namespace {

// `result` holds Options when the program should go on, or an int exit status when it should stop
// at once: 0 after help, 1 after a refusal. `out` and `err` keep what was printed on the way.
struct Parsed {
    std::variant<Options, int> result;
    std::string out, err;
};

// Runs the parser as the program would, with the program name put in front, so tests list just the
// real arguments. Without a second argument the rule lister is an empty function, and the parser
// has to cope with that.
Parsed Parse(std::vector<std::string> args, const RuleLister& list_rules = {}) {
    args.insert(args.begin(), "thin");
    std::ostringstream out, err;
    Parsed p{ParseCommandLine(args, out, err, list_rules), "", ""};
    // The texts are collected after the parser has returned, when the streams hold everything it
    // wrote.
    p.out = out.str();
    p.err = err.str();
    return p;
}

TEST(Options, SingleFileDefaults) {
    const Parsed p = Parse({"scan.tif"});
    // This check has to come before std::get, which throws when the variant holds the int. ASSERT
    // leaves the test at that point and shows the parser's own message.
    ASSERT_TRUE(std::holds_alternative<Options>(p.result)) << p.err;
    const Options& o = std::get<Options>(p.result);
    EXPECT_EQ(o.iterations, 0);
    EXPECT_FALSE(o.single_thread);
    EXPECT_EQ(o.threshold, 128);
    EXPECT_FALSE(o.Batch());
    EXPECT_EQ(o.inputs, std::vector<std::filesystem::path>{"scan.tif"});
    // No output is filled in by the parser. The field stays empty and SingleOutput derives the
    // name when it is asked for.
    EXPECT_FALSE(o.output.has_value());
}

TEST(Options, TiffInputsGetTiffSkeletonsOthersPng) {
    struct Case {
        const char* input;
        const char* beside;  // DefaultOutput
        const char* batch;   // BatchOutput("out", input)
    };
    // The rows fix the naming rules. The extension is compared without regard to case and written
    // as .tif, so fax.TIFF gives fax-skeleton.tif. Just the last extension is dropped, so a.b.png
    // keeps a.b. A file called tif has no extension and gets PNG. Batch names lose the input's
    // folder: pages/scan.tif goes to out/scan-skeleton.tif.
    const Case cases[] = {
        {"pages/scan.tif", "pages/scan-skeleton.tif", "out/scan-skeleton.tif"},
        {"fax.TIFF", "fax-skeleton.tif", "out/fax-skeleton.tif"},
        {"x/a.b.png", "x/a.b-skeleton.png", "out/a.b-skeleton.png"},
        {"scan.pgm", "scan-skeleton.png", "out/scan-skeleton.png"},
        {"photo.jpg", "photo-skeleton.png", "out/photo-skeleton.png"},
        {"tif", "tif-skeleton.png", "out/tif-skeleton.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DefaultOutput(c.input), std::filesystem::path(c.beside)) << c.input;
        EXPECT_EQ(BatchOutput("out", c.input), std::filesystem::path(c.batch)) << c.input;
    }
}

TEST(Options, EveryOptionLandsInItsField) {
    // Two bare names without -o are the input and then the output, whereas in batch mode the
    // second would be another input.
    const Parsed p =
        Parse({"-n", "3", "--single-thread", "--threshold", "90", "--invert", "--overlay", "o.png",
               "--stats", "-q", "--plugin", "/x/libthinning-filter.so", "in.pgm", "out.tiff"});
    ASSERT_TRUE(std::holds_alternative<Options>(p.result)) << p.err;
    const Options& o = std::get<Options>(p.result);
    EXPECT_EQ(o.iterations, 3);
    EXPECT_TRUE(o.single_thread);
    EXPECT_EQ(o.threshold, 90);
    EXPECT_TRUE(o.invert);
    EXPECT_EQ(o.overlay, std::filesystem::path("o.png"));
    EXPECT_TRUE(o.stats);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.plugin, std::filesystem::path("/x/libthinning-filter.so"));
    // A named output is kept as typed: .tiff is accepted and not rewritten to the .tif that
    // derived names use.
    EXPECT_EQ(o.output, std::filesystem::path("out.tiff"));
}

TEST(Options, PreserveTopologyIsAskedForByName) {
    const Parsed plain = Parse({"in.png"});
    ASSERT_TRUE(std::holds_alternative<Options>(plain.result)) << plain.err;
    EXPECT_FALSE(std::get<Options>(plain.result).preserve_topology);
    // The switch takes no value, so what follows it is read as the next option, and it works in
    // batch mode too.
    const Parsed asked = Parse({"--preserve-topology", "-o", "out", "a.png", "b.png"});
    ASSERT_TRUE(std::holds_alternative<Options>(asked.result)) << asked.err;
    EXPECT_TRUE(std::get<Options>(asked.result).preserve_topology);
    EXPECT_TRUE(std::get<Options>(asked.result).Batch());
}

TEST(Options, RuleIsAskedForByNameAndPreserveTopologyIsTheTopologyRule) {
    // With no rule asked for the name is "filter". A name is handed on in the spelling it was
    // typed in, and both `--rule name` and `--rule=name` work. --preserve-topology together with
    // --rule Topology is accepted because both mean the same rule whatever the case, while pairing
    // it with skimage-thin is refused in RefusesWhatCannotWork.
    const struct {
        std::vector<std::string> args;
        const char* rule;
    } cases[] = {
        {{"in.png"}, "filter"},
        {{"--rule", "skimage-thin", "in.png"}, "skimage-thin"},
        {{"--rule=OpenCV-GuoHall", "-o", "out", "a.png", "b.png"}, "OpenCV-GuoHall"},
        {{"--preserve-topology", "in.png"}, "topology"},
        {{"--preserve-topology", "--rule", "Topology", "in.png"}, "Topology"},
        {{"--rule", "filter", "in.png"}, "filter"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.args);
        ASSERT_TRUE(std::holds_alternative<Options>(p.result)) << c.args.front() << ": " << p.err;
        EXPECT_EQ(std::get<Options>(p.result).RuleName(), c.rule) << c.args.front();
    }
}

TEST(Options, StandardInputWritesStandardOutputUnlessNamed) {
    // The format name is accepted in capitals. With "-" as input there is no file name to derive
    // an output from, so the result is "-" again, standard output.
    const Parsed piped = Parse({"--format", "TIFF", "-"});
    ASSERT_TRUE(std::holds_alternative<Options>(piped.result)) << piped.err;
    EXPECT_EQ(SingleOutput(std::get<Options>(piped.result)), std::filesystem::path("-"));
    // 2147483647 is the largest pixel limit accepted; one more, 2147483648, is among the refused
    // command lines.
    const Parsed named = Parse({"--page", "2", "--max-pixels", "2147483647", "-", "out.pbm"});
    ASSERT_TRUE(std::holds_alternative<Options>(named.result)) << named.err;
    const Options& o = std::get<Options>(named.result);
    EXPECT_EQ(SingleOutput(o), std::filesystem::path("out.pbm"));
    // The page stays as the user counted it, from 1. Readers that count from 0, as ReadPage does,
    // need it lowered by one.
    EXPECT_EQ(o.page, 2);
    EXPECT_EQ(o.max_pixels, 2147483647);
    EXPECT_EQ(SingleOutput(std::get<Options>(Parse({"a/b.tif"}).result)),
              std::filesystem::path("a/b-skeleton.tif"));
}

TEST(Options, BatchTakesEveryFileAsInput) {
    // With -o the folder is already named, so all three bare names are inputs. Without it the same
    // three names are refused.
    const Parsed p = Parse({"-o", "out", "-j", "3", "a.png", "b.png", "c.png"});
    ASSERT_TRUE(std::holds_alternative<Options>(p.result)) << p.err;
    const Options& o = std::get<Options>(p.result);
    EXPECT_TRUE(o.Batch());
    EXPECT_EQ(o.jobs, 3u);
    EXPECT_EQ(o.inputs.size(), 3u);
    EXPECT_EQ(BatchOutput("out", "x/a.b.png"), std::filesystem::path("out/a.b-skeleton.png"));
}

TEST(Options, RefusesWhatCannotWork) {
    // Most rows spoil one thing in an otherwise usable command line. "nan" has a row of its own
    // because comparisons with it are false, so a plain test for negative values would let it
    // through. The row with --version shows that an unknown option is still refused beside it, and
    // the last row ends where a value for --rule is due.
    const std::vector<std::vector<std::string>> refused = {
        {},                               // no input
        {"a.png", "b.png", "c.png"},      // several inputs without -o
        {"a.png", "b.jpg"},               // unknown output format
        {"a.png", "--overlay", "o.tif"},  // overlay must be PNG
        {"-n", "-1", "a.png"},            // negative limit
        {"-n", "x", "a.png"},
        {"--threshold", "0", "a.png"},
        {"--threshold", "256", "a.png"},
        {"-o", "d", "--overlay", "o.png", "a.png"},
        {"-o", "d", "--dialog", "a.png"},
        {"-j", "2", "a.png"},  // -j without batch
        {"-o", "d", "-j", "0", "a.png"},
        {"--no-such-option", "a.png"},
        {"--version", "--no-such-option"},
        {"--prune", "-1", "a.png"},
        {"--tolerance", "-0.5", "a.png"},
        {"--tolerance", "nan", "a.png"},
        {"--graph", "g.txt", "a.png"},              // the graph is JSON
        {"--svg", "c.png", "a.png"},                // the centrelines are SVG
        {"-o", "d", "--graph", "g.json", "a.png"},  // one file for many inputs
        {"-o", "d", "--svg", "c.svg", "a.png"},
        {"--graphs", "a.png"},  // batch only
        {"--svgs", "a.png"},
        {"--branches", "b.json", "a.png"},            // the branch table is CSV
        {"-o", "d", "--branches", "b.csv", "a.png"},  // one file for many inputs
        {"--branch-tables", "a.png"},                 // batch only
        {"--svg-widths", "a.png"},                    // widths of which SVG?
        {"-o", "d", "--svg-widths", "a.png", "b.png"},
        {"--max-pixels", "0", "a.png"},
        {"--max-pixels", "2147483648", "a.png"},  // beyond the plug-in's limit
        {"--page", "0", "a.tif"},                 // pages count from 1
        {"--format", "jpg", "-"},
        {"--format", "tif", "a.png", "b.png"},  // a named output has its own format
        {"-o", "d", "-"},                       // standard input has no name for batch mode
        {"-o", "d", "--format", "png", "a.png"},
        {"--preserve-topology", "--rule", "skimage-thin", "a.png"},  // two rules at once
        {"--rule", "", "a.png"},
        {"a.png", "--rule"},
    };
    for (const auto& args : refused) {
        const Parsed p = Parse(args);
        // The arguments are joined into one line so that a failure shows which command line was
        // let through.
        std::string line;
        for (const auto& a : args) line += a + " ";
        // The first command line that is accepted ends the test, since std::get<int> would throw
        // on it. A wrong status or an empty message is reported and the loop goes on.
        ASSERT_TRUE(std::holds_alternative<int>(p.result)) << line;
        EXPECT_EQ(std::get<int>(p.result), 1) << line;
        EXPECT_FALSE(p.err.empty()) << line;
    }
}

TEST(Options, AFolderAsTheOutputSuggestsBatchMode) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    // The two outputs are recognised as folders in different ways: the first by its trailing
    // slash, the second because it exists on disk.
    for (const std::string& output : {std::string("skeletons/"), folder.string()}) {
        const Parsed p = Parse({"scan.png", output});
        ASSERT_TRUE(std::holds_alternative<int>(p.result)) << output;
        EXPECT_EQ(std::get<int>(p.result), 1);
        // Status 1 alone would also fit a refusal for an unknown output format, so the message is
        // searched for the advice, with the folder repeated as typed.
        EXPECT_NE(p.err.find("use -o " + output), std::string::npos) << p.err;
    }
}

TEST(Options, VersionNeedsNoInputButHonoursThePlugin) {
    // The plug-in is loaded to report its versions, so --plugin still counts.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version", "--plugin", "/x/p.so"},
          std::vector<std::string>{"--plugin", "/x/p.so", "--version", "a.png"}}) {
        // --version yields Options and not an exit status as --help does, because the caller still
        // has to load the plug-in named there. The order of the two options makes no difference,
        // and an input beside them does no harm.
        const Parsed p = Parse(args);
        ASSERT_TRUE(std::holds_alternative<Options>(p.result)) << p.err;
        const Options& o = std::get<Options>(p.result);
        EXPECT_TRUE(o.version);
        EXPECT_EQ(o.plugin, std::filesystem::path("/x/p.so"));
    }
}

TEST(Options, SkeletonOutputsLandInTheirFields) {
    Parsed p = Parse(
        {"--prune", "12", "--graph", "g.JSON", "--svg", "c.svg", "--tolerance", "1.25", "in.png"});
    ASSERT_TRUE(std::holds_alternative<Options>(p.result)) << p.err;
    // This reference points into `p`, which is assigned again below. The later checks therefore go
    // back through p.result instead of using `o`.
    const Options& o = std::get<Options>(p.result);
    EXPECT_EQ(o.prune, 12);
    // The extension is checked without regard to case, but the path keeps its spelling.
    EXPECT_EQ(o.graph, std::filesystem::path("g.JSON"));
    EXPECT_EQ(o.svg, std::filesystem::path("c.svg"));
    // 1.25 and the default 0.5 are exact in binary, so they can be compared for equality.
    EXPECT_EQ(o.tolerance, 1.25);
    EXPECT_EQ(std::get<Options>(Parse({"in.png"}).result).tolerance, 0.5);

    // --svg-widths needs an SVG to apply to. It is accepted here beside --svg and below beside
    // --svgs, and refused on its own.
    p = Parse({"--branches", "b.CSV", "--svg", "c.svg", "--svg-widths", "in.png"});
    ASSERT_TRUE(std::holds_alternative<Options>(p.result)) << p.err;
    EXPECT_EQ(std::get<Options>(p.result).branches, std::filesystem::path("b.CSV"));
    EXPECT_TRUE(std::get<Options>(p.result).svg_widths);

    p = Parse(
        {"-o", "out", "--graphs", "--svgs", "--svg-widths", "--branch-tables", "a.png", "b.png"});
    ASSERT_TRUE(std::holds_alternative<Options>(p.result)) << p.err;
    EXPECT_TRUE(std::get<Options>(p.result).batch_graphs);
    EXPECT_TRUE(std::get<Options>(p.result).batch_svgs);
    EXPECT_TRUE(std::get<Options>(p.result).batch_branches);
    EXPECT_EQ(std::get<Options>(p.result).inputs.size(), 2u);
    // The third argument replaces the image extension, so a.b.png gives a.b-skeleton.json. Without
    // it the same input would give a.b-skeleton.png.
    EXPECT_EQ(BatchOutput("out", "x/a.b.png", ".json"),
              std::filesystem::path("out/a.b-skeleton.json"));
}

TEST(Options, HelpExplainsTheUse) {
    // No rule lister is passed, so the help has to be complete without one. It goes to standard
    // output with status 0, unlike a refusal, which writes to the error stream.
    const Parsed p = Parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<int>(p.result));
    EXPECT_EQ(std::get<int>(p.result), 0);
    for (const char* text :
         {"--iterations",    "--single-thread", "--dialog",   "--threshold", "--invert",
          "--overlay",       "--stats",         "--quiet",    "-o",          "-j",
          "--version",       "skeleton",        "Exit codes", "--prune",     "--graph",
          "--svg",           "--tolerance",     "--graphs",   "--svgs",      "--branches",
          "--branch-tables", "--svg-widths"})
        EXPECT_NE(p.out.find(text), std::string::npos) << text;
}

TEST(Options, HelpListsThePluginsRules) {
    std::optional<std::filesystem::path> asked_for;
    // The lister notes which plug-in it was asked about, so the test can tell that --plugin
    // reached it even though --help ends the run. An empty optional as its result means that no
    // list could be had.
    const RuleLister lister = [&asked_for](const std::optional<std::filesystem::path>& plugin) {
        asked_for = plugin;
        return std::optional<std::vector<RuleFacts>>({
            {"filter", 1, "repeat-edge", false, "", "The filter's own rule"},
            {"mirror-rule", 2, "fixed", true, "Some Tool 1.2 mirror()", "Reflects the mirror"},
        });
    };
    const Parsed p = Parse({"--plugin", "/x/p.so", "--help"}, lister);
    ASSERT_TRUE(std::holds_alternative<int>(p.result));
    EXPECT_EQ(std::get<int>(p.result), 0);
    EXPECT_EQ(asked_for, std::filesystem::path("/x/p.so"));
    // The lines are wrapped: one space for every run of white space.
    std::string help;
    // A white-space character is added as one space, and just when `help` is not empty and does
    // not already end in one. "Reflects the", a line break and four spaces, then "mirror" thus
    // becomes "Reflects the mirror", and phrases are found wherever the wrapping falls. The cast
    // is needed because isspace is undefined for negative char values.
    for (const char c : p.out)
        if (!std::isspace(static_cast<unsigned char>(c)) || (!help.empty() && help.back() != ' '))
            help += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    for (const char* text :
         {"--rule", "mirror-rule", "Reflects the mirror", "Some Tool 1.2 mirror()", "2 steps",
          "border fixed", "keeps topology", "1 step", "repeat-edge"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    // Each rule's facts belong to that rule, not the other one.
    const std::size_t mirror = help.find("mirror-rule");
    EXPECT_LT(help.find("repeat-edge"), mirror);
    // `find` gives the first match, so the phrase does not appear before mirror-rule, and the
    // filter rule, listed earlier, has not been given it. A failed search would pass here too, as
    // npos is larger than any position, but the loop above has already shown that the phrase is
    // there.
    EXPECT_GT(help.find("keeps topology"), mirror);

    // No plug-in to ask: the rules every plug-in has.
    const Parsed alone = Parse({"--help"}, [](const std::optional<std::filesystem::path>&) {
        // The empty optional stands for a plug-in that cannot be loaded. Help still succeeds with
        // status 0, says so and falls back to the built-in names.
        return std::optional<std::vector<RuleFacts>>();
    });
    ASSERT_TRUE(std::holds_alternative<int>(alone.result));
    EXPECT_NE(alone.out.find("cannot be loaded"), std::string::npos) << alone.out;
    EXPECT_NE(alone.out.find("topology"), std::string::npos) << alone.out;
    EXPECT_EQ(alone.out.find("mirror-rule"), std::string::npos);
}

TEST(Options, RuleListsAreReadFromThePluginsBlock) {
    // Builds one rule as a plug-in would send it, with numbers and flags as text. The names are
    // widened char by char, which is right for ASCII only.
    const auto rule = [](const char* name, const char* steps, const char* keeps) {
        TreeNode node(u"Rule", u"");
        node.Add(u"Name", std::u16string(name, name + std::strlen(name)));
        node.Add(u"Steps", std::u16string(steps, steps + std::strlen(steps)));
        node.Add(u"Border", u"background");
        node.Add(u"KeepsTopology", std::u16string(keeps, keeps + std::strlen(keeps)));
        node.Add(u"Reproduces", u"scikit-image skimage.morphology.thin");
        node.Add(u"Description", u"A rule");
        return node;
    };
    TreeNode root(u"Rules", u"");
    root.children = {rule("filter", "1", "0"), rule("skimage-thin", "2", "1")};
    // The marshalled block is a temporary that is gone after this statement, so the facts checked
    // below must not point into it.
    const std::vector<RuleFacts> rules = ReadRules(Marshal(root).data());
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1].name, "skimage-thin");
    EXPECT_EQ(rules[1].steps, 2);
    EXPECT_EQ(rules[1].border, "background");
    EXPECT_TRUE(rules[1].keeps_topology);
    EXPECT_FALSE(rules[0].keeps_topology);
    EXPECT_EQ(rules[1].reproduces, "scikit-image skimage.morphology.thin");
    // The names come in the order of the list, joined by a comma and a space.
    EXPECT_EQ(RuleNames(rules), "filter, skimage-thin");
    // The match ignores case but needs the whole name, so "skimage" finds nothing and gives a null
    // pointer. The pointer returned leads into `rules` itself and is good just as long as that
    // vector is neither changed nor destroyed.
    EXPECT_EQ(FindRule(rules, "SKIMAGE-Thin"), &rules[1]);
    EXPECT_EQ(FindRule(rules, "skimage"), nullptr);

    // Lists a host cannot use are refused, not half read.
    TreeNode no_steps = root;
    // The broken lists but the empty one are copies of `root` with one change. As `root` was read
    // above without an error, a refusal can be put down to that change. Index 1 is skimage-thin,
    // so a flaw in a later rule must reject the whole list even though the first rule is sound.
    no_steps.children[1].Remove(u"Steps");
    TreeNode bad_steps = root;
    bad_steps.children[1].Set(u"Steps", u"two");
    TreeNode no_name = root;
    no_name.children[0].Set(u"Name", u"");
    // A root without children is refused as well: a plug-in that offers no rule at all is treated
    // as an error, not as an empty list.
    TreeNode empty(u"Rules", u"");
    for (const TreeNode* broken : {&no_steps, &bad_steps, &no_name, &empty})
        EXPECT_THROW(ReadRules(Marshal(*broken).data()), TreeError);
}

}  // namespace
