#pragma once
// The layout of a whole run: the image cut into bands of whole rows, one band
// per thread for all the passes of the run. A step of a pass has every thread
// run the pass over its own rows, reading one image and writing the other;
// the threads then meet at a barrier and the two images change roles, so no
// step copies the image. Rows of one band never share a byte with another
// band's, and a pass's result for a row depends only on the image it reads,
// so the output is the same, bit for bit, for every number of bands.
//
// Progress: each thread counts the rows it has finished and adds them to the
// host's processed counter once per chunk of rows (a chunk is sized to a
// fraction of a millisecond of work), so the host's cache line is written
// rarely while the counter still moves steadily.

#include <cstdint>

#include "parallel/progress.h"
#include "parallel/row_bands.h"
#include "settings/filtersettings.h"

namespace FilterSpace {

struct BandRunSettings {
    PassFunction pass = nullptr;
    // Threads of the run, the calling one included; BandsWorthRunning
    // (parallel/row_bands.h) gives what an image is worth.
    std::int32_t bands = 1;
    std::int32_t steps_per_pass = 1;  // full steps over the image that make one pass
};

struct BandRunOutcome {
    bool result =
        false;  // the last pass's result: false when no pass ran or one of its calls failed
    std::int32_t passes = 0;  // passes made; one cut short by the stop flag counts
    bool stopped = false;     // the host's stop flag ended the run
};

// Copies the input image (f.DataIn, rows f.StrideIn apart, only read) into
// the output image (f.DataOut, rows f.StrideOut apart), then makes passes of
// `settings.pass` over the output until one removes nothing, the host's stop
// flag is seen, or f.FilteringIterationsLimit passes are made (none when it
// is negative). Every call of the pass gets a record copied from f, whose
// DataIn is the image of the step before (rows f.StrideOut apart), whose
// DataOut is its first row in the other image and whose SubIteration is the
// step; it counts into f.ChangeCounters[band] (at least `bands` slots, 0 on
// entry and after every pass). The host's processed counter starts every
// pass at 0, never passes the total (Width x Height) and reaches it when the
// pass ends; f.Processing_Passes, when given, receives the passes made after
// each pass. A pass stopped by the flag leaves the rows it did not reach as
// the image before it. Padding bytes of the output stay as the copy left
// them. All threads have ended when this returns; a pass that throws ends
// the run and its exception is rethrown here.
BandRunOutcome RunRowBands(const filtersettings& f, const BandRunSettings& settings);

}  // namespace FilterSpace
