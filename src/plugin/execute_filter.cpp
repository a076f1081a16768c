// ImageFilter::ExecuteFilter: the execution driver.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/cpu_limits.h"
#include "parallel/band_run.h"
#include "plugin/image_filter.h"
#include "plugin/refusal.h"
#include "plugin/run_driver.h"
#include "settings/xml_node.h"
#include "thinning/thinning.h"
#include "ui/ui.h"

namespace FilterSpace {
namespace {

// The host reads its counters and sets its stop flag from its own threads.
void StoreHook(std::int32_t* hook, std::int32_t value) {
    if (hook != nullptr) std::atomic_ref<std::int32_t>(*hook).store(value);
}
std::int32_t LoadHook(std::int32_t* hook) {
    return std::atomic_ref<std::int32_t>(*hook).load();
}

// What the host may rely on after every run, also one that ends by an
// exception: processed == total, the stop flag 0, and the record no longer
// pointing at the run's buffers.
class RunEnd {
  public:
    explicit RunEnd(filtersettings& f)
        : f_(f),
          data_in_(f.DataIn),
          data_out_(f.DataOut),
          stride_out_(f.StrideOut),
          counters_(f.ChangeCounters) {}
    ~RunEnd() {
        f_.DataIn = data_in_;
        f_.DataOut = data_out_;
        f_.StrideOut = stride_out_;
        f_.ChangeCounters = counters_;
        if (f_.Processing_Size != nullptr && f_.Processing_Ptr != nullptr)
            StoreHook(f_.Processing_Ptr, LoadHook(f_.Processing_Size));
        StoreHook(f_.nCoreKillSignal, 0);
    }
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;

  private:
    filtersettings& f_;
    std::uint8_t* data_in_;
    std::uint8_t* data_out_;
    std::int32_t stride_out_;
    std::int32_t* counters_;
};

// The pass reads and writes one-bit pixels: images whose pins say otherwise
// run on one thread, as they always have.
bool SplitsLikeThePass(const filtersettings& f) {
    return f.PixelSizeIn == 1 && f.PixelSizeOut == 1;
}

}  // namespace

std::int32_t LogicalProcessors() {
    return UsableProcessorCount();
}

namespace {

// The threads a run may use: every processor unless the host asked for fewer.
std::int32_t ThreadsAllowed(const filtersettings& f, std::int32_t processors) {
    if (f.nCoreThreads > 0) return std::min(f.nCoreThreads, processors);
    return processors;
}

}  // namespace

RunOutcome RunFilterPasses(filtersettings& f, std::int32_t processors, PassFunction pass,
                           const RunTuning& tuning) {
    RunOutcome outcome;
    const bool multi_core = f.nCoreEnabled != 0 && processors > 1 && SplitsLikeThePass(f);
    outcome.slots = multi_core ? processors : 1;

    const RunEnd run_end(f);
    StoreHook(f.Processing_Size, f.Height * f.Width);
    StoreHook(f.Processing_Passes, 0);
    f.TaskIndex = 0;
    f.nCoreExecutionSize = 2;
    // Every slot is back at 0 after each pass. None is retired: a band whose
    // rows removed nothing in one pass may have pixels that become removable
    // next pass, and skipping them would make the result depend on how many
    // threads the machine runs.
    std::vector<std::int32_t> counters(static_cast<std::size_t>(outcome.slots), 0);
    f.ChangeCounters = counters.data();

    const std::int32_t threads = multi_core ? ThreadsAllowed(f, processors) : 1;
    BandRunSettings settings;
    settings.pass = pass;
    settings.bands = BandsWorthRunning(f.Width, f.Height, threads, tuning.pixels_per_thread);
    settings.steps_per_pass = StepsPerPass(f);
    outcome.threads = settings.bands;
    const BandRunOutcome run = RunRowBands(f, settings);
    outcome.result = run.result;
    outcome.passes = run.passes;
    return outcome;
}

bool ImageFilter::ExecuteFilter(const std::uint8_t* fs) {
    return ExecuteFilter(fs, LogicalProcessors());
}

bool ImageFilter::ExecuteFilter(const std::uint8_t* fs, std::int32_t processors) {
    std::string why_not;
    return ExecuteFilter(fs, processors, why_not);
}

bool ImageFilter::ExecuteFilter(const std::uint8_t* fs, std::int32_t processors,
                                std::string& why_not) {
    why_not.clear();
    if (fs == nullptr) {
        why_not = "no settings tree was passed";
        return false;
    }
    // A run is started by a host that may have nobody at its screen: only a
    // host with a Qt application of its own gets a message box.
    Refusal refusal(ui::MessageWindow::HostApplication);
    std::unique_ptr<filtersettings> record;
    {
        const xml_node tree(fs);
        record.reset(XmlToMyStruct(tree, false, refusal));
    }
    if (!record) {
        why_not = refusal.Reason();
        return false;
    }
    const RunOutcome outcome = RunFilterPasses(*record, std::max(processors, 1));
    if (!outcome.result) {
        const std::int32_t limit = record->FilteringIterationsLimit;
        if (outcome.passes != 0) {
            why_not = "the last thinning pass refused the image";
        } else if (limit < 0) {
            why_not =
                "no pass was made (FilteringIterationsLimit is " + std::to_string(limit) + ")";
        } else {
            why_not = "the run made no pass";
        }
    }
    return outcome.result;
}

}  // namespace FilterSpace
