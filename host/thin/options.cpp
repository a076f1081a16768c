/*
 * Turns thin's argument list into an Options, or into the exit code with which the program should
 * end. ParseCommandLine lets CLI11 write into one Options and a few local strings, copies the
 * strings that were filled into the optional fields, and has Check look for combinations that make
 * no sense. Only after Check does it reshape the result: --single-thread becomes a thread count
 * and a second input becomes the output, so Check still sees both as they were typed. The
 * functions that name outputs share one rule with Check, so the path that is checked is the path a
 * run gets from SingleOutput.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <system_error>

#include "image_io.h"

namespace thin {
namespace {

constexpr const char* kDescription =
    "Thins the black shapes of an image down to their skeletons: lines one pixel wide\n"
    "running down the middle of every stroke and shape. thin reads PNG, TIFF (CCITT\n"
    "Group 4 scans included), JPEG and PBM/PGM/PPM; grey and colour images become\n"
    "black and white first (see --threshold). It loads the thinning plug-in\n"
    "libthinning-filter.so and runs it on every processor it may use (its CPU\n"
    "affinity and cgroup quota).\n"
    "\n"
    "  thin scan.png                    writes scan-skeleton.png beside scan.png\n"
    "  thin scan.tif out.pbm --stats    chooses the output format by its extension\n"
    "  thin -o skeletons/ pages/*.png   thins many files, several at once\n"
    "  thin map.png --prune 8 --svg map.svg   centrelines without spurs under 8 pixels\n";

// The naming rules and exit codes are spelled out here as plain text; a change to SkeletonName, to
// BatchOutput or to the codes returned must be made here as well.
constexpr const char* kFooter =
    "Outputs: .png (1-bit), .tif/.tiff (CCITT Group 4) or .pbm; - as INPUT reads\n"
    "standard input, as OUTPUT writes standard output. Without OUTPUT, and with -o DIR,\n"
    "a TIFF's skeleton is NAME-skeleton.tif and any other's NAME-skeleton.png. A\n"
    "multi-page TIFF is thinned page by page into a multi-page TIFF (--page N picks\n"
    "one page; with -o DIR it applies to multi-page inputs only).\n"
    "Exit codes: 0 done, 1 usage or other error, 2 an input could not be read, 130\n"
    "interrupted (Ctrl-C, SIGTERM or SIGHUP once stops and writes what was done so\n"
    "far, twice quits at once).";

// `extension` has to be given in lower case and with its dot, since only the path's side is
// lowered: "MAP.SVG" matches ".svg". The cast to unsigned char is needed because std::tolower is
// undefined for negative values, which a plain char can hold for non-ASCII bytes.
bool HasExtension(const std::filesystem::path& path, const char* extension) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == extension;
}

// "out/" and an existing folder: what someone who meant -o DIR types.
bool NamesAFolder(const std::filesystem::path& path) {
    // With an error_code, is_directory answers false instead of throwing for a path that does not
    // exist or cannot be examined, so a new output file passes. "out/" has no filename and counts
    // as a folder without the disk being asked.
    std::error_code ec;
    return !path.has_filename() || std::filesystem::is_directory(path, ec);
}

// Answers the first problem found among the options for graphs, SVGs and branch tables, or "" when
// there is none. Each mode has its own set of flags, and the message for a flag of the wrong mode
// names its counterpart.
std::string CheckAnalysis(const Options& o) {
    // Written as a negation on purpose: every comparison with NaN is false, so `tolerance < 0`
    // would let NaN through while this form refuses it.
    if (!(o.tolerance >= 0))
        return "--tolerance must be a number of pixels, 0 or more";  // NaN passes CLI11's range
    if (o.Batch()) {
        if (o.graph)
            return "--graph names one file; with -o DIR use --graphs (DIR/NAME-skeleton.json)";
        if (o.svg) return "--svg names one file; with -o DIR use --svgs (DIR/NAME-skeleton.svg)";
        if (o.branches)
            return "--branches names one file; with -o DIR use --branch-tables "
                   "(DIR/NAME-skeleton.csv)";
        if (o.svg_widths && !o.batch_svgs) return "--svg-widths draws the SVG of --svgs: add it";
        return {};
    }
    // From here on the run is a single one, since the batch branch above has returned in every
    // case.
    if (o.batch_graphs || o.batch_svgs || o.batch_branches)
        return "--graphs, --svgs and --branch-tables only apply with -o DIR; name the file with "
               "--graph FILE.json, --svg FILE.svg or --branches FILE.csv";
    if (o.svg_widths && !o.svg) return "--svg-widths draws the SVG of --svg: add --svg FILE.svg";
    if (o.graph && !HasExtension(*o.graph, ".json"))
        return "--graph writes JSON: name the file with .json";
    if (o.svg && !HasExtension(*o.svg, ".svg")) return "--svg writes SVG: name the file with .svg";
    if (o.branches && !HasExtension(*o.branches, ".csv"))
        return "--branches writes CSV: name the file with .csv";
    return {};
}

// Compares without regard to ASCII case. The sizes must be compared first: std::equal is given no
// end for `b` and would read past it if `b` were the shorter one.
bool SameRuleName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Answers the first problem as a message without the "thin: " prefix, or "" when the options fit
// together. It expects the options as parsed, with OUTPUT still standing as the second input; the
// order of the tests matters, as later ones index inputs that earlier ones have counted.
std::string Check(const Options& o) {
    if (std::string problem = CheckAnalysis(o); !problem.empty()) return problem;
    // `threads` is 0 when --threads was not given, so --single-thread alone passes, as does
    // --single-thread with --threads 1; --threads 4 beside it is refused.
    if (o.single_thread && o.threads > 1)
        return "--single-thread is --threads 1; it cannot be used with --threads " +
               std::to_string(o.threads);
    // Naming the same rule twice is accepted, in any case: --preserve-topology with --rule
    // Topology passes.
    if (o.preserve_topology && !o.rule.empty() && !SameRuleName(o.rule, "topology"))
        return "--preserve-topology is --rule topology; it cannot be used with --rule " + o.rule;
    if (o.format && !FormatFromName(*o.format))
        return "--format " + *o.format + " is not one thin writes: use png, tif or pbm";
    if (o.Batch()) {
        if (o.overlay) return "--overlay names one file; it cannot be used with -o DIR";
        if (o.dialog)
            return "--dialog cannot be used with -o DIR; give the limit with --iterations";
        if (o.format)
            return "--format names the format of standard output; it cannot be used with -o DIR";
        for (const auto& input : o.inputs)
            if (input == "-") return "standard input (-) cannot be thinned with -o DIR";
        return {};
    }
    // -j accepts 1 to 1024 only, so any value but 0 means that it was given.
    if (o.jobs != 0) return "-j only applies with -o DIR";
    if (o.force) return "--force only applies with -o DIR";
    if (o.inputs.size() > 2) return "several inputs need -o DIR (batch mode)";
    if (o.inputs.empty()) return "no input file given";
    if (o.inputs.size() == 2 && o.inputs[1] == "-" && o.overlay && *o.overlay == "-")
        return "the skeleton and the overlay cannot both go to standard output";
    // The same choice as SingleOutput makes, but worked out from `inputs` because `output` is not
    // filled in yet. For the single input pages/scan.jpg it gives pages/scan-skeleton.png.
    const auto output = o.inputs.size() == 2 ? o.inputs[1]
                        : o.inputs[0] == "-" ? "-"
                                             : DefaultOutput(o.inputs[0]);
    if (output == "-") return {};
    // A named file gets its format from its extension, so --format could only repeat or contradict
    // it.
    if (o.format)
        return "--format names the format of standard output (-); " + output.string() +
               " has its own";
    // Tested before the extension: a folder such as "out/" usually has none, and would otherwise
    // get the message about an unknown format instead of the hint to use -o.
    if (NamesAFolder(output))
        return output.string() + " is a folder: to thin into a folder, use -o " + output.string() +
               " (writes NAME-skeleton.png there)";
    if (!FormatFromExtension(output))
        return "cannot tell the output format of " + output.string() +
               ": use .png, .tif, .tiff or .pbm";
    if (o.overlay && *o.overlay != "-" && FormatFromExtension(*o.overlay) != ImageFormat::Png)
        return "the overlay is a PNG picture: name it with .png";
    return {};
}

// `text` in lines of at most `width` characters, each after `indent` spaces,
// the first after `first` instead.
std::string Wrapped(const std::string& first, std::size_t indent, const std::string& text,
                    std::size_t width = 80) {
    std::string out = first, line;
    // Pads `first` to the indent but keeps at least two spaces after it: with an indent of 24, a
    // `first` of 10 characters is filled to 24 columns and one of 30 to 32. The new size is never
    // below the old one, so nothing is cut off.
    out.resize(std::max(first.empty() ? 0 : first.size() + 2, indent), ' ');
    std::size_t column = out.size();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // `column > indent` means that something already stands on the line, so a word wider than
        // the whole line is put on a line of its own instead of being broken or looping. With a
        // width of 80 and column at 70, a word of 9 characters still fits (70 + 1 + 9 = 80) and
        // one of 10 moves to the next line.
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Skips the space just found; after the last word this goes past the end of `text` and
        // ends the loop.
        start = end + 1;
    }
    return out + "\n";
}

// The footer's list of rules: each name with its description and facts.
std::string RulesHelp(const std::optional<std::vector<RuleFacts>>& rules) {
    // No value means that no list could be had, which is not the same as an empty list: that would
    // print the heading alone.
    if (!rules)
        return Wrapped("", 0,
                       "Rules (--rule NAME): the plug-in cannot be loaded (thin --version says "
                       "why), so its list "
                       "cannot be shown; every plug-in "
                       "runs " +
                           std::string(kDefaultRule) + " (the default) and topology.");
    // Names of up to 20 characters keep the descriptions aligned in one column, as two spaces
    // stand before the name and two after it.
    constexpr std::size_t kIndent = 24;
    std::string text = "Rules (--rule NAME), as the plug-in lists them:\n";
    for (const RuleFacts& rule : *rules) {
        std::string facts = std::to_string(rule.steps) + (rule.steps == 1 ? " step" : " steps") +
                            " a pass, border " + rule.border +
                            (rule.keeps_topology ? ", keeps topology" : "");
        if (!rule.reproduces.empty()) facts += ", gives the output of " + rule.reproduces;
        if (rule.name == kDefaultRule) facts += "; the default";
        text += Wrapped("  " + rule.name, kIndent, rule.description + " (" + facts + ")");
    }
    return text;
}

}  // namespace

// A named rule wins. Check has refused a --rule that disagrees with --preserve-topology, so the
// order matters only for spelling: the name comes back as the user typed it, for instance
// "Topology".
std::string Options::RuleName() const {
    if (!rule.empty()) return rule;
    return preserve_topology ? "topology" : kDefaultRule;
}

// Meant for options that ParseCommandLine has checked for a single run: front() needs at least one
// input, and `output` is filled only once OUTPUT has been split from the inputs.
std::filesystem::path SingleOutput(const Options& o) {
    if (o.output) return *o.output;
    if (o.inputs.front() == "-") return "-";
    return DefaultOutput(o.inputs.front());
}

namespace {

// A TIFF may hold many pages, and only a TIFF can hold them all again.
std::string SkeletonName(const std::filesystem::path& input) {
    // Decided by the extension alone; the file is not opened. stem() drops only the last
    // extension, so "map.v2.tif" becomes "map.v2-skeleton.tif".
    const bool tiff = FormatFromExtension(input) == ImageFormat::Tiff;
    return input.stem().string() + (tiff ? "-skeleton.tif" : "-skeleton.png");
}

}  // namespace

std::filesystem::path DefaultOutput(const std::filesystem::path& input) {
    // For a bare file name parent_path() is empty, and the result is then a bare name too, in the
    // current folder.
    return input.parent_path() / SkeletonName(input);
}

std::filesystem::path BatchOutput(const std::filesystem::path& dir,
                                  const std::filesystem::path& input) {
    // The input's own folder is dropped, so a/scan.png and b/scan.png both lead to
    // DIR/scan-skeleton.png. Nothing here notices such a clash; PlanBatch is where it is refused.
    return dir / SkeletonName(input);
}

std::filesystem::path BatchOutput(const std::filesystem::path& dir,
                                  const std::filesystem::path& input, const char* extension) {
    // `extension` brings its own dot.
    return dir / (input.stem().string() + "-skeleton" + extension);
}

std::variant<Options, int> ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                            std::ostream& err, const RuleLister& list_rules) {
    Options o;
    CLI::App app{kDescription, "thin"};
    // CLI11 keeps references to these strings and to the fields of `o` and writes to them during
    // parse(), so they have to stay alive and in place until then.
    std::vector<std::string> files;
    std::string overlay, output_dir, plugin;
    app.footer(kFooter);
    // Made only when help is shown, from the plug-in --plugin names (read by then).
    app.footer([&list_rules, &plugin] {
        // Stays empty when the caller passed no lister, and RulesHelp then prints its text for a
        // plug-in that cannot be loaded. Capturing by reference is sound because help is produced
        // before ParseCommandLine returns.
        std::optional<std::vector<RuleFacts>> rules;
        if (list_rules)
            rules = list_rules(plugin.empty() ? std::nullopt
                                              : std::optional<std::filesystem::path>(plugin));
        return RulesHelp(rules);
    });
    app.get_formatter()->column_width(28);
    app.add_option("INPUT", files,
                   "The image to thin and, optionally, where to write its skeleton; with -o DIR, "
                   "every name is an input")
        ->option_text("[OUTPUT]");
    app.add_option("-n,--iterations", o.iterations,
                   "At most N thinning passes; 0 (default) thins to the skeleton")
        ->check(CLI::Range(0, 2147483647))
        ->option_text("N");
    app.add_flag("--single-thread", o.single_thread, "Run on one thread (--threads 1)");
    // The range starts at 1 so that 0, the value in a fresh Options, can only mean "not given".
    // --jobs, --max-pixels and --page rely on the same convention.
    app.add_option("--threads", o.threads,
                   "Most threads one image's run may use (default: every processor thin may "
                   "use, as its CPU affinity and cgroup CPU quota allow)")
        ->check(CLI::Range(1, 65536))
        ->option_text("N");
    app.add_option("--rule", o.rule,
                   "Thin with this rule (default " + std::string(kDefaultRule) +
                       "); the rules are listed below")
        ->option_text("NAME");
    app.add_flag("--preserve-topology", o.preserve_topology,
                 "Keep every shape and hole (the same as --rule topology): edges count as "
                 "background, and the skeleton is minimal");
    app.add_flag("--dialog", o.dialog,
                 "Choose the pass limit in the plug-in's settings dialog (needs a display)");
    app.add_option("--threshold", o.threshold,
                   "Grey level 1..255: darker pixels are the shapes (default 128)")
        ->check(CLI::Range(1, 255))
        ->option_text("T");
    app.add_flag("--invert", o.invert, "Light pixels are the shapes (for white on black images)");
    app.add_option("--overlay", overlay,
                   "Also write a PNG showing the input in grey and the skeleton in red")
        ->option_text("FILE");
    app.add_flag("--stats", o.stats,
                 "Print passes, removed pixels, object pixels before/after, the time and the "
                 "skeleton's ends, "
                 "junctions, edges, length and mean width");
    app.add_flag("-q,--quiet", o.quiet, "No progress line and no report of written files");
    app.add_option("-o,--output-dir", output_dir,
                   "Batch mode: thin every INPUT into DIR as NAME-skeleton.png (.tif for a TIFF)")
        ->option_text("DIR");
    app.add_flag("--force", o.force,
                 "Batch mode: thin every input again, also those whose outputs are up to date");
    app.add_option("-j,--jobs", o.jobs,
                   "Batch mode: images thinned at once (default: one per processor thin may use)")
        ->check(CLI::Range(1, 1024))
        ->option_text("N");
    // The lower bound is spelled as an int64 because CLI::Range takes both bounds as one type.
    app.add_option("--max-pixels", o.max_pixels,
                   "Refuse images of more than N pixels (default " +
                       std::to_string(kDefaultMaxPixels) + ", at most " +
                       std::to_string(kMaxPixels) + ")")
        ->check(CLI::Range(std::int64_t{1}, kMaxPixels))
        ->option_text("N");
    std::string graph, svg, branches;
    app.add_option("--prune", o.prune,
                   "Remove end branches (spurs) shorter than L pixels from the skeleton")
        ->check(CLI::Range(0, 2147483647))
        ->option_text("L");
    app.add_option("--graph", graph, "Also write the skeleton as a graph of nodes and edges (JSON)")
        ->option_text("FILE.json");
    app.add_option("--svg", svg, "Also write the skeleton's centrelines as SVG polylines")
        ->option_text("FILE.svg");
    app.add_option("--branches", branches,
                   "Also write a table of the skeleton's branches, one row per edge (CSV)")
        ->option_text("FILE.csv");
    app.add_flag("--svg-widths", o.svg_widths,
                 "Stroke each SVG line with the mean width of the shape along it");
    app.add_option("--tolerance", o.tolerance,
                   "How far the SVG lines may leave the pixel centres (default 0.5)")
        ->check(CLI::Range(0.0, 1e6))
        ->option_text("PX");
    app.add_flag("--graphs", o.batch_graphs, "Batch mode: also write DIR/NAME-skeleton.json");
    app.add_flag("--svgs", o.batch_svgs, "Batch mode: also write DIR/NAME-skeleton.svg");
    app.add_flag("--branch-tables", o.batch_branches,
                 "Batch mode: also write DIR/NAME-skeleton.csv");
    app.add_option(
           "--page", o.page,
           "Thin only page N (from 1) of a multi-page TIFF (with -o DIR: of each multi-page "
           "input; one-page inputs are thinned whole)")
        ->check(CLI::Range(1, std::numeric_limits<std::int32_t>::max()))
        ->option_text("N");
    std::string format;
    app.add_option("--format", format,
                   "Format of standard output (OUTPUT -): png (default), tif or pbm")
        ->option_text("F");
    app.add_option("--plugin", plugin,
                   "The plug-in to load (default: beside thin, then the install's lib folder)")
        ->option_text("PATH");
    // Not CLI11's own version flag: thin must read --plugin before it can
    // load the plug-in and report its versions.
    app.add_flag("--version", o.version,
                 "Print the versions of thin and of the plug-in it loads, and exit");

    // CLI11's parse() for a vector takes the arguments last to first and consumes them from the
    // back. {"thin", "a.png", "b.png"} becomes {"b.png", "a.png", "thin"}, and removing the last
    // element leaves the real arguments. An empty list has no program name to remove.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!reversed.empty()) reversed.pop_back();  // the program name
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp is itself a kind of ParseError, so it has to be caught first; otherwise
        // --help would end with exit code 1. exit() prints the help to `out` and answers 0.
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        // Called only for its message: CLI11 has its own exit code for each kind of error, and
        // thin answers 1 for all of them.
        app.exit(e, out, err);
        return 1;
    }
    // An empty string stands for "not given" and leaves the optional unset. Batch() depends on
    // this, as it asks only whether output_dir has a value.
    if (!overlay.empty()) o.overlay = overlay;
    if (!output_dir.empty()) o.output_dir = output_dir;
    if (!plugin.empty()) o.plugin = plugin;
    if (!graph.empty()) o.graph = graph;
    if (!svg.empty()) o.svg = svg;
    if (!branches.empty()) o.branches = branches;
    if (!format.empty()) o.format = format;
    o.inputs.assign(files.begin(), files.end());
    // Leaves before the checks and before the reshaping below, so here `threads` does not reflect
    // --single-thread and a second name is still among the inputs.
    if (o.version) return o;
    std::string problem = Check(o);
    // An empty `rule` already means "none named" and would quietly select the default, so only
    // CLI11's count can tell --rule "" from no --rule at all.
    if (problem.empty() && app.count("--rule") != 0 && o.rule.empty())
        problem = "--rule needs the name of a rule (see --help)";
    if (!problem.empty()) {
        err << "thin: " << problem << "\nRun with --help for more information.\n";
        return 1;
    }
    // Must follow Check, which compares --single-thread with the number the user gave to
    // --threads.
    if (o.single_thread) o.threads = 1;
    // "thin a.tif b.pbm" ends up with a.tif as the only input and b.pbm as `output`. In batch mode
    // both names stay inputs. Check has refused more than two for a single run, so exactly one is
    // left here.
    if (!o.Batch() && o.inputs.size() == 2) {
        o.output = o.inputs[1];
        o.inputs.pop_back();
    }
    return o;
}

}  // namespace thin
