// The worker pool, the pass executor and the static block and box executors.

#include "toolkit/executors.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "parallel/row_bands.h"
#include "toolkit/parallel_toolkit.h"
#include "toolkit/partition.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace FilterSpace {
namespace {

// Phases of a pass follow each other within microseconds; a worker that
// sleeps between them pays a wake-up of that order, so it spins this long
// before it sleeps.
constexpr std::chrono::microseconds kSpinBeforeSleep{200};
// A phase's claim counter has 16 bits; every thread may overshoot it by one
// claim, so tasks and threads each stay below half of that.
constexpr std::uint32_t kMostTasksPerPhase = 0x7FFF;
constexpr std::int32_t kMostThreads = 0x7FFF;

// The product is widened to 64 bits before the integer division, so an image with fewer pixels
// than kPixelsPerToolkitWorker gives 0 and stays on the calling thread. A zero width or height
// gives 0 as well.
bool TooSmallToShare(const filtersettings& f) {
    return static_cast<std::int64_t>(f.Width) * f.Height / kPixelsPerToolkitWorker <= 0 ||
           f.nCoreEnabled < 1;
}

// The pass gets the caller's own record and no progress semaphore, and its own return value is
// handed back. The pooled route returns true instead once its phases have run.
bool RunOnCallingThread(filtersettings* f, PassFunction pass) {
    return pass(f, 0, 0, f->Width, f->Height, nullptr);
}

// On x86 the pause instruction tells the processor that this is a spin loop. On other targets the
// body is empty and the loops simply poll.
void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// The generation fills the top 32 bits, the count bits 16 to 31 and the next index the low 16.
// Generation 3 with 5 tasks, 2 of them claimed, is 0x0000000300050002.
std::uint32_t GenerationOf(std::uint64_t state) {
    return static_cast<std::uint32_t>(state >> 32);
}
std::uint32_t CountOf(std::uint64_t state) {
    // The shift leaves the low generation bits above the count, and the mask removes them.
    return static_cast<std::uint32_t>(state >> 16) & 0xFFFF;
}
std::uint32_t NextOf(std::uint64_t state) {
    return static_cast<std::uint32_t>(state) & 0xFFFF;
}

// Puts the record's execution size back however the block executor leaves.
class ExecutionSizeRestorer {
  public:
    explicit ExecutionSizeRestorer(filtersettings& f) : f_(f), saved_(f.nCoreExecutionSize) {}
    // Runs on an exception too, so a pass that throws out of RunBlocks cannot leave the changed
    // size in the caller's record.
    ~ExecutionSizeRestorer() { f_.nCoreExecutionSize = saved_; }
    ExecutionSizeRestorer(const ExecutionSizeRestorer&) = delete;
    ExecutionSizeRestorer& operator=(const ExecutionSizeRestorer&) = delete;

  private:
    filtersettings& f_;
    std::int32_t saved_;
};

// The fields a layout depends on.
bool SameGeometry(const filtersettings& a, const filtersettings& b) {
    // A change in a field outside this list does not by itself cause a new layout. The record's
    // address and the box flag are compared separately in LayoutFor.
    return a.Width == b.Width && a.Height == b.Height && a.StrideOut == b.StrideOut &&
           a.PixelSizeIn == b.PixelSizeIn && a.PixelSizeOut == b.PixelSizeOut &&
           a.nCoreExecutionSize == b.nCoreExecutionSize;
}

}  // namespace

// --- nCoreProcessor ------------------------------------------------------------

nCoreProcessor::nCoreProcessor(WorkerPool& pool_to_serve)
    : pool(&pool_to_serve), thread([this] { ThreadEntryPoint(); }) {}

nCoreProcessor::~nCoreProcessor() {
    // The join returns only after Serve has returned, which needs ending_ set and a new generation
    // published first. Without both, this would wait forever.
    if (thread.joinable()) thread.join();
}

void nCoreProcessor::ThreadEntryPoint() noexcept {
    pool->Serve();
}

// --- WorkerPool ----------------------------------------------------------------

std::uint64_t WorkerPool::Pack(std::uint32_t generation, std::uint32_t count, std::uint32_t next) {
    // Nothing is masked here: count and next must each fit in 16 bits, or they would spill into
    // the field above.
    return (static_cast<std::uint64_t>(generation) << 32) |
           (static_cast<std::uint64_t>(count) << 16) | next;
}

WorkerPool::WorkerPool(std::int32_t threads) {
    // The calling thread does its share, so 4 threads means 3 workers. A request of 1 or less
    // creates none, and the caller then runs every task itself.
    const std::int32_t workers = std::clamp(threads, 1, kMostThreads) - 1;
    workers_.reserve(static_cast<std::size_t>(workers));
    try {
        for (std::int32_t i = 0; i < workers; ++i)
            workers_.push_back(std::make_unique<nCoreProcessor>(*this));
    } catch (...) {
        // The destructor does not run when a constructor throws, so the workers already started
        // have to be ended here. The flag is set before the publish because a worker looks at it
        // only after seeing a new generation.
        ending_.store(true);
        Publish(Pack(++generation_, 0, 0));
        workers_.clear();  // joins the started ones
        throw;
    }
}

WorkerPool::~WorkerPool() {
    ending_.store(true);
    // A count of 0 gives the woken workers nothing to claim. They are joined in the body, while
    // the atomics they read still exist.
    Publish(Pack(++generation_, 0, 0));
    workers_.clear();
}

void WorkerPool::Publish(std::uint64_t state) {
    // The state is stored before the wake word, so a worker woken by wake_ finds the new
    // generation already in state_.
    state_.store(state, std::memory_order_release);
    // Sleeping workers wait on the generation alone: a 32-bit word, which
    // the system's futex takes directly.
    wake_.store(GenerationOf(state), std::memory_order_release);
    if (!workers_.empty()) wake_.notify_all();
}

namespace {

// Lives on the stack of WorkerPool::RunPhase, which is enough because RunJobs does not return
// until every task has released the completion semaphore.
struct PassPhase {
    std::span<const PassTask> tasks;
    ProgressSemaphore* updater;
    std::vector<std::exception_ptr>* failures;  // one per task
};

// Each task writes only the failure slot of its own index, so the slots need no lock. Catching
// here also keeps the rule that a job must not throw: RunTask is noexcept, and an escaping
// exception would end the program.
void RunPassTask(void* context, std::uint32_t index) {
    auto& phase = *static_cast<PassPhase*>(context);
    const PassTask& task = phase.tasks[index];
    try {
        static_cast<void>(task.pass(task.record, task.x, task.y, task.w, task.h, phase.updater));
    } catch (...) {
        (*phase.failures)[index] = std::current_exception();
    }
}

}  // namespace

void WorkerPool::RunPhase(std::span<const PassTask> tasks, ProgressSemaphore* updater,
                          CompletionSemaphore& completion) {
    if (tasks.empty()) return;
    if (tasks.size() > kMostTasksPerPhase)
        throw std::length_error("worker pool: too many tasks in one phase");
    // Sized and cleared before the workers can see the phase, so they never resize the vector and
    // no failure from an earlier phase is left in it.
    failures_.assign(tasks.size(), nullptr);
    PassPhase phase{tasks, updater, &failures_};
    RunJobs(static_cast<std::uint32_t>(tasks.size()), RunPassTask, &phase, completion);
    // Order of tasks decides, not order of time: if tasks 5 and 2 both throw, the failure of task
    // 2 is rethrown even when 5 failed first, and the other is dropped.
    for (const std::exception_ptr& failure : failures_) {
        if (failure) std::rethrow_exception(failure);
    }
}

void WorkerPool::RunJobs(std::uint32_t count, Job job, void* context,
                         CompletionSemaphore& completion) {
    if (count == 0) return;
    if (count > kMostTasksPerPhase)
        throw std::length_error("worker pool: too many tasks in one phase");
    // These are plain fields. The release store in Publish makes them visible to a thread whose
    // claim reads the new state, so they must all be written before it.
    job_ = job;
    context_ = context;
    completion_ = &completion;
    finished_.store(0, std::memory_order_relaxed);
    // Publishing the new generation hands the phase to the workers.
    Publish(Pack(++generation_, count, 0));
    // The caller claims alongside the workers, so the phase completes even when the pool has none
    // or they are slow to wake.
    RunClaimedTasks();
    // The last tasks end within microseconds of the caller's own: waiting for
    // them asleep would cost a wake-up per phase.
    const auto give_up = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (unsigned spins = 0; finished_.load(std::memory_order_acquire) < count; ++spins) {
        // The clock is read only on every 64th spin, which keeps most rounds down to one atomic
        // load.
        if (spins % 64 == 63 && std::chrono::steady_clock::now() > give_up) break;
        CpuRelax();
    }
    // Needed even when the spin saw every task finish: it takes back one release per task, which
    // leaves the semaphore at 0 for the next phase and holds the caller until the last release has
    // been made.
    for (std::uint32_t i = 0; i < count; ++i) completion.acquire();
}

void WorkerPool::RunClaimedTasks() noexcept {
    for (;;) {
        // One atomic step yields the index together with the count it belongs to. With a count of
        // 3, the claims returning 0, 1 and 2 run tasks, and a claim returning 3 ends the loop
        // without touching job_ or context_.
        const std::uint64_t claimed = state_.fetch_add(1, std::memory_order_acq_rel);
        if (NextOf(claimed) >= CountOf(claimed)) return;
        RunTask(NextOf(claimed));
    }
}

void WorkerPool::RunTask(std::uint32_t index) noexcept {
    // A job that throws (only a pass can) has its failure kept by the job itself.
    job_(context_, index);
    // Counted before the release, so that no count is left over for the next phase.
    finished_.fetch_add(1, std::memory_order_release);
    // Has to be the last step: once the caller has taken all the releases it may return, and the
    // object behind context_ may be gone.
    completion_->release();
}

// Spins first and then sleeps, returning the first state whose generation differs from the one
// given. Testing for a difference rather than a larger value also works when the 32-bit generation
// wraps round.
std::uint64_t WorkerPool::WaitForChange(std::uint32_t seen_generation) const noexcept {
    const auto give_up = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (unsigned spins = 0;; ++spins) {
        const std::uint64_t now = state_.load(std::memory_order_acquire);
        if (GenerationOf(now) != seen_generation) return now;
        if (spins % 64 == 63 && std::chrono::steady_clock::now() > give_up) break;
        CpuRelax();
    }
    for (;;) {
        const std::uint64_t now = state_.load(std::memory_order_acquire);
        if (GenerationOf(now) != seen_generation) return now;
        // If a publish falls between the load above and this call, wake_ no longer equals
        // seen_generation and the wait returns at once, so no wake-up is lost.
        wake_.wait(seen_generation, std::memory_order_acquire);
    }
}

void WorkerPool::Serve() noexcept {
    // A worker that starts after the first phase was published still joins it.
    std::uint32_t seen = 0;
    for (;;) {
        seen = GenerationOf(WaitForChange(seen));
        // Tested after each change of generation and before claiming. The flag was stored before
        // the ending generation was published, so a worker that sees that generation also sees the
        // flag.
        if (ending_.load(std::memory_order_acquire)) return;
        RunClaimedTasks();
    }
}

// --- PassExecutor --------------------------------------------------------------

MultiThreadTaskVariables& PassExecutor::LayoutFor(filtersettings* fsets, bool box_filtering) {
    // The record's address alone is not enough, since a caller may change its size in place. The
    // saved copy in layout_key_ reveals that.
    if (!layout_ || layout_->Settings != fsets || layout_->BoxFiltering != box_filtering ||
        !SameGeometry(layout_key_, *fsets)) {
        // Dropped before the new one is built, so if the construction throws, layout_ stays null
        // and the next call builds again instead of matching an old key.
        layout_.reset();
        layout_ = std::make_unique<MultiThreadTaskVariables>(fsets, box_filtering, processors_);
        layout_key_ = *fsets;
    }
    return *layout_;
}

WorkerPool& PassExecutor::PoolFor(std::int32_t tasks) {
    // The pool grows but never shrinks: after a pass with 6 tasks, one with 3 keeps the 6 threads.
    // A larger need joins the old threads before new ones start.
    if (!pool_ || pool_->Threads() < tasks) {
        pool_.reset();
        pool_ = std::make_unique<WorkerPool>(tasks);
    }
    return *pool_;
}

void PassExecutor::RunPhase(std::vector<PassTask>& tasks, ProgressSemaphore& updater) {
    // An empty rectangle would be read by the pass as the whole image.
    std::erase_if(tasks, [](const PassTask& t) { return t.w <= 0 || t.h <= 0; });
    // If every rectangle was empty, the pool returns at once without publishing a phase.
    pool_->RunPhase(tasks, &updater, completion_);
}

void PassExecutor::QueueBlockTasks(MultiThreadTaskVariables& partition, PassFunction pass,
                                   std::span<const std::int32_t> ends_x,
                                   std::span<const std::int32_t> ends_y) {
    tasks_.clear();
    for (std::int32_t r = 0; r < partition.Rows; ++r) {
        for (std::int32_t c = 0; c < partition.Columns; ++c) {
            const std::int32_t x = partition.ColumnStartX[c];
            const std::int32_t y = partition.RowStartY[r];
            // Records are in row-major order: with 3 columns, the block in row 1 and column 2 uses
            // record 5. The task keeps a pointer to it, so TaskSettings must not be reallocated
            // before the phase ends. A block from x 120 with an end of 200 gets width 80.
            tasks_.push_back({pass, &partition.TaskSettings[r * partition.Columns + c], x, y,
                              ends_x[c] - x, ends_y[r] - y});
        }
    }
}

bool PassExecutor::RunBlocks(filtersettings* fsets, PassFunction pass) {
    if (fsets == nullptr || pass == nullptr) return false;
    if (TooSmallToShare(*fsets)) return RunOnCallingThread(fsets, pass);

    MultiThreadTaskVariables& partition = LayoutFor(fsets, false);
    // Decided before PoolFor, so a layout of one task starts no threads.
    if (partition.TaskCount() == 1) return RunOnCallingThread(fsets, pass);
    PoolFor(partition.TaskCount());
    ProgressSemaphore updater(1);
    partition.Init_BlockMatrixTasks();
    // Block mode keeps Columns + 1 starts: each block ends where the next starts.
    QueueBlockTasks(partition, pass,
                    std::span<const std::int32_t>(partition.ColumnStartX).subspan(1),
                    std::span<const std::int32_t>(partition.RowStartY).subspan(1));
    RunPhase(tasks_, updater);
    return true;
}

bool PassExecutor::RunBoxes(filtersettings* fsets, PassFunction pass) {
    if (fsets == nullptr || pass == nullptr) return false;
    if (TooSmallToShare(*fsets)) return RunOnCallingThread(fsets, pass);
    // A box pass with no execution size runs as blocks of size 1. The layout key then holds that
    // 1, so a repeated call with the same geometry can reuse the layout although the record has
    // been restored.
    if (fsets->nCoreExecutionSize < 1) {
        const ExecutionSizeRestorer restore(*fsets);
        fsets->nCoreExecutionSize = 1;
        return RunBlocks(fsets, pass);
    }

    MultiThreadTaskVariables& partition = LayoutFor(fsets, true);
    if (partition.TaskCount() == 1) return RunOnCallingThread(fsets, pass);
    PoolFor(partition.TaskCount());
    ProgressSemaphore updater(1);

    partition.Init_BoxRowTasks();
    tasks_.clear();
    // There is one seam between each pair of neighbouring rows: 4 rows give 3 seam tasks, which
    // use records 0 to 2.
    for (std::int32_t i = 0; i + 1 < partition.Rows; ++i)
        tasks_.push_back({pass, &partition.TaskSettings[i], 0, partition.RowSeamY[i],
                          partition.Width, partition.SeamHeight});
    RunPhase(tasks_, updater);

    CopySeamRowsInBands(partition, &MultiThreadTaskVariables::FillColumnSeamRows);
    partition.Init_BoxColumnTaskRecords();
    tasks_.clear();
    // Column seams use records from index Rows on, after those of the row seams.
    for (std::int32_t j = 0; j + 1 < partition.Columns; ++j)
        tasks_.push_back({pass, &partition.TaskSettings[partition.Rows + j],
                          partition.ColumnSeamX[j], 0, partition.SeamWidth, partition.Height});
    RunPhase(tasks_, updater);

    // The blocks take records from index 0 again, the same ones the seams used, so this must wait
    // until both seam phases have ended.
    partition.Init_BoxMatrixTasks();
    // Box mode: each block ends where the seam after it starts.
    QueueBlockTasks(partition, pass, partition.ColumnSeamX, partition.RowSeamY);
    RunPhase(tasks_, updater);

    // Row seams first: the column seams cross them.
    partition.FinalizeRowSeams();
    CopySeamRowsInBands(partition, &MultiThreadTaskVariables::StoreColumnSeamRows);
    return true;
}

namespace {

struct RowCopy {
    std::uint8_t* dest;
    std::int32_t dest_stride;
    const std::uint8_t* source;
    std::int32_t source_stride;
    std::int32_t height;
    std::int32_t bands;
};

void CopyBand(void* context, std::uint32_t index) {
    const auto& copy = *static_cast<const RowCopy*>(context);
    const auto band = static_cast<std::int64_t>(index);
    // A band covers the rows from its own start up to the start of the next band, so neighbouring
    // bands meet without a gap or an overlap.
    const auto first = static_cast<std::int32_t>(BandStart(copy.height, copy.bands, band));
    const auto end = static_cast<std::int32_t>(BandStart(copy.height, copy.bands, band + 1));
    if (copy.dest_stride == copy.source_stride) {
        const auto stride = static_cast<std::size_t>(copy.dest_stride);
        // Equal strides allow one copy for the whole band, padding included. With a stride of
        // 1000, rows 128 to 255 are 128000 bytes from offset 128000. Both buffers must hold the
        // full stride of the last row.
        std::memcpy(copy.dest + stride * static_cast<std::size_t>(first),
                    copy.source + stride * static_cast<std::size_t>(first),
                    stride * static_cast<std::size_t>(end - first));
        return;
    }
    // With strides of 1000 and 960, 960 bytes are copied per row, and in a wider destination the
    // remaining bytes keep their values.
    const auto row_bytes = static_cast<std::size_t>(std::min(copy.dest_stride, copy.source_stride));
    for (std::int32_t y = first; y < end; ++y) {
        std::memcpy(copy.dest + static_cast<std::ptrdiff_t>(y) * copy.dest_stride,
                    copy.source + static_cast<std::ptrdiff_t>(y) * copy.source_stride, row_bytes);
    }
}

}  // namespace

namespace {

// The member pointer lets one job function serve both the filling and the storing of the column
// seams.
struct SeamBands {
    MultiThreadTaskVariables* partition;
    void (MultiThreadTaskVariables::*copy)(std::int32_t, std::int32_t);
    std::int32_t bands;
};

void CopySeamBand(void* context, std::uint32_t index) {
    const auto& work = *static_cast<const SeamBands*>(context);
    const std::int64_t height = work.partition->Height;
    const auto band = static_cast<std::int64_t>(index);
    (work.partition->*work.copy)(
        static_cast<std::int32_t>(BandStart(height, work.bands, band)),
        static_cast<std::int32_t>(BandStart(height, work.bands, band + 1)));
}

}  // namespace

void PassExecutor::CopySeamRowsInBands(MultiThreadTaskVariables& partition,
                                       void (MultiThreadTaskVariables::*copy)(std::int32_t,
                                                                              std::int32_t)) {
    // A band of fewer rows costs more to hand over than to copy.
    constexpr std::int32_t kRowsPerBand = 128;
    // Needs the pool, which RunBoxes has started by then. A height of 1000 gives 7 bands, cut to 4
    // on a pool of 4 threads, and a height below 128 gives 1.
    const std::int32_t bands = std::clamp(partition.Height / kRowsPerBand, 1, pool_->Threads());
    SeamBands work{&partition, copy, bands};
    if (bands == 1 || partition.Columns < 2) {
        CopySeamBand(&work, 0);
        return;
    }
    pool_->RunJobs(static_cast<std::uint32_t>(bands), CopySeamBand, &work, completion_);
}

void PassExecutor::CopyRows(std::uint8_t* dest, std::int32_t dest_stride,
                            const std::uint8_t* source, std::int32_t source_stride,
                            std::int32_t height) {
    // A stride of zero or less copies nothing, so images stored bottom-up with a negative stride
    // are not handled here.
    if (dest == source || height <= 0 || std::min(dest_stride, source_stride) <= 0) return;
    // Bands of at least this many bytes, so that a small image is copied at once.
    constexpr std::int64_t kBytesPerBand = 64 * 1024;
    const std::int64_t bytes =
        static_cast<std::int64_t>(std::min(dest_stride, source_stride)) * height;
    // Copying never starts a pool: before the first shared pass the calling thread copies alone.
    const std::int32_t threads = pool_ ? pool_->Threads() : 1;
    // 100 rows of 4096 bytes are 409600 bytes, which gives 6 bands, or 4 on a pool of 4 threads.
    // The height is a limit as well, so each band has at least one row.
    const auto bands = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        bytes / kBytesPerBand, 1, std::min<std::int64_t>(threads, height)));
    RowCopy copy{dest, dest_stride, source, source_stride, height, bands};
    if (bands == 1) {
        CopyBand(&copy, 0);
        return;
    }
    pool_->RunJobs(static_cast<std::uint32_t>(bands), CopyBand, &copy, completion_);
}

// --- the static executors ------------------------------------------------------

bool ParallelToolkit::ExecuteFilterBlock(filtersettings* fsets, PassFunction FilterCorePtr,
                                         std::int32_t processors) {
    // The executor is local, so any threads it starts are joined before this returns. Repeated
    // passes save that cost by keeping a PassExecutor.
    PassExecutor executor(processors);
    return executor.RunBlocks(fsets, FilterCorePtr);
}

bool ParallelToolkit::ExecuteFilterBox(filtersettings* fsets, PassFunction FilterCorePtr,
                                       std::int32_t processors) {
    PassExecutor executor(processors);
    return executor.RunBoxes(fsets, FilterCorePtr);
}

}  // namespace FilterSpace
