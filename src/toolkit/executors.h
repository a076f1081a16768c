#pragma once
// Worker threads that live as long as their pool, and the executor that
// hands each phase of a pass to them. The static executors of ParallelToolkit
// (toolkit/parallel_toolkit.h) run one pass with an executor of their own; a
// caller that keeps one executor keeps the threads and the layout from pass
// to pass. These are the toolkit's executors for the filters of this base: a
// run of this filter does not use them, it runs on bands of rows
// (parallel/band_run.h).

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <semaphore>
#include <span>
#include <thread>
#include <vector>

#include "parallel/progress.h"
#include "settings/filtersettings.h"
#include "toolkit/partition.h"

namespace FilterSpace {

// Released once per task of a phase; the phase's caller waits once per task.
using CompletionSemaphore = std::counting_semaphore<>;

// One task of a phase: the pass over one rectangle with one per-task record.
struct PassTask {
    PassFunction pass;
    filtersettings* record;
    std::int32_t x;
    std::int32_t y;
    std::int32_t w;
    std::int32_t h;
};

class WorkerPool;

// One thread of a pool: from its start to the pool's end it takes the tasks
// of each phase the pool publishes and runs them.
class nCoreProcessor {
  public:
    // Starts the thread before returning; throws std::system_error when no
    // thread can be created.
    explicit nCoreProcessor(WorkerPool& pool);
    // Joins the thread; the pool has told it to end before.
    ~nCoreProcessor();

    nCoreProcessor(const nCoreProcessor&) = delete;
    nCoreProcessor& operator=(const nCoreProcessor&) = delete;

  private:
    void ThreadEntryPoint() noexcept;

    WorkerPool* pool;
    std::thread thread;  // last: starts once the pool is set
};

// `threads` - 1 worker threads plus the thread that calls RunPhase, which
// takes tasks of its own phases too. The destructor ends and joins every
// worker, so no thread outlives the pool.
class WorkerPool {
  public:
    // Throws std::system_error when a thread cannot be created, after the
    // workers already started have ended.
    explicit WorkerPool(std::int32_t threads);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Threads that run the tasks of a phase, the calling one included.
    std::int32_t Threads() const { return static_cast<std::int32_t>(workers_.size()) + 1; }

    // Runs each task once, at the same time on the workers and the calling
    // thread. Every task releases `completion` exactly once when it ends,
    // also when its pass throws; the call returns after waiting on it once
    // per task, and then rethrows the failure of the first task (in task
    // order) whose pass threw. Only one thread may run phases at a time.
    void RunPhase(std::span<const PassTask> tasks, ProgressSemaphore* updater,
                  CompletionSemaphore& completion);

    // The same for `count` jobs that are not passes: job(context, i) for
    // every i below count. A job must not throw.
    using Job = void (*)(void* context, std::uint32_t index);
    void RunJobs(std::uint32_t count, Job job, void* context, CompletionSemaphore& completion);

  private:
    friend class nCoreProcessor;

    // What the workers serve: a generation that changes with every phase,
    // the phase's task count and the next task to claim, in one word, so
    // that a claim always takes a task of the phase that is current at that
    // moment, never a task of a phase that has ended.
    static std::uint64_t Pack(std::uint32_t generation, std::uint32_t count, std::uint32_t next);
    void Publish(std::uint64_t state);
    void Serve() noexcept;
    // Claims and runs tasks of the current phase until none is left.
    void RunClaimedTasks() noexcept;
    void RunTask(std::uint32_t index) noexcept;
    std::uint64_t WaitForChange(std::uint32_t seen_generation) const noexcept;

    std::atomic<std::uint64_t> state_{0};
    std::atomic<std::uint32_t> wake_{0};  // the generation, for sleeping workers
    std::atomic<bool> ending_{false};
    std::atomic<std::uint32_t> finished_{0};  // tasks of the phase that have ended
    // The phase being run; written only while no task of it can be claimed.
    Job job_ = nullptr;
    void* context_ = nullptr;
    CompletionSemaphore* completion_ = nullptr;
    std::vector<std::exception_ptr> failures_;  // one per task of the phase
    std::uint32_t generation_ = 0;
    std::vector<std::unique_ptr<nCoreProcessor>> workers_;  // last: joined first
};

// Runs passes split into tasks on a pool that it starts on the first pass
// that has more than one task, and keeps the layout from pass to pass while
// the record's geometry and execution size stay the same. One executor
// serves one thread at a time; the record must not change geometry while a
// pass runs.
class PassExecutor {
  public:
    explicit PassExecutor(std::int32_t processors) : processors_(processors) {}

    // The behaviour of ParallelToolkit::ExecuteFilterBlock and ExecuteFilterBox.
    bool RunBlocks(filtersettings* fsets, PassFunction pass);
    bool RunBoxes(filtersettings* fsets, PassFunction pass);

    // Copies `height` rows between images of possibly different strides
    // (with equal strides the padding too), on the pool once a pass has
    // started it.
    void CopyRows(std::uint8_t* dest, std::int32_t dest_stride, const std::uint8_t* source,
                  std::int32_t source_stride, std::int32_t height);

    // The pool, once a pass has started it (null before).
    const WorkerPool* Pool() const { return pool_.get(); }

  private:
    MultiThreadTaskVariables& LayoutFor(filtersettings* fsets, bool box_filtering);
    WorkerPool& PoolFor(std::int32_t tasks);
    // Runs `copy` of the partition over bands of its rows (parallel/row_bands.h's
    // split) on the pool.
    void CopySeamRowsInBands(MultiThreadTaskVariables& partition,
                             void (MultiThreadTaskVariables::*copy)(std::int32_t, std::int32_t));
    // Fills tasks_ with one task per block of the partition's grid: the block
    // in row r and column c starts at (ColumnStartX[c], RowStartY[r]) and ends
    // before (ends_x[c], ends_y[r]).
    void QueueBlockTasks(MultiThreadTaskVariables& partition, PassFunction pass,
                         std::span<const std::int32_t> ends_x,
                         std::span<const std::int32_t> ends_y);
    // Hands the non-empty tasks among `tasks` to the pool and waits for them.
    void RunPhase(std::vector<PassTask>& tasks, ProgressSemaphore& updater);

    std::int32_t processors_;
    std::unique_ptr<MultiThreadTaskVariables> layout_;
    filtersettings layout_key_{};  // the geometry layout_ was made for
    std::vector<PassTask> tasks_;
    // Back at 0 after every phase; it outlives the workers that release it.
    CompletionSemaphore completion_{0};
    std::unique_ptr<WorkerPool> pool_;  // last: its workers end first
};

}  // namespace FilterSpace
