// The row-band run: threads started once per run, each with its own band of
// rows, steps that end when their last row is done, and the two images
// swapped after each step.
//
// Every step has a generation number, and everything a step needs follows
// from it: generation 0 copies the input in; generation g > 0 is step g - 1
// of the run, which reads the output image when that step number is even and
// the private image when it is odd, and writes the other. Rows are taken in
// chunks from per-band counters that carry the generation they belong to, so
// a thread that falls behind (the machine did not schedule it for a while)
// can never take rows of a step that has moved on. A step ends when the
// count of its finished rows reaches the image's height: the thread that
// finishes the last chunk ends the step and opens the next one, whether or
// not the other threads have come back yet. A thread that is not scheduled
// holds up a step by the one chunk it holds, never by its absence.

#include "parallel/band_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace FilterSpace {
namespace {

using Clock = std::chrono::steady_clock;

// A chunk of rows is one call of the pass and one progress report. Chunks
// are kept between these two lengths of work, so that the host's counter
// moves well within a millisecond and the call's fixed cost stays small.
constexpr Clock::duration kChunkShortest = std::chrono::microseconds(100);
constexpr Clock::duration kChunkLongest = std::chrono::microseconds(400);
constexpr std::int64_t kFirstChunkPixels = std::int64_t{1} << 16;
// A band has at least this many chunks, when it has the rows, so that
// threads that are done can take over the rest of a slow one's band.
constexpr std::int32_t kChunksPerBand = 8;

// Steps follow each other within microseconds: a thread that waits for the
// next one spins a little, then yields its processor, and sleeps only when
// the wait goes on.
constexpr Clock::duration kSpinForStep = std::chrono::microseconds(20);
constexpr Clock::duration kYieldForStep = std::chrono::microseconds(300);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// The host reads and writes its hooks from its own threads.
std::int32_t LoadHook(std::int32_t* hook) {
    return std::atomic_ref<std::int32_t>(*hook).load(std::memory_order_relaxed);
}
void StoreHook(std::int32_t* hook, std::int32_t value) {
    if (hook != nullptr)
        std::atomic_ref<std::int32_t>(*hook).store(value, std::memory_order_relaxed);
}
void AddToHook(std::int32_t* hook, std::int64_t value) {
    std::atomic_ref<std::int32_t>(*hook).fetch_add(static_cast<std::int32_t>(value),
                                                   std::memory_order_relaxed);
}

// Copies rows first .. end - 1 between images of possibly different
// strides; with equal strides that is one block copy, padding included.
void CopyRows(std::uint8_t* dest, std::int32_t dest_stride, const std::uint8_t* source,
              std::int32_t source_stride, std::int32_t first, std::int32_t end) {
    if (dest == source || dest == nullptr || source == nullptr || end <= first) return;
    if (dest_stride == source_stride) {
        const auto stride = static_cast<std::size_t>(dest_stride);
        if (stride == 0) return;
        std::memcpy(dest + stride * static_cast<std::size_t>(first),
                    source + stride * static_cast<std::size_t>(first),
                    stride * static_cast<std::size_t>(end - first));
        return;
    }
    const auto row_bytes = static_cast<std::size_t>(std::min(dest_stride, source_stride));
    if (row_bytes == 0) return;
    for (std::int32_t y = first; y < end; ++y) {
        std::memcpy(dest + static_cast<std::ptrdiff_t>(y) * dest_stride,
                    source + static_cast<std::ptrdiff_t>(y) * source_stride, row_bytes);
    }
}

// The bit of the generation that says the run is over.
constexpr std::uint32_t kRunOver = 0x80000000U;

// A band's claim word: the generation in the high half, the band's first
// row not yet taken in the low half.
std::uint64_t Claim(std::uint32_t generation, std::int32_t row) {
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(row);
}
std::uint32_t GenerationOf(std::uint64_t claim) {
    return static_cast<std::uint32_t>(claim >> 32);
}
std::int32_t RowOf(std::uint64_t claim) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(claim));
}

// One thread's share of the run: its band of rows, which it works on first,
// and its pass record.
struct alignas(64) Band {
    filtersettings record{};  // the thread's pass record, its progress landing in `reported`
    std::int32_t first_row = 0;
    std::int32_t end_row = 0;
    std::int32_t chunk_rows = 1;       // of the thread's next chunk
    std::int32_t most_chunk_rows = 1;  // leaves chunks for others to take over
    std::int32_t reported = 0;         // pixels the current chunk's pass reported finished
    bool result = true;                // every call of the current pass succeeded
    std::exception_ptr failure;
    alignas(64) std::atomic<std::uint64_t> claim{0};
};

struct Chunk {
    std::int32_t y = 0;
    std::int32_t rows = 0;
};

class BandRunner {
  public:
    BandRunner(const filtersettings& f, const BandRunSettings& settings);
    BandRunOutcome Run();

  private:
    Band& BandAt(std::int32_t index) { return bands_[static_cast<std::size_t>(index)]; }
    void Serve(std::int32_t index) noexcept;
    void CopyOut(const Band& band);
    // Takes up to `want` rows of `band` in `generation`; false when the band
    // has none left or the generation has moved on.
    static bool Take(Band& band, std::uint32_t generation, std::int32_t want, Chunk& chunk);
    void WorkOn(std::uint32_t generation, std::int32_t own_index);
    // Does one chunk of `generation`; false when the thread should stop
    // passing over rows in this step (the stop flag, a failure).
    bool DoChunk(std::uint32_t generation, Band& own, const Chunk& chunk);
    std::int32_t RunChunk(std::uint32_t generation, Band& own, const Chunk& chunk);
    void FinishRows(std::uint32_t generation, std::int32_t rows);
    void EndStep(std::uint32_t generation);
    void EndPass(std::uint32_t generation);
    std::uint32_t WaitPast(std::uint32_t generation) const;
    std::uint8_t* SourceOf(std::uint32_t generation) const {
        return (generation - 1) % 2 == 0 ? output_ : private_.get();
    }
    std::uint8_t* DestOf(std::uint32_t generation) const {
        return (generation - 1) % 2 == 0 ? private_.get() : output_;
    }
    std::int32_t RowsFinished(const Band& band, std::int32_t rows) const;
    void Publish(std::int32_t rows);
    bool StopRequested() const { return stop_flag_ != nullptr && LoadHook(stop_flag_) != 0; }

    const filtersettings& main_;
    const PassFunction pass_;
    const std::int32_t steps_;
    const std::int32_t width_;
    const std::int32_t height_;
    const bool empty_;           // no pixels: nothing to copy, nothing a pass could write
    const std::int32_t stride_;  // of both images the steps swap: the output's
    std::int32_t* const processed_;
    std::int32_t* const stop_flag_;
    const std::int32_t band_count_;

    std::uint8_t empty_row_[1] = {
        0};  // where the passes of an image without pixels write their no bytes
    std::uint8_t* output_ = nullptr;
    std::unique_ptr<std::uint8_t[]> private_;
    std::unique_ptr<Band[]> bands_;

    // Written by the thread that ends a step, before it opens the next; the
    // other threads read none of them while the run goes on.
    std::int32_t passes_ = 0;
    bool result_ = false;
    bool done_ = false;
    bool stopped_ = false;
    bool ends_in_private_ = false;

    alignas(64) std::atomic<std::int32_t> rows_finished_{0};  // of the current step
    alignas(64) std::atomic<std::uint32_t> generation_{0};
    alignas(64) std::atomic<bool> cut_short_{false};  // some rows of this step were not passed over
    std::atomic<bool> failed_{false};
    std::atomic<std::int64_t> pass_work_{
        0};  // pixel rows of all steps of this pass, when there are several
};

BandRunner::BandRunner(const filtersettings& f, const BandRunSettings& settings)
    : main_(f),
      pass_(settings.pass),
      steps_(std::max(1, settings.steps_per_pass)),
      width_(f.Width),
      height_(f.Height),
      empty_(f.Width <= 0 || f.Height <= 0),
      stride_(empty_ ? 0 : f.StrideOut),
      processed_(f.Processing_Ptr),
      stop_flag_(f.nCoreKillSignal),
      band_count_(empty_ ? 1 : std::clamp(settings.bands, 1, f.Height)) {
    if (empty_) {
        output_ = empty_row_;
    } else {
        output_ = f.DataOut;
        private_ = std::make_unique_for_overwrite<std::uint8_t[]>(
            static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_));
    }
    bands_ = std::make_unique<Band[]>(static_cast<std::size_t>(band_count_));
    for (std::int32_t b = 0; b < band_count_; ++b) {
        Band& band = BandAt(b);
        band.first_row = static_cast<std::int32_t>(BandStart(height_, band_count_, b));
        band.end_row = static_cast<std::int32_t>(BandStart(height_, band_count_, b + 1));
        band.claim.store(Claim(0, band.first_row), std::memory_order_relaxed);
        band.most_chunk_rows = std::max(1, (band.end_row - band.first_row) / kChunksPerBand);
        band.chunk_rows = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            kFirstChunkPixels / std::max(1, width_), 1, band.most_chunk_rows));
        filtersettings& r = band.record;
        r = f;
        r.StrideIn = r.StrideOut = stride_;
        r.TaskIndex = b;
        r.StatusAccumulator = 0;
        r.Processing_Ptr = &band.reported;
        r.Processing_Passes = nullptr;
    }
}

BandRunOutcome BandRunner::Run() {
    if (main_.FilteringIterationsLimit < 0) {
        CopyRows(main_.DataOut, main_.StrideOut, main_.DataIn, main_.StrideIn, 0, main_.Height);
        return {};
    }
    StoreHook(processed_, 0);
    if (empty_) {
        CopyRows(main_.DataOut, main_.StrideOut, main_.DataIn, main_.StrideIn, 0, main_.Height);
        // No rows to finish: the one pass is its steps on the calling thread
        // (the topology-preserving rule has two).
        for (std::uint32_t generation = 1; !done_; ++generation) {
            generation_.store(generation, std::memory_order_relaxed);
            WorkOn(generation, 0);
            EndStep(generation);
            if (BandAt(0).failure) std::rethrow_exception(BandAt(0).failure);
        }
        return {result_, passes_, stopped_};
    }

    // The calling thread starts on its band at once; the others join as
    // they start. A thread that cannot be created leaves its band to the
    // others, which take over every row that is left.
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(band_count_ - 1));
    for (std::int32_t b = 1; b < band_count_; ++b) {
        try {
            threads.emplace_back([this, b] { Serve(b); });
        } catch (const std::system_error&) {
            break;
        }
    }
    Serve(0);
    for (std::thread& t : threads) t.join();
    // Bands whose thread was never started still go to the host.
    for (auto b = static_cast<std::int32_t>(threads.size()) + 1; b < band_count_; ++b)
        CopyOut(BandAt(b));

    for (std::int32_t b = 0; b < band_count_; ++b)
        if (BandAt(b).failure) std::rethrow_exception(BandAt(b).failure);
    return {result_, passes_, stopped_};
}

void BandRunner::Serve(std::int32_t index) noexcept {
    std::uint32_t generation = 0;
    for (;;) {
        WorkOn(generation, index);
        generation = WaitPast(generation);
        if ((generation & kRunOver) != 0) break;
    }
    CopyOut(BandAt(index));
}

void BandRunner::CopyOut(const Band& band) {
    // The last step wrote the private image: the band's rows go to the host.
    if (ends_in_private_)
        CopyRows(output_, stride_, private_.get(), stride_, band.first_row, band.end_row);
}

bool BandRunner::Take(Band& band, std::uint32_t generation, std::int32_t want, Chunk& chunk) {
    std::uint64_t claim = band.claim.load(std::memory_order_relaxed);
    for (;;) {
        const std::int32_t next = RowOf(claim);
        if (GenerationOf(claim) != generation || next >= band.end_row) return false;
        const std::int32_t rows = std::min(want, band.end_row - next);
        if (band.claim.compare_exchange_weak(claim, Claim(generation, next + rows),
                                             std::memory_order_relaxed)) {
            chunk = {next, rows};
            return true;
        }
    }
}

void BandRunner::WorkOn(std::uint32_t generation, std::int32_t own_index) {
    Band& own = BandAt(own_index);
    if (generation > 0) {
        own.record.DataIn = SourceOf(generation);
        own.record.SubIteration =
            static_cast<std::int32_t>((generation - 1) % static_cast<std::uint32_t>(steps_));
    }
    if (empty_) {
        // No pixels: the pass has no rows to read or write, only its result
        // to give, in every step (there is no private image to alternate with).
        own.record.DataIn = output_;
        own.record.DataOut = output_;
        try {
            own.result = pass_(&own.record, 0, 0, width_, height_, nullptr) && own.result;
        } catch (...) {
            own.failure = std::current_exception();
            failed_.store(true, std::memory_order_relaxed);
        }
        return;
    }
    // The own band first, then what is left of the others'. Rows of other
    // bands are taken in smaller chunks: they are the end of a step.
    bool passing = true;
    for (std::int32_t k = 0; k < band_count_; ++k) {
        Band& band = BandAt((own_index + k) % band_count_);
        const std::int32_t want = k == 0 ? own.chunk_rows : std::max(1, own.chunk_rows / 2);
        Chunk chunk;
        while (Take(band, generation, want, chunk)) {
            if (generation == 0) {
                CopyRows(output_, stride_, main_.DataIn, main_.StrideIn, chunk.y,
                         chunk.y + chunk.rows);
                // The private image starts as the output, padding included, so
                // that whichever image ends the run the output's padding stays.
                CopyRows(private_.get(), stride_, output_, stride_, chunk.y, chunk.y + chunk.rows);
            } else if (passing) {
                passing = DoChunk(generation, own, chunk);
            } else {
                CopyRows(DestOf(generation), stride_, SourceOf(generation), stride_, chunk.y,
                         chunk.y + chunk.rows);
                cut_short_.store(true, std::memory_order_relaxed);
            }
            FinishRows(generation, chunk.rows);
        }
    }
}

bool BandRunner::DoChunk(std::uint32_t generation, Band& own, const Chunk& chunk) {
    const std::int32_t finished = RunChunk(generation, own, chunk);
    if (finished < chunk.rows) {
        // The destination's rows hold an older image: they become the image
        // before this step, as if the step had not reached them.
        CopyRows(DestOf(generation), stride_, SourceOf(generation), stride_, chunk.y + finished,
                 chunk.y + chunk.rows);
        cut_short_.store(true, std::memory_order_relaxed);
        return false;
    }
    return !StopRequested() && !failed_.load(std::memory_order_relaxed);
}

std::int32_t BandRunner::RunChunk(std::uint32_t generation, Band& own, const Chunk& chunk) {
    filtersettings& r = own.record;
    r.DataOut = DestOf(generation) + static_cast<std::ptrdiff_t>(chunk.y) * stride_;
    r.StatusAccumulator = 0;
    own.reported = 0;
    const Clock::time_point start = Clock::now();
    bool ok = false;
    try {
        ok = pass_(&r, 0, chunk.y, width_, chunk.rows, nullptr);
    } catch (...) {
        own.failure = std::current_exception();
        failed_.store(true, std::memory_order_relaxed);
    }
    if (!ok) own.result = false;
    // A pass writes all its rows unless it fails or the stop flag ends it
    // early; then the rows it reported finished are the ones it wrote (a
    // failed pass wrote none that count).
    std::int32_t finished = 0;
    if (ok) finished = StopRequested() ? RowsFinished(own, chunk.rows) : chunk.rows;
    Publish(finished);
    const Clock::duration took = Clock::now() - start;
    if (took < kChunkShortest) {
        own.chunk_rows = std::min(own.chunk_rows * 2, own.most_chunk_rows);
    } else if (took > kChunkLongest && own.chunk_rows > 1) {
        own.chunk_rows /= 2;
    }
    return finished;
}

std::int32_t BandRunner::RowsFinished(const Band& band, std::int32_t rows) const {
    if (width_ <= 0) return rows;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(band.reported / width_, 0, rows));
}

void BandRunner::Publish(std::int32_t rows) {
    if (processed_ == nullptr || rows <= 0 || width_ <= 0) return;
    const std::int64_t pixels = static_cast<std::int64_t>(rows) * width_;
    if (steps_ == 1) {
        AddToHook(processed_, pixels);
        return;
    }
    // Several steps make one pass: the counter shows the pass's share done.
    const std::int64_t before = pass_work_.fetch_add(pixels, std::memory_order_relaxed);
    const std::int64_t delta = (before + pixels) / steps_ - before / steps_;
    if (delta != 0) AddToHook(processed_, delta);
}

void BandRunner::FinishRows(std::uint32_t generation, std::int32_t rows) {
    // The rows' bytes, slot counts and results are released with the count;
    // the thread that completes it sees every other thread's.
    if (rows_finished_.fetch_add(rows, std::memory_order_acq_rel) + rows == height_)
        EndStep(generation);
}

void BandRunner::EndStep(std::uint32_t generation) {
    rows_finished_.store(0, std::memory_order_relaxed);
    if (generation > 0) {
        const auto step =
            static_cast<std::int32_t>((generation - 1) % static_cast<std::uint32_t>(steps_));
        const bool stop = StopRequested() || cut_short_.load(std::memory_order_relaxed) ||
                          failed_.load(std::memory_order_relaxed);
        cut_short_.store(false, std::memory_order_relaxed);
        if (step + 1 == steps_ || stop) EndPass(generation);
        if (stop) {
            done_ = true;
            stopped_ = !failed_.load(std::memory_order_relaxed);
        }
    }
    for (std::int32_t b = 0; b < band_count_; ++b)
        BandAt(b).claim.store(Claim(generation + 1, BandAt(b).first_row),
                              std::memory_order_relaxed);
    // Opening the next generation hands it, and everything above, to the
    // threads that wait for it; the last one says so itself, since a thread
    // may see it without having taken any rows of the step it ends.
    generation_.store((generation + 1) | (done_ ? kRunOver : 0), std::memory_order_release);
    generation_.notify_all();
}

void BandRunner::EndPass(std::uint32_t generation) {
    ++passes_;
    result_ = true;
    std::int64_t removed = 0;
    for (std::int32_t b = 0; b < band_count_; ++b) {
        result_ = result_ && BandAt(b).result;
        BandAt(b).result = true;
        std::int32_t& slot = main_.ChangeCounters[b];
        if (slot > 0) removed += slot;
        slot = 0;
    }
    StoreHook(main_.Processing_Passes, passes_);
    const std::int32_t limit = main_.FilteringIterationsLimit;
    if (removed == 0 || (limit > 0 && passes_ >= limit)) done_ = true;
    ends_in_private_ = DestOf(generation) == private_.get() && !empty_;
    if (done_) return;
    StoreHook(processed_, 0);
    pass_work_.store(0, std::memory_order_relaxed);
}

std::uint32_t BandRunner::WaitPast(std::uint32_t generation) const {
    const Clock::time_point start = Clock::now();
    for (unsigned spins = 0;; ++spins) {
        const std::uint32_t now = generation_.load(std::memory_order_acquire);
        if (now != generation) return now;
        if (spins % 64 != 63) {
            CpuRelax();
            continue;
        }
        const Clock::duration waited = Clock::now() - start;
        if (waited < kSpinForStep) continue;
        if (waited < kYieldForStep) {
            std::this_thread::yield();
            continue;
        }
        generation_.wait(generation, std::memory_order_acquire);
    }
}

}  // namespace

BandRunOutcome RunRowBands(const filtersettings& f, const BandRunSettings& settings) {
    if (settings.pass == nullptr) return {};
    BandRunner runner(f, settings);
    return runner.Run();
}

}  // namespace FilterSpace
