#pragma once
// The command line of thin.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plugin.h"

namespace thin {

struct Options {
    std::int32_t iterations = 0;
    std::int32_t threads = 0;  // --threads N (--single-thread: 1); 0: every usable processor
    bool single_thread = false;
    bool preserve_topology = false;  // --preserve-topology: the same as --rule topology
    std::string rule;                // --rule NAME as given; "" when not named
    bool dialog = false;
    int threshold = 128;
    bool invert = false;
    std::optional<std::filesystem::path> overlay;
    bool stats = false;
    bool quiet = false;
    std::optional<std::filesystem::path> output_dir;  // batch mode
    bool force = false;                               // batch mode: redo up-to-date outputs
    unsigned jobs = 0;                                // 0: one per processor
    std::optional<std::filesystem::path> plugin;
    std::vector<std::filesystem::path> inputs;
    std::optional<std::filesystem::path> output;  // single-file mode
    std::int64_t max_pixels = 0;                  // 0: the readers' default limit
    bool version = false;                         // --version: report, thin nothing
    // After the skeleton (see src/analysis/).
    std::int32_t prune = 0;                      // remove end branches shorter than this; 0: none
    std::optional<std::filesystem::path> graph;  // single-file mode: the graph as JSON
    std::optional<std::filesystem::path> svg;    // single-file mode: the centrelines as SVG
    std::optional<std::filesystem::path> branches;  // single-file mode: the branch table as CSV
    bool batch_graphs = false;                      // batch mode: DIR/NAME-skeleton.json
    bool batch_svgs = false;                        // batch mode: DIR/NAME-skeleton.svg
    bool batch_branches = false;                    // batch mode: DIR/NAME-skeleton.csv
    bool svg_widths = false;                        // SVG edges stroked with their mean widths
    double tolerance = 0.5;                         // centreline simplification, pixels
    std::int32_t page = 0;  // --page N (from 1); 0: every page. Batch: multi-page inputs only
    std::optional<std::string> format;  // --format: standard output's format

    bool Batch() const { return output_dir.has_value(); }
    // The rule asked for: --rule, else topology for --preserve-topology,
    // else the filter's own. Checked against the plug-in's list once it is loaded.
    std::string RuleName() const;
};

// The rules the plug-in at `plugin` (the default candidates when not given)
// lists, for --help; nullopt when no plug-in can be loaded.
using RuleLister = std::function<std::optional<std::vector<RuleFacts>>(
    const std::optional<std::filesystem::path>& plugin)>;

// Parses the arguments (argv[0] included). Returns the options, or the exit
// code when the program should end at once: 0 after --help, 1 after a
// usage error, whose message has gone to `err`. With --version the options
// come back unchecked: no input is needed and the inputs are not looked at.
// --help lists the rules that `list_rules` finds.
std::variant<Options, int> ParseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                            std::ostream& err, const RuleLister& list_rules = {});

// Where a single run writes the skeleton: OUTPUT, else standard output ("-")
// for standard input, else DefaultOutput(INPUT).
std::filesystem::path SingleOutput(const Options& o);

// Where a single run writes without OUTPUT: INPUT's name without its
// extension, followed by "-skeleton.tif" for a TIFF (.tif, .tiff) and
// "-skeleton.png" for any other input, beside the input.
std::filesystem::path DefaultOutput(const std::filesystem::path& input);
// Where batch mode writes the skeleton of `input`: DIR/NAME-skeleton.tif or
// .png, as DefaultOutput names it.
std::filesystem::path BatchOutput(const std::filesystem::path& dir,
                                  const std::filesystem::path& input);
// Where batch mode writes the graph (".json"), the centrelines (".svg") or
// the branch table (".csv") of `input`: beside its skeleton, with the same
// name and this extension.
std::filesystem::path BatchOutput(const std::filesystem::path& dir,
                                  const std::filesystem::path& input, const char* extension);

}  // namespace thin
