// One thinning pass over a rectangle: the frame around the row kernel.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "image/geometry.h"
#include "thinning/pass_kernel.h"
#include "thinning/rules.h"
#include "thinning/thinning.h"

namespace FilterSpace {
namespace {

constexpr std::int32_t kRetiredSlot = -1;

// Rows handed to the row kernel in one call: it may carry what it found in
// one row over to the next.
constexpr std::int32_t kRowsPerCall = 32;

struct Rectangle {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

// A caller that breaks the pass's preconditions would make it read or write
// outside the images; such a call does nothing and fails instead. The pass
// reads the input as one bit per pixel, whatever its pin says.
bool IsWorkable(const filtersettings& f, const Rectangle& r) {
    if (f.ChangeCounters == nullptr || f.TaskIndex < 0) return false;
    if (!WhyUnusable({f.Width, f.Height, f.StrideIn, 1, f.DataIn}).empty()) return false;
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || r.x % 8 != 0) return false;
    if (static_cast<std::int64_t>(r.x) + r.width > f.Width) return false;
    if (static_cast<std::int64_t>(r.y) + r.height > f.Height) return false;
    // Rows without pixels write nothing, so they need no destination.
    if (r.height == 0 || r.width == 0) return true;
    if (f.DataOut == nullptr) return false;
    return r.height == 1 || f.StrideOut >= RowBytes(r.width, 1);
}

// The host sets its stop flag from its own threads at any time.
bool StopRequested(const filtersettings& f) {
    return f.nCoreKillSignal != nullptr &&
           std::atomic_ref<std::int32_t>(*f.nCoreKillSignal).load(std::memory_order_relaxed) != 0;
}

}  // namespace

bool RunPass(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
             ProgressSemaphore* updater, RowKernel kernel) {
    if (f == nullptr || f->DataIn == nullptr) return false;
    const Rectangle rect{sx, sy, sw == 0 ? f->Width : sw, sh == 0 ? f->Height : sh};
    if (!IsWorkable(*f, rect)) return false;

    std::int32_t& slot = f->ChangeCounters[f->TaskIndex];
    const bool active = slot != kRetiredSlot;
    InitFilter(f);
    // A rectangle without width has no pixel to decide, copy or report,
    // however many rows it claims (a host may claim 2^31 - 1 of them over no
    // memory at all): its rows are not walked one by one.
    if (rect.width == 0) return true;

    const WorkingImage image{f->DataIn, f->Width, f->Height, f->StrideIn};
    const auto row_bytes = static_cast<std::size_t>(RowBytes(rect.width, 1));  // not 0: width > 0
    std::int32_t removed = 0;
    for (std::int32_t r = 0; r < rect.height;) {
        // A flag raised before the pass lets exactly the first row through;
        // otherwise it is looked at after each batch of rows.
        const std::int32_t rows = StopRequested(*f) ? 1 : std::min(kRowsPerCall, rect.height - r);
        std::uint8_t* dest = f->DataOut + static_cast<std::ptrdiff_t>(r) * f->StrideOut;
        const std::uint8_t* source =
            image.data + static_cast<std::ptrdiff_t>(rect.y + r) * image.stride + rect.x / 8;
        // The whole last byte is copied, bits beyond the image's width included.
        // Row by row even where the rows are one block: a copy of many rows
        // takes the string-move path of memcpy, which on some processors runs
        // at a fraction of the speed when source and destination lie at the
        // same offset within their pages, as the two images of a run do.
        for (std::int32_t k = 0; k < rows; ++k)
            std::memcpy(dest + static_cast<std::ptrdiff_t>(k) * f->StrideOut,
                        source + static_cast<std::ptrdiff_t>(k) * image.stride, row_bytes);
        if (active)
            removed += kernel(*f, image, rect.x, rect.y + r, rect.width, rows, dest, f->StrideOut);
        // With an updater the rows wait in the record, row by row, until
        // enough have gathered; without one each report goes to the host's
        // counter, and one report serves the rows whose pixels the count holds.
        const std::int64_t pixels = static_cast<std::int64_t>(rect.width) * rows;
        if (updater == nullptr && pixels <= std::numeric_limits<std::int32_t>::max()) {
            ProgressReporting::UpdateFilterStatus(f, static_cast<std::int32_t>(pixels), updater);
        } else {
            for (std::int32_t k = 0; k < rows; ++k)
                ProgressReporting::UpdateFilterStatus(f, rect.width, updater);
        }
        r += rows;
        if (StopRequested(*f)) break;
    }
    if (active) slot += removed;
    return true;
}

bool FilterCore(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                std::int32_t sh, ProgressSemaphore* updater) {
    // The word-parallel kernel of this processor unless another was selected,
    // of the rule the record asks for.
    if (f == nullptr) return false;
    return RunPass(f, sx, sy, sw, sh, updater, RuleRowKernel(RuleOf(*f).id, SelectedPassKernel()));
}

}  // namespace FilterSpace
