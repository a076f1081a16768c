// thin's commands: one image (or pages of one file), a batch of files into a
// folder, and the versions.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "batch_record.h"
#include "commands.h"
#include "cpu/cpu_limits.h"
#include "file_identity.h"
#include "image_io.h"
#include "interrupt.h"
#include "options.h"
#include "output_file.h"
#include "plugin.h"
#include "skeleton_outputs.h"
#include "thinning_run.h"
#include "thinning_version.h"

namespace thin {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitBadInput = 2;

std::string Quoted(const std::filesystem::path& p) {
    return p.string();
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// One page thinned: its counts (the skeleton itself is written and dropped)
// and what the skeleton's analysis found.
struct PageOutcome {
    RunResult result;
    SkeletonOutcome skeleton;
};

// Everything that can happen to one file, as an exit code and a message.
struct FileOutcome {
    int code = kExitOk;
    std::string message;             // for failures: the reason
    std::vector<PageOutcome> pages;  // one per page thinned
    bool Interrupted() const {
        return std::any_of(pages.begin(), pages.end(),
                           [](const PageOutcome& p) { return p.result.interrupted; });
    }
};

std::string StatsText(const PageOutcome& outcome, const char* indent) {
    const RunResult& r = outcome.result;
    std::ostringstream s;
    s << indent << "passes:         " << r.passes << '\n'
      << indent << "pixels removed: " << (r.objects_before - r.objects_after) << '\n'
      << indent << "object pixels:  " << r.objects_before << " before, " << r.objects_after
      << " after\n";
    s << indent << "wall time:      " << Seconds(r.seconds) << '\n';
    if (r.threads_seen) s << indent << "threads:        " << *r.threads_seen << '\n';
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
    if (const auto& w = outcome.skeleton.widths) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f px, spread %.2f px", w->mean, w->spread);
        s << indent << "mean width:     " << text << '\n';
    }
    return s.str();
}

SkeletonRequest SkeletonRequestFor(const Options& o,
                                   const std::optional<std::filesystem::path>& graph,
                                   const std::optional<std::filesystem::path>& svg,
                                   const std::optional<std::filesystem::path>& branches) {
    SkeletonRequest request;
    request.prune = o.prune;
    request.graph = graph;
    request.svg = svg;
    request.branches = branches;
    request.tolerance = o.tolerance;
    request.svg_widths = o.svg_widths;
    request.counts = o.stats;
    return request;
}

ImageFormat OutputFormat(const Options& o, const std::filesystem::path& output) {
    if (output == "-")
        return o.format ? FormatFromName(*o.format).value_or(ImageFormat::Png) : ImageFormat::Png;
    return FormatFromExtension(output).value_or(ImageFormat::Png);
}

// How each image of a command runs: on how many threads, and what it shows.
struct PageRun {
    std::int32_t threads = 1;
    bool progress = false;
    bool watch_threads = false;  // only one image runs at a time
};

// thin's progress line on standard error, redrawn at most every 200 ms
// while a run goes on and cleared when it ends.
class ProgressLine : public RunObserver {
  public:
    explicit ProgressLine(bool shown) : shown_(shown) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() override {
        static const char kClear[] = "\r\x1b[K";
        if (drew_) [[maybe_unused]]
            auto w = ::write(STDERR_FILENO, kClear, sizeof kClear - 1);
    }

    void Look(const RunProgress& p) override {
        if (!shown_ || p.seconds - drawn_at_ < kRedrawSeconds) return;
        char most[32] = "";
        if (p.limit > 0) std::snprintf(most, sizeof most, " of at most %d", p.limit);
        char line[128];
        const int n =
            std::snprintf(line, sizeof line, "\rthin: pass %d%s, %3d%% of the pass, %.1f s\x1b[K",
                          p.pass, most, p.percent, p.seconds);
        if (n > 0) [[maybe_unused]]
            auto w = ::write(STDERR_FILENO, line, static_cast<std::size_t>(n));
        drawn_at_ = p.seconds;
        drew_ = true;
    }

  private:
    static constexpr double kRedrawSeconds = 0.2;
    bool shown_;
    bool drew_ = false;
    double drawn_at_ = 0;  // the run's seconds at the last drawing
};

RunResult ThinPage(const Plugin& plugin, const Options& o, const BitImage& image,
                   const PageRun& how) {
    RunOptions run;
    run.iterations = o.iterations;
    run.multi_core = how.threads > 1;
    run.threads = how.threads;
    run.watch_threads = how.watch_threads;
    run.rule = o.RuleName();
    run.dialog = o.dialog;
    // Raised by Ctrl-C.
    const StopFlag stop;
    ProgressLine line(how.progress);
    return ThinImage(plugin, image, run, stop.Stop(), &line);
}

// Prunes and analyses a finished skeleton as asked. An interrupted run
// leaves no skeleton to analyse; its image is written as it is.
SkeletonOutcome AfterThinning(RunResult& result, const BitImage& image,
                              const SkeletonRequest& after) {
    if (result.interrupted) return {};
    SkeletonOutcome outcome = ProcessSkeleton(result.skeleton, image, after);
    // An interrupt during the analysis ends the run as one during thinning:
    // the image is written, nothing else.
    if (outcome.interrupted) result.interrupted = true;
    return outcome;
}

// What is kept once the skeleton is written: the counts only.
PageOutcome Counts(RunResult result, SkeletonOutcome skeleton) {
    result.skeleton = BitImage{};
    return {std::move(result), std::move(skeleton)};
}

// Thins every page of a multi-page TIFF into one multi-page Group 4 TIFF.
// After an interrupt, the page being thinned is the last one written.
void ThinPages(const Plugin& plugin, const Options& o, ImageSource& source,
               const std::filesystem::path& output, const ReadLimits& limits,
               const SkeletonRequest& after, const PageRun& run, FileOutcome& outcome) {
    TiffPageWriter writer(output, o.invert);
    const Binarization how{o.threshold, o.invert};
    for (std::int32_t page = 0; page < source.PageCount(); ++page) {
        const BitImage image = source.ReadPage(page, how, limits);
        RunResult result = ThinPage(plugin, o, image, run);
        SkeletonOutcome analysed = AfterThinning(result, image, after);
        writer.AddPage(result.skeleton);
        outcome.pages.push_back(Counts(std::move(result), std::move(analysed)));
        if (outcome.pages.back().result.interrupted) break;
    }
    writer.Commit();
    for (auto& page : outcome.pages) page.skeleton.CommitFiles();
}

FileOutcome ThinFile(const Plugin& plugin, const Options& o, const std::filesystem::path& input,
                     const std::filesystem::path& output, const SkeletonRequest& after,
                     const PageRun& run) {
    FileOutcome outcome;
    // Which file a write failure is about.
    std::filesystem::path writing = output;
    try {
        const Binarization how{o.threshold, o.invert};
        ReadLimits limits;
        if (o.max_pixels != 0) limits.max_pixels = o.max_pixels;
        const auto source = ImageSource::Open(input, limits);
        const std::int32_t pages = source->PageCount();
        const ImageFormat format = OutputFormat(o, output);
        // In a batch, --page picks a page of the multi-page inputs; a
        // one-page input is thinned whole.
        const std::int32_t page = o.Batch() && pages == 1 ? 0 : o.page;
        if (pages > 1 && page == 0) {
            // The overlay, graph, SVG and branch table each show one page.
            const bool one_page_outputs = o.overlay || after.graph || after.svg || after.branches;
            if (format == ImageFormat::Tiff && !one_page_outputs) {
                ThinPages(plugin, o, *source, output, limits, after, run, outcome);
                return outcome;
            }
            outcome.code = kExitError;
            outcome.message =
                "is a TIFF of " + std::to_string(pages) +
                " pages: choose one with --page N, or write all of them into a .tif" +
                (one_page_outputs ? " without --overlay, --graph, --svg or --branches" : "");
            return outcome;
        }
        const BitImage image = source->ReadPage(page == 0 ? 0 : page - 1, how, limits);
        RunResult result = ThinPage(plugin, o, image, run);
        SkeletonOutcome analysed;
        try {
            analysed = AfterThinning(result, image, after);
        } catch (const OutputError& e) {
            // ProcessSkeleton names the file itself.
            outcome.code = kExitError;
            outcome.message = e.what();
            return outcome;
        }
        WriteBitImage(output, result.skeleton, format, o.invert);
        if (o.overlay) {
            writing = *o.overlay;
            WriteOverlay(*o.overlay, image, result.skeleton);
        }
        // The analysis' files go into place only once the images are written.
        analysed.CommitFiles();
        outcome.pages.push_back(Counts(std::move(result), std::move(analysed)));
    } catch (const InputError& e) {
        outcome.code = kExitBadInput;
        outcome.message = e.what();
    } catch (const OutputError& e) {
        outcome.code = kExitError;
        outcome.message = "cannot write " +
                          (writing == "-" ? std::string("standard output") : Quoted(writing)) +
                          ": " + e.what();
    } catch (const SettingsCancelled& e) {
        outcome.code = kExitError;
        outcome.message = std::string(e.what()) + "; nothing written";
    } catch (const std::exception& e) {
        outcome.code = kExitError;
        outcome.message = e.what();
    }
    return outcome;
}

std::string InputName(const std::filesystem::path& input) {
    return input == "-" ? std::string("standard input") : Quoted(input);
}

// Counts of every page, each headed by its number when there are several.
std::string PagesStatsText(const FileOutcome& outcome, const std::string& indent) {
    if (outcome.pages.size() == 1) return StatsText(outcome.pages.front(), indent.c_str());
    std::string text;
    for (std::size_t i = 0; i < outcome.pages.size(); ++i)
        text += indent + "page " + std::to_string(i + 1) + ":\n" +
                StatsText(outcome.pages[i], (indent + "  ").c_str());
    return text;
}

std::int32_t PassesOf(const FileOutcome& outcome) {
    std::int32_t passes = 0;
    for (const auto& p : outcome.pages) passes += p.result.passes;
    return passes;
}

double SecondsOf(const FileOutcome& outcome) {
    double seconds = 0;
    for (const auto& p : outcome.pages) seconds += p.result.seconds;
    return seconds;
}

}  // namespace

int RunSingle(const Plugin& plugin, const Options& o, std::int32_t processors) {
    const std::filesystem::path& input = o.inputs.front();
    const std::filesystem::path output = SingleOutput(o);
    std::vector<RunFile> outputs{{output, "skeleton"}};
    if (o.overlay) outputs.push_back({*o.overlay, "overlay"});
    if (o.graph) outputs.push_back({*o.graph, "graph"});
    if (o.svg) outputs.push_back({*o.svg, "SVG"});
    if (o.branches) outputs.push_back({*o.branches, "branch table"});
    if (const std::string clash = FindClash({{input, "input"}}, outputs); !clash.empty()) {
        std::cerr << "thin: refusing to run: " << clash << "; nothing written\n";
        return kExitError;
    }
    PageRun run;
    run.threads = o.threads != 0 ? o.threads : processors;
    run.progress = !o.quiet && ::isatty(STDERR_FILENO);
    run.watch_threads = o.stats;
    FileOutcome outcome =
        ThinFile(plugin, o, input, output, SkeletonRequestFor(o, o.graph, o.svg, o.branches), run);
    if (outcome.code != kExitOk) {
        std::cerr << "thin: " << InputName(input) << ": " << outcome.message << '\n';
        // Stopped while reading: nothing written, and an interrupted exit.
        return InterruptRequested() ? kInterruptedExitCode : outcome.code;
    }
    // Standard output may hold the image: reports go to standard error then.
    std::ostream& report =
        output == "-" || (o.overlay && *o.overlay == "-") ? std::cerr : std::cout;
    if (o.stats) report << PagesStatsText(outcome, "");
    const std::string written = output == "-" ? std::string("standard output") : Quoted(output);
    if (outcome.Interrupted()) {
        const std::int32_t passes = PassesOf(outcome);
        std::cerr << "thin: interrupted after " << passes << (passes == 1 ? " pass" : " passes")
                  << "; wrote the image as far as it got to " << written << '\n';
        return kInterruptedExitCode;
    }
    if (!o.quiet && &report == &std::cout) {
        std::cout << "wrote " << written;
        if (o.overlay) std::cout << " and " << Quoted(*o.overlay);
        if (o.graph) std::cout << " and " << Quoted(*o.graph);
        if (o.svg) std::cout << " and " << Quoted(*o.svg);
        if (o.branches) std::cout << " and " << Quoted(*o.branches);
        std::cout << '\n';
    }
    return kExitOk;
}

namespace {

// Jobs at most: every job holds a stop flag and up to five pending files
// (skeleton, graph, SVG, branch table, record) in the interrupt handler's tables and a
// few descriptors (input, those files, a TIFF's second handle) within the
// open-file limit.
unsigned MaxJobs() {
    constexpr rlim_t kDescriptorsPerJob = 8, kReserved = 32, kPendingPerJob = 5;
    rlimit limit{};
    rlim_t files = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        files = limit.rlim_cur;
    const rlim_t by_files =
        files > kReserved + kDescriptorsPerJob ? (files - kReserved) / kDescriptorsPerJob : 1;
    return static_cast<unsigned>(
        std::min<rlim_t>(by_files, static_cast<rlim_t>(MaxFilesAtOnce()) / kPendingPerJob));
}

}  // namespace

BatchPlan PlanBatch(const Plugin& plugin, const Options& o) {
    BatchPlan plan;
    // No output may be an input or another output; refused before anything
    // is written, the output folder included.
    std::vector<RunFile> inputs, outputs;
    for (const auto& input : o.inputs) {
        inputs.push_back({input, "input"});
        outputs.push_back(
            {BatchOutput(*o.output_dir, input), "skeleton of " + Quoted(input) + ","});
        if (o.batch_graphs)
            outputs.push_back(
                {BatchOutput(*o.output_dir, input, ".json"), "graph of " + Quoted(input) + ","});
        if (o.batch_svgs)
            outputs.push_back(
                {BatchOutput(*o.output_dir, input, ".svg"), "SVG of " + Quoted(input) + ","});
        if (o.batch_branches)
            outputs.push_back({BatchOutput(*o.output_dir, input, ".csv"),
                               "branch table of " + Quoted(input) + ","});
    }
    if (const std::string clash = FindClash(inputs, outputs); !clash.empty()) {
        plan.refusal = "refusing to run: " + clash + "; nothing written";
        return plan;
    }
    std::error_code ec;
    std::filesystem::create_directories(*o.output_dir, ec);
    if (!std::filesystem::is_directory(*o.output_dir)) {
        plan.refusal =
            "cannot create the output folder " + Quoted(*o.output_dir) + ": " + ec.message();
        return plan;
    }
    plan.partials_removed = RemoveAbandonedPartials(*o.output_dir);
    const std::string version = VersionText(plugin.FilterVersion());
    plan.reasons.reserve(o.inputs.size());
    for (const auto& input : o.inputs) {
        std::string reason = o.force ? "forced" : RedoReason(o, input, version);
        if (reason.empty()) ++plan.up_to_date;
        plan.reasons.push_back(std::move(reason));
    }
    return plan;
}

BatchFileResult ThinBatchFile(const Plugin& plugin, const Options& o,
                              const std::filesystem::path& input, std::int32_t threads,
                              bool watch_threads) {
    PageRun run;
    run.threads = threads;
    run.watch_threads = watch_threads;
    const auto output = BatchOutput(*o.output_dir, input);
    const auto graph =
        o.batch_graphs ? std::optional(BatchOutput(*o.output_dir, input, ".json")) : std::nullopt;
    const auto svg =
        o.batch_svgs ? std::optional(BatchOutput(*o.output_dir, input, ".svg")) : std::nullopt;
    const auto branches =
        o.batch_branches ? std::optional(BatchOutput(*o.output_dir, input, ".csv")) : std::nullopt;
    BatchFileResult result;
    // What the record says of the input is what it was before the read: an
    // input that changes while it is thinned is done again next time.
    const std::vector<RecordField> head = RecordHead(o, input, VersionText(plugin.FilterVersion()));
    FileOutcome outcome;
    try {
        RemoveOldOutputs(o, input);
        StagedOutputs staged;
        outcome =
            ThinFile(plugin, o, input, output, SkeletonRequestFor(o, graph, svg, branches), run);
        if (outcome.code == kExitOk) {
            // An interrupted run writes what it has, as thin always does,
            // but without a record: the next run does it again.
            if (outcome.Interrupted())
                staged.CommitAll();
            else
                CommitWithRecord(RecordPath(*o.output_dir, input), head, staged);
        }
    } catch (const OutputError& e) {
        outcome.code = kExitError;
        outcome.message = e.what();
    }
    result.code = outcome.code;
    result.message = outcome.message;
    result.interrupted = outcome.Interrupted();
    result.passes = PassesOf(outcome);
    result.seconds = SecondsOf(outcome);
    if (o.stats && outcome.code == kExitOk) result.stats = PagesStatsText(outcome, "        ");
    return result;
}

namespace {

// "2 new, 1 threshold changed": how many inputs were done for each reason,
// in the order the reasons first came up.
std::string ReasonCounts(const std::vector<std::string>& reasons) {
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const auto& reason : reasons) {
        if (reason.empty()) continue;
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& c) { return c.first == reason; });
        if (it == counts.end())
            counts.emplace_back(reason, 1);
        else
            ++it->second;
    }
    std::string text;
    for (const auto& [reason, n] : counts)
        text += (text.empty() ? "" : "; ") + std::to_string(n) + " " + reason;
    return text;
}

}  // namespace

int RunBatch(const Plugin& plugin, const Options& o, std::int32_t processors) {
    const BatchPlan plan = PlanBatch(plugin, o);
    if (!plan.refusal.empty()) {
        std::cerr << "thin: " << plan.refusal << '\n';
        return kExitError;
    }
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < plan.reasons.size(); ++i)
        if (!plan.reasons[i].empty()) todo.push_back(i);
    const std::size_t count = todo.size();

    // Each image on --threads N threads, or, by default, several images at
    // once on one thread each: that keeps the processors busy without
    // hand-overs between threads.
    const auto per_image = static_cast<unsigned>(std::max(o.threads, 1));
    const unsigned by_processors =
        std::max(1u, static_cast<unsigned>(std::max(processors, 1)) / per_image);
    const unsigned most = MaxJobs();
    if (o.jobs > most)
        std::cerr << "thin: -j " << o.jobs << " is more than can be open at once; running " << most
                  << " at a time\n";
    const unsigned jobs = std::max<std::size_t>(
        1, std::min<std::size_t>(std::min(o.jobs != 0 ? o.jobs : by_processors, most), count));
    const std::int32_t threads = o.threads != 0 ? o.threads
                                 : jobs == 1    ? std::max(processors, 1)
                                                : 1;

    std::mutex report;
    std::atomic<std::size_t> next{0};
    std::size_t done = 0, failed = 0, bad_input = 0, skipped = 0;
    std::vector<std::string> redone;  // the reasons of the inputs thinned
    auto work = [&] {
        for (std::size_t t; (t = next.fetch_add(1)) < count;) {
            const std::size_t i = todo[t];
            const auto& input = o.inputs[i];
            const auto output = BatchOutput(*o.output_dir, input);
            if (InterruptRequested()) {
                std::lock_guard lock(report);
                ++skipped;
                continue;
            }
            const BatchFileResult outcome =
                ThinBatchFile(plugin, o, input, threads, jobs == 1 && o.stats);
            std::lock_guard lock(report);
            if (outcome.code != kExitOk) {
                ++failed;
                if (outcome.code == kExitBadInput) ++bad_input;
                std::cerr << "failed  " << Quoted(input) << ": " << outcome.message << '\n';
                continue;
            }
            ++done;
            redone.push_back(plan.reasons[i]);
            if (!o.quiet) {
                const std::string& why = plan.reasons[i];
                std::cout << (outcome.interrupted ? "partial " : "ok      ") << Quoted(input)
                          << " -> " << Quoted(output) << " (" << outcome.passes
                          << (outcome.passes == 1 ? " pass, " : " passes, ")
                          << Seconds(outcome.seconds) << (why == "new" ? "" : "; " + why) << ")\n"
                          << outcome.stats;
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs && j < count; ++j) workers.emplace_back(work);
    for (auto& w : workers) w.join();

    std::ostream& summary = failed != 0 ? std::cerr : std::cout;
    const std::size_t all = o.inputs.size();
    if (!o.quiet || failed != 0 || skipped != 0) {
        summary << "thin: " << done << " of " << all << (all == 1 ? " file" : " files")
                << " thinned into " << Quoted(*o.output_dir);
        if (done != 0) summary << " (" << ReasonCounts(redone) << ")";
        if (plan.up_to_date != 0) summary << ", " << plan.up_to_date << " already up to date";
        if (failed != 0) summary << ", " << failed << " failed";
        if (skipped != 0) summary << ", " << skipped << " skipped after the interrupt";
        if (plan.partials_removed != 0)
            summary << "; removed " << plan.partials_removed
                    << (plan.partials_removed == 1 ? " partial file" : " partial files")
                    << " of earlier runs";
        summary << '\n';
    }
    if (InterruptRequested()) return kInterruptedExitCode;
    if (failed != 0) return bad_input == failed ? kExitBadInput : kExitError;
    return kExitOk;
}

// thin's own version, then the versions the plug-in reports about itself:
// what a bug report needs to name. A plug-in that cannot be loaded is an
// error, after thin's version is out.
int ReportVersions(const Options& o) {
    std::cout << "thin " << THINNING_VERSION << std::endl;
    try {
        const auto plugin = Plugin::Load(o.plugin);
        std::cout << "plug-in " << Quoted(plugin->Path()) << '\n'
                  << "  filter \"" << plugin->FilterName() << "\", version "
                  << VersionText(plugin->FilterVersion()) << '\n'
                  << "  API version " << VersionText(plugin->ApiVersion(), false) << '\n'
                  << "  rules " << RuleNames(plugin->Rules()) << '\n';
    } catch (const PluginError& e) {
        std::cerr << "thin: " << e.what() << '\n';
        return kExitError;
    }
    return kExitOk;
}

namespace {

// For --help: the rules of the plug-in thin would load, if it can load one.
std::optional<std::vector<RuleFacts>> ListPluginRules(
    const std::optional<std::filesystem::path>& path) {
    try {
        return Plugin::Load(path)->Rules();
    } catch (const PluginError&) {
        return std::nullopt;
    }
}

}  // namespace

int Main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    auto parsed = ParseCommandLine(args, std::cout, std::cerr, ListPluginRules);
    if (const int* code = std::get_if<int>(&parsed)) return *code;
    const Options& o = std::get<Options>(parsed);
    if (o.version) return ReportVersions(o);
    InstallInterruptHandler();
    std::unique_ptr<Plugin> plugin;
    try {
        plugin = Plugin::Load(o.plugin);
    } catch (const PluginError& e) {
        std::cerr << "thin: " << e.what() << '\n';
        return kExitError;
    }
    // The plug-in's own name of the rule asked for, whatever its letter case.
    const RuleFacts* rule = FindRule(plugin->Rules(), o.RuleName());
    if (rule == nullptr) {
        std::cerr << "thin: --rule " << o.RuleName() << " is not a rule of the plug-in "
                  << plugin->Path().string() << "; its rules: " << RuleNames(plugin->Rules())
                  << "\n";
        return kExitError;
    }
    Options run = o;
    run.rule = rule->name;
    // Read once: every run of this command shares the one count.
    const std::int32_t processors = FilterSpace::UsableProcessorCount();
    return run.Batch() ? RunBatch(*plugin, run, processors) : RunSingle(*plugin, run, processors);
}

}  // namespace thin
