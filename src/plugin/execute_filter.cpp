// ImageFilter::ExecuteFilter: the execution driver.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "parallel/parallel.h"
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
std::int32_t LoadHook(std::int32_t* hook) { return std::atomic_ref<std::int32_t>(*hook).load(); }

// Copies `height` rows between images of possibly different strides; with
// equal strides that is one block copy, padding included.
void CopyImageRows(std::uint8_t* dest, std::int32_t dest_stride, const std::uint8_t* source,
                   std::int32_t source_stride, std::int32_t height) {
    if (dest == source || height <= 0) return;
    if (dest_stride == source_stride) {
        const std::size_t bytes = static_cast<std::size_t>(dest_stride) * static_cast<std::size_t>(height);
        if (bytes != 0) std::memcpy(dest, source, bytes);
        return;
    }
    const auto row_bytes = static_cast<std::size_t>(std::min(dest_stride, source_stride));
    if (row_bytes == 0) return;
    for (std::int32_t y = 0; y < height; ++y) {
        std::memcpy(dest + static_cast<std::ptrdiff_t>(y) * dest_stride,
                    source + static_cast<std::ptrdiff_t>(y) * source_stride, row_bytes);
    }
}

// What the host may rely on after every run, also one that ends by an
// exception: processed == total, the stop flag 0, and the record no longer
// pointing at the run's buffers.
class RunEnd {
public:
    explicit RunEnd(filtersettings& f) : f_(f), data_in_(f.DataIn), data_out_(f.DataOut),
                                         stride_out_(f.StrideOut), counters_(f.ChangeCounters) {}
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

// The partition aligns tasks to whole bytes of the pins' own pixel size,
// while the pass reads and writes one-bit pixels: only one-bit images split
// into tasks on the same bytes as the pass's own.
bool SplitsLikeThePass(const filtersettings& f) { return f.PixelSizeIn == 1 && f.PixelSizeOut == 1; }

// Sums the pass's removals and readies every slot for the next pass. No slot
// is retired: a task whose area removed nothing this pass may have pixels
// that become removable next pass, and skipping them would make the result
// depend on how many tasks the machine runs.
std::int64_t CollectRemovals(std::vector<std::int32_t>& counters) {
    std::int64_t sum = 0;
    for (std::int32_t& slot : counters) {
        if (slot > 0) sum += slot;
        slot = 0;
    }
    return sum;
}

}  // namespace

std::int32_t LogicalProcessors() {
    return static_cast<std::int32_t>(std::max(1U, std::thread::hardware_concurrency()));
}

RunOutcome RunFilterPasses(filtersettings& f, std::int32_t processors, PassFunction pass) {
    RunOutcome outcome;
    const bool multi_core = f.nCoreEnabled != 0 && processors > 1 && SplitsLikeThePass(f);
    outcome.slots = multi_core ? processors : 1;

    const RunEnd run_end(f);
    StoreHook(f.Processing_Size, f.Height * f.Width);
    f.TaskIndex = 0;
    f.nCoreExecutionSize = 2;
    std::vector<std::int32_t> counters(static_cast<std::size_t>(outcome.slots), 0);
    f.ChangeCounters = counters.data();

    // An empty image may come without pixels; the pass still needs somewhere
    // to write its no rows.
    std::uint8_t no_pixels = 0;
    if (f.DataOut == nullptr) {
        f.DataOut = &no_pixels;
        f.StrideOut = 0;
    }
    CopyImageRows(f.DataOut, f.StrideOut, f.DataIn, f.StrideIn, f.Height);
    std::vector<std::uint8_t> working(
        std::max<std::size_t>(1, static_cast<std::size_t>(f.StrideIn) * static_cast<std::size_t>(f.Height)));
    f.DataIn = working.data();

    // The executor keeps its worker threads and its layout for the whole
    // run; its destructor ends the threads before the run returns.
    std::unique_ptr<PassExecutor> executor;
    if (multi_core) executor = std::make_unique<PassExecutor>(processors);
    const std::int32_t limit = f.FilteringIterationsLimit;
    // A pass of a rule with sub-iterations is that many parallel steps, each
    // reading the image as the step before left it.
    const std::int32_t steps = StepsPerPass(f);
    while (limit == 0 || outcome.passes < limit) {
        for (std::int32_t step = 0; step < steps; ++step) {
            f.SubIteration = step;
            StoreHook(f.Processing_Ptr, 0);
            if (executor) {
                executor->CopyRows(working.data(), f.StrideIn, f.DataOut, f.StrideOut, f.Height);
            } else {
                CopyImageRows(working.data(), f.StrideIn, f.DataOut, f.StrideOut, f.Height);
            }
            outcome.result = multi_core ? executor->RunBoxes(&f, pass) : pass(&f, 0, 0, 0, 0, nullptr);
        }
        ++outcome.passes;
        if (CollectRemovals(counters) == 0) break;
    }
    return outcome;
}

bool ImageFilter::ExecuteFilter(const std::uint8_t* fs) { return ExecuteFilter(fs, LogicalProcessors()); }

bool ImageFilter::ExecuteFilter(const std::uint8_t* fs, std::int32_t processors) {
    std::string why_not;
    return ExecuteFilter(fs, processors, why_not);
}

bool ImageFilter::ExecuteFilter(const std::uint8_t* fs, std::int32_t processors, std::string& why_not) {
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
        why_not = outcome.passes == 0 ? "no pass was made (FilteringIterationsLimit is " +
                                            std::to_string(record->FilteringIterationsLimit) + ")"
                                      : "the last thinning pass refused the image";
    }
    return outcome.result;
}

}  // namespace FilterSpace
