// Task partitioning: the block and box layouts and the per-task records.

#include "toolkit/partition.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "image/geometry.h"

namespace FilterSpace {
namespace {

// Splits one image pass into a grid of tasks and prepares a settings record for each. The
// constructor checks the sizes, derives the worker count and fixes the geometry, which the other
// methods only read. In block mode one fill of the records is enough. In box mode the row seam,
// column seam and block records share TaskSettings, so each phase is prepared just before it runs,
// and the seam buffers go back into the image last. Settings points to the caller's record, which
// must outlive the object because records and copies read it on each call.
constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();

// Doubles at most three times, since any integer times 8 is a multiple of 8: 1 becomes 8, 3
// becomes 24 and 24 stays 24. Callers keep the input at or below kLargest / 8 or pass a plain
// pixel size, so that the result fits 32 bits.
std::int32_t DoubledToWholeBytes(std::int64_t bits) {
    while (bits % 8 != 0) bits *= 2;
    return static_cast<std::int32_t>(bits);
}

// The layout walks the output image's rows and aligns its seams to whole
// bytes of both images' pixels, so it needs sound sizes of both.
void RequireLayoutable(const filtersettings* f) {
    if (f == nullptr) throw std::invalid_argument("partition: no record");
    const std::string why = WhySizesUnsound({f->Width, f->Height, f->StrideOut, f->PixelSizeOut});
    if (!why.empty()) throw std::invalid_argument("partition: the output image " + why);
    // PixelSizeIn is a divisor in InitAlignmentUnit, so zero must be stopped here, before any
    // layout work.
    if (f->PixelSizeIn < 1)
        throw std::invalid_argument("partition: the input image has a PixelSize of " +
                                    std::to_string(f->PixelSizeIn) + " bits");
}

// The most parts of `span` units that each get at least one unit when
// `gap` units separate neighbouring parts; a single part needs nothing.
std::int64_t MostParts(std::int64_t span, std::int64_t gap) {
    // n parts with gaps need n + (n - 1) * gap units, which solved for n gives this quotient. With
    // span 10 and gap 2 it is 12 / 3 = 4: four parts and three gaps of 2 fill exactly 10.
    return std::max<std::int64_t>(1, (span + gap) / (1 + gap));
}

struct GridChoice {
    std::int32_t columns;
    std::int32_t rows;
};

// Keeps the layout search's preference (the lowest score, the larger column
// count on a tie) among the grids whose blocks all have pixels. When no
// candidate has, the grid shrinks to what fits, down to a single task.
template <typename Score>
GridChoice SearchGrid(std::int32_t thread_count, std::int64_t best, std::int64_t most_columns,
                      std::int64_t most_rows, Score score) {
    std::int32_t chosen = 0;
    for (std::int32_t c = thread_count; c >= 1; --c) {
        // The division rounds down, so a grid may use fewer tasks than threads: 5 threads with 2
        // columns give 2 rows and 4 tasks.
        const std::int32_t r = thread_count / c;
        if (c > most_columns || r > most_rows) continue;
        const std::int64_t s = score(c, r);
        // The strict comparison, with c counting down, is what keeps the larger column count on a
        // tie. In block mode with 4 threads and 10 x 10 units, 4 x 1 scores 10 * 2 = 20 and 1 x 4
        // also scores 20, so 4 columns stay.
        if (s < best) {
            best = s;
            chosen = c;
        }
    }
    if (chosen != 0) return {chosen, thread_count / chosen};
    // Columns are filled first and rows get what is left. With 7 threads, at most 3 columns and 1
    // row, each candidate fails a limit, and this gives 3 columns and min(7 / 3, 1) = 1 row. Both
    // limits are at least 1 through MostParts, so the division by columns is sound.
    const auto columns =
        static_cast<std::int32_t>(std::min<std::int64_t>(thread_count, most_columns));
    const auto rows =
        static_cast<std::int32_t>(std::min<std::int64_t>(thread_count / columns, most_rows));
    return {columns, rows};
}

std::uint8_t* Offset(std::uint8_t* base, std::int64_t bytes) {
    return base + static_cast<std::ptrdiff_t>(bytes);
}

// A column seam's row is a byte or two: a call of memcpy per row would cost
// more than the copy.
void CopySmall(std::uint8_t* dest, const std::uint8_t* source, std::size_t bytes) {
    if (bytes == 1) {
        *dest = *source;
    } else {
        std::memcpy(dest, source, bytes);
    }
}

}  // namespace

MultiThreadTaskVariables::MultiThreadTaskVariables(filtersettings* f, bool box_filtering,
                                                   std::int32_t processors) {
    RequireLayoutable(f);
    Settings = f;
    BoxFiltering = box_filtering;
    // Multiplied in 64 bits because width times height can exceed 32. An image of 200 x 150 has
    // 30000 pixels and gets 3 workers, if processors allows as many.
    const std::int64_t workers =
        static_cast<std::int64_t>(f->Width) * f->Height / kPixelsPerToolkitWorker;
    // A layout always has at least one task, even for an image too small to share.
    ThreadCount =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(workers, 1, std::max(processors, 1)));
    Width = f->Width;
    Height = f->Height;
    StrideOut = f->StrideOut;
    // Seams or row groups need at least one row or pixel of thickness.
    ExecutionSize = std::max(f->nCoreExecutionSize, 1);
    if (BoxFiltering) {
        InitBoxLayout();
    } else {
        InitBlockLayout();
    }
}

// Steps the smaller multiple forward until both meet: for 4 and 6 the pairs run (4, 6), (8, 6),
// (8, 12), (12, 12). A zero argument would never meet the other, so both must be positive.
std::int32_t MultiThreadTaskVariables::CalculateLKKT(std::int32_t a, std::int32_t b) {
    std::int64_t p = a;
    std::int64_t q = b;
    while (p != q) {
        if (p < q) {
            p += a;
        } else {
            q += b;
        }
    }
    return static_cast<std::int32_t>(p);
}

// Finds the smallest step in pixels that both images can be cut at. With 1 bit in and 8 bits out,
// the input needs 8 pixels for a whole byte and the output 1, so PixelUnit is 8 and UnitBytesOut
// is 8. Block mode passes the bits of ExecutionSize pixels instead of one, which makes the step
// cover whole groups: 3 pixels of 1 bit double to 24 bits, hence 24 pixels.
void MultiThreadTaskVariables::InitAlignmentUnit(std::int32_t bits_in, std::int32_t bits_out) {
    const std::int32_t whole_in = DoubledToWholeBytes(bits_in);
    const std::int32_t whole_out = DoubledToWholeBytes(bits_out);
    PixelUnit = CalculateLKKT(whole_in / Settings->PixelSizeIn, whole_out / Settings->PixelSizeOut);
    UnitBytesOut = static_cast<std::int32_t>(static_cast<std::int64_t>(PixelUnit) *
                                             Settings->PixelSizeOut / 8);
}

void MultiThreadTaskVariables::InitBoxLayout() {
    InitAlignmentUnit(Settings->PixelSizeIn, Settings->PixelSizeOut);
    const std::int64_t E = ExecutionSize;
    const std::int64_t U = PixelUnit;
    // Seam thickness in units, rounded up so that a seam is never thinner than ExecutionSize
    // pixels. Width / U drops the pixels beyond the last whole unit; they go to the last block
    // column.
    const std::int64_t s = (E + U - 1) / U;
    const std::int64_t A = Width / U;
    const std::int64_t H = Height;

    const GridChoice grid = SearchGrid(
        ThreadCount, H * Width + 1, MostParts(A, s), MostParts(H, E),
        [&](std::int64_t c, std::int64_t r) {
            const std::int64_t seam_units = (c - 1) * s;
            const std::int64_t seam_rows = (r - 1) * E;
            // The score is the pixel count of one regular block plus a charge for the seams, so
            // that a grid with smaller blocks can still lose to one with fewer seams.
            return ((A - seam_units) / c) * ((H - seam_rows) / r) * U + seam_units + seam_rows;
        });
    Columns = grid.columns;
    Rows = grid.rows;
    TaskSettings.resize(static_cast<std::size_t>(TaskCount()));

    // For a width of 100, units of 8 and ExecutionSize 3, A is 12 and s is 1. Three columns give
    // (12 - 2) / 3 = 3 units, so blocks are 24 wide, seams start at 24 and 56, and blocks start at
    // 0, 32 and 64. The last block runs to 100 and is 36 wide.
    BlockWidth = static_cast<std::int32_t>(((A - (Columns - 1) * s) / Columns) * U);
    BlockHeight = static_cast<std::int32_t>((H - (Rows - 1) * E) / Rows);
    SeamWidth = static_cast<std::int32_t>(s * U);
    SeamHeight = ExecutionSize;
    SeamBytesOut = static_cast<std::int32_t>(s * UnitBytesOut);
    SeamBufferStride = (Columns - 1) * SeamBytesOut;

    ColumnSeamBuffer.resize(static_cast<std::size_t>(SeamBufferStride) *
                            static_cast<std::size_t>(Height));
    RowSeamBuffer.resize(static_cast<std::size_t>(Rows - 1) * static_cast<std::size_t>(StrideOut) *
                         static_cast<std::size_t>(SeamHeight));
    RowSeamY.assign(static_cast<std::size_t>(Rows), 0);
    ColumnSeamX.assign(static_cast<std::size_t>(Columns), 0);
    ColumnSeamOffset.assign(static_cast<std::size_t>(Columns), 0);
    RowStartY.assign(static_cast<std::size_t>(Rows), 0);
    ColumnStartX.assign(static_cast<std::size_t>(Columns), 0);
    RowStartOffset.assign(static_cast<std::size_t>(Rows), 0);
    ColumnStartOffset.assign(static_cast<std::size_t>(Columns), 0);

    // The last entries hold the image edge instead of a seam, so block column c ends at
    // ColumnSeamX[c] and block row r at RowSeamY[r] without a special case for the last one.
    ColumnSeamX.back() = Width;
    RowSeamY.back() = Height;
    const std::int32_t pixel_size_out = Settings->PixelSizeOut;
    for (std::int32_t j = 0; j + 1 < Columns; ++j) {
        ColumnSeamX[j] = (j + 1) * BlockWidth + j * SeamWidth;
        // The division by 8 is exact because each seam starts at a multiple of PixelUnit.
        ColumnSeamOffset[j] = static_cast<std::int32_t>(static_cast<std::int64_t>(ColumnSeamX[j]) *
                                                        pixel_size_out / 8);
    }
    for (std::int32_t i = 0; i + 1 < Rows; ++i)
        RowSeamY[i] = (i + 1) * BlockHeight + i * SeamHeight;
    for (std::int32_t c = 0; c < Columns; ++c) {
        ColumnStartX[c] = c * (BlockWidth + SeamWidth);
        ColumnStartOffset[c] = static_cast<std::int32_t>(
            static_cast<std::int64_t>(ColumnStartX[c]) * pixel_size_out / 8);
    }
    for (std::int32_t r = 0; r < Rows; ++r) {
        RowStartY[r] = r * (BlockHeight + SeamHeight);
        RowStartOffset[r] = RowStartY[r] * StrideOut;
    }
}

void MultiThreadTaskVariables::InitBlockLayout() {
    // The cap at kLargest / 8 leaves room for the three doublings in DoubledToWholeBytes when a
    // huge ExecutionSize is set.
    InitAlignmentUnit(
        static_cast<std::int32_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(ExecutionSize) * Settings->PixelSizeIn, kLargest / 8)),
        static_cast<std::int32_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(ExecutionSize) * Settings->PixelSizeOut, kLargest / 8)));
    const std::int64_t E = ExecutionSize;
    const std::int64_t U = PixelUnit;
    const std::int64_t A = Width / U;
    const std::int64_t G = Height / E;

    const GridChoice grid =
        SearchGrid(ThreadCount, G * A + 1, MostParts(A, 0), MostParts(G, 0),
                   [&](std::int64_t c, std::int64_t r) { return (G / r) * (A / c); });
    Columns = grid.columns;
    Rows = grid.rows;

    BlockWidth = static_cast<std::int32_t>((A / Columns) * U);
    // Block heights are whole groups of ExecutionSize rows. Height 100 with groups of 3 gives G =
    // 33; two block rows get 16 groups or 48 rows each, and the last one extends to row 100, so it
    // has 52.
    BlockHeight = static_cast<std::int32_t>((G / Rows) * E);
    BlockBytesOut = static_cast<std::int32_t>((BlockWidth / U) * UnitBytesOut);
    TaskSettings.resize(static_cast<std::size_t>(TaskCount()));
    ColumnStartX.assign(static_cast<std::size_t>(Columns) + 1, 0);
    RowStartY.assign(static_cast<std::size_t>(Rows) + 1, 0);
    ColumnStartX.back() = Width;
    RowStartY.back() = Height;
    for (std::int32_t c = 0; c < Columns; ++c) ColumnStartX[c] = c * BlockWidth;
    for (std::int32_t r = 0; r < Rows; ++r) RowStartY[r] = r * BlockHeight;
}

// Overwrites the whole slot with the caller's record as it is now, so callers must set DataOut,
// StrideOut and TaskIndex after this call, not before.
filtersettings& MultiThreadTaskVariables::CopyOfMainRecord(std::int32_t slot) {
    filtersettings& task = TaskSettings[static_cast<std::size_t>(slot)];
    task = *Settings;
    return task;
}

void MultiThreadTaskVariables::Init_BlockMatrixTasks() {
    if (BoxFiltering) return;
    for (std::int32_t r = 0; r < Rows; ++r) {
        for (std::int32_t c = 0; c < Columns; ++c) {
            const std::int32_t k = r * Columns + c;
            filtersettings& task = CopyOfMainRecord(k);
            // Only the output start moves to the block's first byte. StrideOut stays the image's,
            // so stepping a row down from there stays in the same block column.
            task.DataOut =
                Offset(Settings->DataOut, static_cast<std::int64_t>(StrideOut) * BlockHeight * r +
                                              static_cast<std::int64_t>(c) * BlockBytesOut);
            task.TaskIndex = k;
        }
    }
}

void MultiThreadTaskVariables::Init_BoxRowTasks() {
    if (!BoxFiltering) return;
    const std::size_t seam_bytes =
        static_cast<std::size_t>(StrideOut) * static_cast<std::size_t>(SeamHeight);
    for (std::int32_t i = 0; i + 1 < Rows; ++i) {
        std::uint8_t* seam = RowSeamBuffer.data() + seam_bytes * static_cast<std::size_t>(i);
        std::memcpy(seam,
                    Offset(Settings->DataOut, static_cast<std::int64_t>(RowSeamY[i]) * StrideOut),
                    seam_bytes);
        filtersettings& task = CopyOfMainRecord(i);
        // The stride needs no change: a buffer row is as long as an image row, padding included.
        task.DataOut = seam;
        task.TaskIndex = i;
    }
}

void MultiThreadTaskVariables::Init_BoxColumnTasks() {
    if (!BoxFiltering) return;
    FillColumnSeamRows(0, Height);
    Init_BoxColumnTaskRecords();
}

void MultiThreadTaskVariables::FillColumnSeamRows(std::int32_t first_row, std::int32_t end_row) {
    // With one column SeamBufferStride is 0 and the buffer is empty, so there is nothing to copy.
    // Otherwise a call writes only the buffer rows of its own range, and calls on disjoint ranges
    // touch no common bytes.
    if (!BoxFiltering || Columns < 2) return;
    const auto seam_bytes = static_cast<std::size_t>(SeamBytesOut);
    // Row by row, so that each image row is read once for all its seams.
    for (std::int32_t y = first_row; y < end_row; ++y) {
        const std::uint8_t* image_row =
            Offset(Settings->DataOut, static_cast<std::int64_t>(y) * StrideOut);
        std::uint8_t* buffer_row =
            ColumnSeamBuffer.data() +
            static_cast<std::size_t>(y) * static_cast<std::size_t>(SeamBufferStride);
        for (std::int32_t j = 0; j + 1 < Columns; ++j)
            CopySmall(buffer_row + seam_bytes * static_cast<std::size_t>(j),
                      image_row + ColumnSeamOffset[j], seam_bytes);
    }
}

void MultiThreadTaskVariables::Init_BoxColumnTaskRecords() {
    if (!BoxFiltering) return;
    const auto seam_bytes = static_cast<std::size_t>(SeamBytesOut);
    for (std::int32_t j = 0; j + 1 < Columns; ++j) {
        // Starting at slot Rows keeps the row seam records in slots 0 to Rows - 2 intact. The
        // highest slot used, Rows + Columns - 2, always lies within Rows x Columns.
        filtersettings& task = CopyOfMainRecord(Rows + j);
        task.DataOut = ColumnSeamBuffer.data() + seam_bytes * static_cast<std::size_t>(j);
        // The seams lie side by side in the buffer, so the next row of a seam is one full buffer
        // row further, past the other seams.
        task.StrideOut = SeamBufferStride;
        task.TaskIndex = j;
    }
}

// Reuses the slots of both seam phases, so the seam tasks must have ended before this runs.
void MultiThreadTaskVariables::Init_BoxMatrixTasks() {
    if (!BoxFiltering) return;
    for (std::int32_t r = 0; r < Rows; ++r) {
        for (std::int32_t c = 0; c < Columns; ++c) {
            const std::int32_t k = r * Columns + c;
            filtersettings& task = CopyOfMainRecord(k);
            task.DataOut =
                Offset(Settings->DataOut,
                       static_cast<std::int64_t>(ColumnStartOffset[c]) + RowStartOffset[r]);
            task.TaskIndex = k;
        }
    }
}

// The order decides the crossings: row seams are copied at full width, then the column seams
// overwrite the bytes where both meet. Swapping the calls would leave the row seams' bytes there.
void MultiThreadTaskVariables::FinalizeBoxFilter() {
    FinalizeRowSeams();
    StoreColumnSeamRows(0, Height);
}

void MultiThreadTaskVariables::FinalizeRowSeams() {
    if (!BoxFiltering) return;
    const std::size_t row_seam_bytes =
        static_cast<std::size_t>(StrideOut) * static_cast<std::size_t>(SeamHeight);
    for (std::int32_t i = 0; i + 1 < Rows; ++i) {
        std::memcpy(Offset(Settings->DataOut, static_cast<std::int64_t>(RowSeamY[i]) * StrideOut),
                    RowSeamBuffer.data() + row_seam_bytes * static_cast<std::size_t>(i),
                    row_seam_bytes);
    }
}

// Writes back what FillColumnSeamRows laid out, with the same offsets. For any row of a row seam,
// FinalizeRowSeams must be done first, or its full-width copy would overwrite these bytes.
void MultiThreadTaskVariables::StoreColumnSeamRows(std::int32_t first_row, std::int32_t end_row) {
    if (!BoxFiltering || Columns < 2) return;
    const auto seam_bytes = static_cast<std::size_t>(SeamBytesOut);
    for (std::int32_t y = first_row; y < end_row; ++y) {
        std::uint8_t* image_row =
            Offset(Settings->DataOut, static_cast<std::int64_t>(y) * StrideOut);
        const std::uint8_t* buffer_row =
            ColumnSeamBuffer.data() +
            static_cast<std::size_t>(y) * static_cast<std::size_t>(SeamBufferStride);
        for (std::int32_t j = 0; j + 1 < Columns; ++j)
            CopySmall(image_row + ColumnSeamOffset[j],
                      buffer_row + seam_bytes * static_cast<std::size_t>(j), seam_bytes);
    }
}

}  // namespace FilterSpace
