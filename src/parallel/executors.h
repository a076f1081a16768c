#pragma once
// Worker threads and the phases they run in. The executors themselves are
// static members of ParallelToolkit (parallel/parallel.h).

#include <cstdint>
#include <exception>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "parallel/progress.h"
#include "settings/filtersettings.h"

namespace FilterSpace {

// Released once by every worker of a phase; the executor waits once per worker.
using CompletionSemaphore = std::counting_semaphore<>;

// One worker: runs the pass function on its task's rectangle and record on a
// thread of its own, then releases its completion semaphore exactly once,
// also when the pass throws. The destructor joins the thread, so a worker
// never outlives the partition whose record it uses.
class nCoreProcessor {
public:
    // Starts the thread before returning; throws std::system_error when no
    // thread can be created.
    nCoreProcessor(CompletionSemaphore& synchronizer, ProgressSemaphore* updater, PassFunction _func,
                   filtersettings* _fset, std::int32_t _x, std::int32_t _y, std::int32_t _w,
                   std::int32_t _h);
    ~nCoreProcessor();

    nCoreProcessor(const nCoreProcessor&) = delete;
    nCoreProcessor& operator=(const nCoreProcessor&) = delete;

    // Waits for the thread to end; afterwards Failure() may be read.
    void Join();
    // What the pass threw, or null.
    std::exception_ptr Failure() const { return failure; }

private:
    void ThreadEntryPoint() noexcept;

    PassFunction func;
    filtersettings* fset;
    std::int32_t x;
    std::int32_t y;
    std::int32_t w;
    std::int32_t h;
    CompletionSemaphore* sync;
    ProgressSemaphore* upd;
    std::exception_ptr failure;
    std::thread thread;  // last: starts once every other field is set
};

// The workers of one phase, all running at the same time. Finish() waits for
// each, joins them and rethrows the first failure of a pass. If the phase is
// left early (a thread could not be created), the destructor still joins the
// workers already started, so the caller's partition outlives them.
class WorkerPhase {
public:
    explicit WorkerPhase(ProgressSemaphore& updater) : updater_(&updater) {}

    // Starts a worker unless the rectangle is empty; an empty task would be
    // read by the pass as the whole image.
    void Start(PassFunction pass, filtersettings* record, std::int32_t x, std::int32_t y,
               std::int32_t w, std::int32_t h);
    void Finish();
    std::size_t Started() const { return workers_.size(); }

private:
    ProgressSemaphore* updater_;
    CompletionSemaphore completion_{0};
    std::vector<std::unique_ptr<nCoreProcessor>> workers_;  // after completion_: joined first
};

}  // namespace FilterSpace
