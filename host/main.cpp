// thin: the command-line host of the thinning plug-in.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "image_io.h"
#include "interrupt.h"
#include "options.h"
#include "plugin.h"
#include "skeleton_outputs.h"
#include "thinning_run.h"
#include "thinning_version.h"

namespace FilterSpace::Host {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
// Reported for an InputError; a batch returns it only when every failed file failed that way.
constexpr int kExitBadInput = 2;

// Gives the path's text as it is and adds no quote marks.
std::string Quoted(const std::filesystem::path& p) { return p.string(); }

// Three decimals, so 1.5 becomes "1.500 s".
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Everything that can happen to one file, as an exit code and a message.
struct FileOutcome {
    // Starts as success, so ThinFile sets it only in its failure handlers. An interrupted run
    // keeps kExitOk, and callers must look at result.interrupted as well.
    int code = kExitOk;
    std::string message;  // for failures: the reason
    RunResult result;
    // Stays at its defaults when the run was interrupted, as ProcessSkeleton is then not called.
    SkeletonOutcome skeleton;
};

// Builds the whole block as one string, each line starting with `indent`, so a batch worker can
// print it in one go under its lock.
std::string StatsText(const FileOutcome& outcome, const char* indent) {
    const RunResult& r = outcome.result;
    std::ostringstream s;
    s << indent << "passes:         " << r.passes << '\n'
      << indent << "pixels removed: " << (r.objects_before - r.objects_after) << '\n'
      << indent << "object pixels:  " << r.objects_before << " before, " << r.objects_after << " after\n";
    s << indent << "wall time:      " << Seconds(r.seconds) << '\n';
    // Tests whether a number is present, not whether it is nonzero: a pruning that removed nothing
    // still prints 0.
    if (outcome.skeleton.pruned_pixels)
        s << indent << "pruned pixels:  " << *outcome.skeleton.pruned_pixels << '\n';
    if (const auto& c = outcome.skeleton.counts) {
        char length[32];
        std::snprintf(length, sizeof length, "%.1f", c->total_length);
        s << indent << "ends:           " << c->ends << '\n'
          << indent << "junctions:      " << c->junctions << '\n'
          << indent << "edges:          " << c->edges << '\n'
          << indent << "total length:   " << length << " px\n";
    }
    return s.str();
}

// The graph and SVG paths are parameters instead of being read from `o`, because a batch derives
// them for each input while a single run passes its options through.
SkeletonRequest SkeletonRequestFor(const Options& o, const std::optional<std::filesystem::path>& graph,
                                   const std::optional<std::filesystem::path>& svg) {
    SkeletonRequest request;
    request.prune = o.prune;
    request.graph = graph;
    request.svg = svg;
    request.tolerance = o.tolerance;
    request.counts = o.stats;
    return request;
}

// Reads, thins, analyses and writes one image, turning exceptions into an exit code and message.
// Batch workers depend on this: an exception leaving a thread's function would end the whole
// process.
FileOutcome ThinFile(const Plugin& plugin, const Options& o, const std::filesystem::path& input,
                     const std::filesystem::path& output, const SkeletonRequest& after, bool multi_core,
                     bool progress) {
    FileOutcome outcome;
    try {
        const Binarization how{o.threshold, o.invert};
        ReadLimits limits;
        // Zero means no limit was given and keeps the default in ReadLimits.
        if (o.max_pixels != 0) limits.max_pixels = o.max_pixels;
        const BitImage image = ReadImage(input, how, limits);
        RunOptions run;
        run.iterations = o.iterations;
        run.multi_core = multi_core;
        run.preserve_topology = o.preserve_topology;
        run.dialog = o.dialog;
        run.progress = progress;
        outcome.result = ThinImage(plugin, image, run);
        // An interrupted run leaves no skeleton to analyse; its image is written as it is.
        if (!outcome.result.interrupted) {
            // Caught here and not by the outer OutputError handler, which would put "cannot write"
            // and the image's path in front of a reason that concerns the analysis. Returning at
            // this point also leaves the image and the overlay unwritten.
            try {
                outcome.skeleton = ProcessSkeleton(outcome.result.skeleton, after);
            } catch (const OutputError& e) {
                outcome.code = kExitError;
                outcome.message = e.what();
                return outcome;
            }
        }
        // An extension that names no known format falls back to PNG.
        const auto format = FormatFromExtension(output);
        WriteBitImage(output, outcome.result.skeleton, format.value_or(ImageFormat::Png), o.invert);
        // Drawn from the image as read and the skeleton together. An interrupted run still gets
        // its overlay, though not its graph or SVG.
        if (o.overlay) WriteOverlay(*o.overlay, image, outcome.result.skeleton);
    } catch (const InputError& e) {
        outcome.code = kExitBadInput;
        outcome.message = e.what();
    } catch (const OutputError& e) {
        outcome.code = kExitError;
        outcome.message = "cannot write " + Quoted(output) + ": " + e.what();
    } catch (const SettingsCancelled& e) {
        outcome.code = kExitError;
        outcome.message = std::string(e.what()) + "; nothing written";
    } catch (const std::exception& e) {
        // Handlers are tried in order, so this general one has to stay last or it would hide the
        // specific codes and messages above.
        outcome.code = kExitError;
        outcome.message = e.what();
    }
    return outcome;
}

// Compares the files on disk, not the spelling of the paths, so a link to the input counts as the
// input. A `b` that does not exist yet, or a file system error, gives false.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::exists(b, ec) && std::filesystem::equivalent(a, b, ec);
}

// Handles the first input only and needs at least one. Clashing paths are refused before anything
// is read or written.
int RunSingle(const Plugin& plugin, const Options& o) {
    const std::filesystem::path& input = o.inputs.front();
    const std::filesystem::path output = o.output.value_or(DefaultOutput(input));
    // An option that was not given clashes with nothing.
    auto clashes = [&](const std::optional<std::filesystem::path>& extra) {
        return extra && (SameFile(input, *extra) || *extra == output || (o.overlay && *extra == *o.overlay));
    };
    if (SameFile(input, output) || (o.overlay && (SameFile(input, *o.overlay) || *o.overlay == output)) ||
        clashes(o.graph) || clashes(o.svg)) {
        std::cerr << "thin: refusing to overwrite " << Quoted(input) << " or to write two results into one file\n";
        return kExitError;
    }
    // Progress is shown only when stderr is a terminal, which keeps it out of redirected logs.
    const bool progress = !o.quiet && ::isatty(STDERR_FILENO);
    const bool multi_core = !o.single_thread;
    FileOutcome outcome = ThinFile(plugin, o, input, output, SkeletonRequestFor(o, o.graph, o.svg), multi_core, progress);
    if (outcome.code != kExitOk) {
        std::cerr << "thin: " << Quoted(input) << ": " << outcome.message << '\n';
        return outcome.code;
    }
    const RunResult& r = outcome.result;
    // Printed even with quiet set, and before the interrupt check, so a partial run reports its
    // numbers too.
    if (o.stats) std::cout << StatsText(outcome, "");
    if (r.interrupted) {
        std::cerr << "thin: interrupted after " << r.passes << (r.passes == 1 ? " pass" : " passes")
                  << "; wrote the image as far as it got to " << Quoted(output) << '\n';
        return kInterruptedExitCode;
    }
    if (!o.quiet) {
        std::cout << "wrote " << Quoted(output);
        if (o.overlay) std::cout << " and " << Quoted(*o.overlay);
        if (o.graph) std::cout << " and " << Quoted(*o.graph);
        if (o.svg) std::cout << " and " << Quoted(*o.svg);
        std::cout << '\n';
    }
    return kExitOk;
}

// Shares the inputs out among worker threads and sums up after they have all finished.
// `o.output_dir` must be set. A file that fails does not stop the others.
int RunBatch(const Plugin& plugin, const Options& o) {
    std::error_code ec;
    // The result is decided by the is_directory test below, so a folder that already exists is
    // fine; `ec` only supplies the message.
    std::filesystem::create_directories(*o.output_dir, ec);
    if (!std::filesystem::is_directory(*o.output_dir)) {
        std::cerr << "thin: cannot create the output folder " << Quoted(*o.output_dir) << ": " << ec.message() << '\n';
        return kExitError;
    }
    const std::size_t count = o.inputs.size();
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    // Never more workers than files: with no job count given, 8 hardware threads and 3 inputs, 3
    // workers start.
    const unsigned jobs = std::min<std::size_t>(o.jobs != 0 ? o.jobs : hardware, count);
    // Several images at once already keep the cores busy; each runs alone.
    const bool multi_core = jobs == 1 && !o.single_thread;

    // Two inputs with the same name would overwrite each other's skeleton.
    std::vector<std::string> clash(count);
    // The first input to claim an output path keeps it; later ones get a message in `clash` and
    // are failed by the worker. The table is complete before the threads start and only read
    // afterwards, so it needs no lock.
    std::set<std::filesystem::path> taken;
    for (std::size_t i = 0; i < count; ++i)
        if (!taken.insert(BatchOutput(*o.output_dir, o.inputs[i])).second)
            clash[i] = "has the same name as an earlier input; its skeleton would overwrite that one's";

    // Guards the four counters below and both output streams, so one file's lines are not mixed
    // with another's.
    std::mutex report;
    std::atomic<std::size_t> next{0};
    std::size_t done = 0, failed = 0, bad_input = 0, skipped = 0;
    auto work = [&] {
        // fetch_add hands each index to exactly one worker. Each worker stops at its first index
        // past the end, so with 3 files and 2 workers `next` finishes at 5.
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            const auto& input = o.inputs[i];
            const auto output = BatchOutput(*o.output_dir, input);
            // After an interrupt the remaining inputs are still drawn, but only counted, so done,
            // failed and skipped add up to `count`.
            if (InterruptRequested()) {
                std::lock_guard lock(report);
                ++skipped;
                continue;
            }
            FileOutcome outcome;
            if (!clash[i].empty()) {
                outcome.code = kExitError;
                outcome.message = clash[i];
            } else {
                const auto graph = o.batch_graphs ? std::optional(BatchOutput(*o.output_dir, input, ".json"))
                                                  : std::nullopt;
                const auto svg =
                    o.batch_svgs ? std::optional(BatchOutput(*o.output_dir, input, ".svg")) : std::nullopt;
                // Runs without the lock, so files are thinned in parallel and only the reporting
                // below is serialised.
                outcome = ThinFile(plugin, o, input, output, SkeletonRequestFor(o, graph, svg), multi_core, false);
            }
            std::lock_guard lock(report);
            if (outcome.code != kExitOk) {
                ++failed;
                if (outcome.code == kExitBadInput) ++bad_input;
                std::cerr << "failed  " << Quoted(input) << ": " << outcome.message << '\n';
                continue;
            }
            // Includes images cut short by an interrupt, which are labelled "partial" below.
            ++done;
            if (!o.quiet) {
                const RunResult& r = outcome.result;
                // Both labels are eight characters wide, like "failed  " and the indent given to
                // StatsText, so the columns line up.
                std::cout << (r.interrupted ? "partial " : "ok      ") << Quoted(input) << " -> " << Quoted(output)
                          << " (" << r.passes << (r.passes == 1 ? " pass, " : " passes, ") << Seconds(r.seconds) << ")\n";
                if (o.stats) std::cout << StatsText(outcome, "        ");
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);
    // The counters are read without the lock from here on, which is valid only once every worker
    // has been joined.
    for (auto& w : workers) w.join();

    std::ostream& summary = failed != 0 ? std::cerr : std::cout;
    // Quiet hides the summary only when nothing failed and nothing was skipped.
    if (!o.quiet || failed != 0 || skipped != 0) {
        summary << "thin: " << done << " of " << count << (count == 1 ? " file" : " files") << " thinned into "
                << Quoted(*o.output_dir);
        if (failed != 0) summary << ", " << failed << " failed";
        if (skipped != 0) summary << ", " << skipped << " skipped after the interrupt";
        summary << '\n';
    }
    // An interrupt takes precedence over failures in the exit code.
    if (InterruptRequested()) return kInterruptedExitCode;
    // With 3 failures, 3 of them bad input give 2, but 2 of them give 1.
    if (failed != 0) return bad_input == failed ? kExitBadInput : kExitError;
    return kExitOk;
}

// thin's own version, then the versions the plug-in reports about itself:
// what a bug report needs to name. A plug-in that cannot be loaded is an
// error, after thin's version is out.
int ReportVersions(const Options& o) {
    // endl flushes, so this line is out before the plug-in is loaded.
    std::cout << "thin " << THINNING_VERSION << std::endl;
    try {
        const auto plugin = Plugin::Load(o.plugin);
        std::cout << "plug-in " << Quoted(plugin->Path()) << '\n'
                  << "  filter \"" << plugin->FilterName() << "\", version " << plugin->FilterVersion() << '\n'
                  << "  API version " << plugin->ApiVersion() << '\n';
    } catch (const PluginError& e) {
        std::cerr << "thin: " << e.what() << '\n';
        return kExitError;
    }
    return kExitOk;
}

// ParseCommandLine yields either an exit code, returned at once, or the options. `o` refers into
// `parsed`, which therefore has to live until the run ends.
int Main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    auto parsed = ParseCommandLine(args, std::cout, std::cerr);
    if (const int* code = std::get_if<int>(&parsed)) return *code;
    const Options& o = std::get<Options>(parsed);
    if (o.version) return ReportVersions(o);
    // Installed before the plug-in loads: an interrupt during loading is remembered, and a batch
    // then skips its files.
    InstallInterruptHandler();
    // Owned here while the runs borrow a reference; RunBatch joins its workers before returning,
    // so none outlives the plug-in.
    std::unique_ptr<Plugin> plugin;
    try {
        plugin = Plugin::Load(o.plugin);
    } catch (const PluginError& e) {
        std::cerr << "thin: " << e.what() << '\n';
        return kExitError;
    }
    return o.Batch() ? RunBatch(*plugin, o) : RunSingle(*plugin, o);
}

}  // namespace
}  // namespace FilterSpace::Host

// Last resort for exceptions that Main lets through, such as one thrown while starting a thread; 1
// is the same value as kExitError.
int main(int argc, char** argv) {
    try {
        return FilterSpace::Host::Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "thin: " << e.what() << '\n';
        return 1;
    }
}
