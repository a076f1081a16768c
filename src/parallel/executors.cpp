// Worker threads and the block and box executors.

#include "parallel/executors.h"

#include <cstdint>
#include <utility>

#include "parallel/parallel.h"
#include "parallel/partition.h"

namespace FilterSpace {
namespace {

// Used here as a cutoff: the integer division in TooSmallToShare gives 0 for 100 x 99 pixels,
// which stay on the calling thread, and 1 for 100 x 100, which may be shared.
constexpr std::int64_t kPixelsPerWorker = 10000;

// Width is widened before the multiplication, so the product of two 32-bit sizes cannot overflow.
bool TooSmallToShare(const filtersettings& f) {
    return static_cast<std::int64_t>(f.Width) * f.Height / kPixelsPerWorker <= 0 || f.nCoreEnabled < 1;
}

// The null updater makes UpdateFilterStatus flush at every call instead of batching. The pass's
// own result is returned, whereas the shared paths return true once no pass has thrown.
bool RunOnCallingThread(filtersettings* f, PassFunction pass) {
    return pass(f, 0, 0, f->Width, f->Height, nullptr);
}

// Puts the record's execution size back however the block executor leaves.
class ExecutionSizeRestorer {
public:
    explicit ExecutionSizeRestorer(filtersettings& f) : f_(f), saved_(f.nCoreExecutionSize) {}
    ~ExecutionSizeRestorer() { f_.nCoreExecutionSize = saved_; }
    ExecutionSizeRestorer(const ExecutionSizeRestorer&) = delete;
    ExecutionSizeRestorer& operator=(const ExecutionSizeRestorer&) = delete;

private:
    filtersettings& f_;
    std::int32_t saved_;
};

}  // namespace

nCoreProcessor::nCoreProcessor(CompletionSemaphore& synchronizer, ProgressSemaphore* updater,
                               PassFunction _func, filtersettings* _fset, std::int32_t _x,
                               std::int32_t _y, std::int32_t _w, std::int32_t _h)
    : func(_func), fset(_fset), x(_x), y(_y), w(_w), h(_h), sync(&synchronizer), upd(updater),
      thread([this] { ThreadEntryPoint(); }) {}

nCoreProcessor::~nCoreProcessor() { Join(); }

void nCoreProcessor::Join() {
    if (thread.joinable()) thread.join();
}

// An exception leaving a thread's function would end the process, so it is kept in failure for
// Finish to rethrow on the executor's thread.
void nCoreProcessor::ThreadEntryPoint() noexcept {
    try {
        static_cast<void>(func(fset, x, y, w, h, upd));
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes after the catch so that a throwing pass releases too; without it Finish would wait
    // forever.
    sync->release();
}

void WorkerPhase::Start(PassFunction pass, filtersettings* record, std::int32_t x, std::int32_t y,
                        std::int32_t w, std::int32_t h) {
    if (w <= 0 || h <= 0) return;
    workers_.reserve(workers_.size() + 1);  // a failed push must not leave a running orphan
    workers_.push_back(std::make_unique<nCoreProcessor>(completion_, updater_, pass, record, x, y, w, h));
}

void WorkerPhase::Finish() {
    // Counts started workers, not requested rectangles: with four requests of which one was empty,
    // three releases are awaited.
    for (std::size_t i = 0; i < workers_.size(); ++i) completion_.acquire();
    std::exception_ptr first_failure;
    for (auto& worker : workers_) {
        // Every worker is joined even after a failure is found, so no pass is still running when
        // the exception leaves. The join also makes the worker's write to failure visible here.
        worker->Join();
        // First in the order of starting, not in time.
        if (!first_failure) first_failure = worker->Failure();
    }
    workers_.clear();
    if (first_failure) std::rethrow_exception(first_failure);
}

bool ParallelToolkit::ExecuteFilterBlock(filtersettings* fsets, PassFunction FilterCorePtr,
                                         std::int32_t processors) {
    if (fsets == nullptr || FilterCorePtr == nullptr) return false;
    if (TooSmallToShare(*fsets)) return RunOnCallingThread(fsets, FilterCorePtr);

    MultiThreadTaskVariables partition(fsets, false, processors);
    if (partition.TaskCount() == 1) return RunOnCallingThread(fsets, FilterCorePtr);
    ProgressSemaphore updater(1);
    partition.Init_BlockMatrixTasks();
    // Declared after partition and updater, hence destroyed before them: if Start throws, the
    // running workers are joined while their records still exist.
    WorkerPhase blocks(updater);
    for (std::int32_t r = 0; r < partition.Rows; ++r) {
        for (std::int32_t c = 0; c < partition.Columns; ++c) {
            const std::int32_t x = partition.ColumnStartX[c];
            const std::int32_t y = partition.RowStartY[r];
            // Records lie row by row: with 3 columns, r = 1 and c = 2 use record 5, and the width
            // reads ColumnStartX[3], the end of the last column.
            blocks.Start(FilterCorePtr, &partition.TaskSettings[r * partition.Columns + c], x, y,
                         partition.ColumnStartX[c + 1] - x, partition.RowStartY[r + 1] - y);
        }
    }
    blocks.Finish();
    return true;
}

bool ParallelToolkit::ExecuteFilterBox(filtersettings* fsets, PassFunction FilterCorePtr,
                                       std::int32_t processors) {
    if (fsets == nullptr || FilterCorePtr == nullptr) return false;
    if (TooSmallToShare(*fsets)) return RunOnCallingThread(fsets, FilterCorePtr);
    if (fsets->nCoreExecutionSize < 1) {
        const ExecutionSizeRestorer restore(*fsets);
        // The block executor reads the same record, so the change must last until it returns;
        // restore undoes it on a normal return and on an exception.
        fsets->nCoreExecutionSize = 1;
        return ExecuteFilterBlock(fsets, FilterCorePtr, processors);
    }

    MultiThreadTaskVariables partition(fsets, true, processors);
    if (partition.TaskCount() == 1) return RunOnCallingThread(fsets, FilterCorePtr);
    ProgressSemaphore updater(1);

    {
        // The three phases run strictly in turn. Each Finish precedes the next Init call because
        // records are reused: with 2 rows and 2 columns, the row seam uses record 0, the column
        // seam record 2, and the blocks records 0 to 3.
        partition.Init_BoxRowTasks();
        WorkerPhase row_seams(updater);
        // There is one seam fewer than rows; a single row starts no worker and Finish returns at
        // once.
        for (std::int32_t i = 0; i + 1 < partition.Rows; ++i)
            row_seams.Start(FilterCorePtr, &partition.TaskSettings[i], 0, partition.RowSeamY[i],
                            partition.Width, partition.SeamHeight);
        row_seams.Finish();
    }
    {
        partition.Init_BoxColumnTasks();
        WorkerPhase column_seams(updater);
        for (std::int32_t j = 0; j + 1 < partition.Columns; ++j)
            column_seams.Start(FilterCorePtr, &partition.TaskSettings[partition.Rows + j],
                               partition.ColumnSeamX[j], 0, partition.SeamWidth, partition.Height);
        column_seams.Finish();
    }
    {
        partition.Init_BoxMatrixTasks();
        WorkerPhase blocks(updater);
        for (std::int32_t r = 0; r < partition.Rows; ++r) {
            for (std::int32_t c = 0; c < partition.Columns; ++c) {
                const std::int32_t x = partition.ColumnStartX[c];
                const std::int32_t y = partition.RowStartY[r];
                // A block stops where its seam begins: a column starting at 0 with its seam at 98
                // gets width 98. The last row and column read a seam entry too, though no seam
                // worker was started for it.
                blocks.Start(FilterCorePtr, &partition.TaskSettings[r * partition.Columns + c], x, y,
                             partition.ColumnSeamX[c] - x, partition.RowSeamY[r] - y);
            }
        }
        blocks.Finish();
    }
    // Reached only when all three phases ended without an exception, since Finish rethrows before
    // this line.
    partition.FinalizeBoxFilter();
    return true;
}

}  // namespace FilterSpace
