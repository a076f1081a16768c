#pragma once
// thin's commands, beside the pieces they are made of, so that tests run
// them in process as well as through the executable. Each prints what thin
// prints and answers thin's exit code: 0 done, 1 usage or other error, 2 an
// input could not be read, 130 interrupted.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "options.h"
#include "plugin.h"

namespace thin {

// `processors` is what "every processor" means for the command: the count
// of processors it may use (FilterSpace::UsableProcessorCount), read once
// by Main.
//
// One input into one output (pages of a multi-page TIFF one after another),
// on --threads N threads or on `processors`.
int RunSingle(const Plugin& plugin, const Options& o, std::int32_t processors);
// Every input into the output folder, -j N at a time (default: `processors`
// divided by --threads); one line per file and a summary. A file that fails
// does not stop the others.
int RunBatch(const Plugin& plugin, const Options& o, std::int32_t processors);
// Before a batch: the run refused (`refusal`: why, nothing written) when
// an output would overwrite an input or another output, or the folder
// cannot be made; else the output folder made, the partial files of dead
// processes removed from it, and for every input why it is to be thinned
// ("" when its outputs are up to date; see batch_record.h).
struct BatchPlan {
    std::string refusal;
    std::vector<std::string> reasons;  // one per input
    std::size_t up_to_date = 0;
    int partials_removed = 0;
};
BatchPlan PlanBatch(const Plugin& plugin, const Options& o);

// One input of a batch: its old outputs and record removed, thinned on
// `threads` threads, the outputs and their record put in place together.
// `code` is thin's exit code for the file (0 done, 1 failed, 2 unreadable
// input) with the reason in `message`.
struct BatchFileResult {
    int code = 0;
    std::string message;
    bool interrupted = false;  // written as far as it got, without a record
    std::int32_t passes = 0;
    double seconds = 0;
    std::string stats;  // the --stats lines, indented
};
BatchFileResult ThinBatchFile(const Plugin& plugin, const Options& o,
                              const std::filesystem::path& input, std::int32_t threads,
                              bool watch_threads = false);

// thin's version, then the plug-in's.
int ReportVersions(const Options& o);
// The whole command line, as main() hands it over.
int Main(int argc, char** argv);

}  // namespace thin
