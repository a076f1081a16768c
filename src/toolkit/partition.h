#pragma once
// Cutting the image of a pass into rectangular tasks, one per worker thread,
// each with its own copy of the caller's record redirected to its own output.
//
// Block mode: a grid of Rows x Columns blocks that touch each other.
// Box mode: the blocks are separated by row seams (SeamHeight full-width rows)
// and column seams (SeamWidth full-height pixels). The seams are computed
// first into buffers of their own and copied into the output after the blocks.
//
// Every boundary falls on whole bytes of both images, no task is empty, and
// the blocks and seams together cover the image.

#include <cstdint>
#include <vector>

#include "settings/filtersettings.h"

namespace FilterSpace {

// The toolkit's share of an image worth a worker: its block and box
// executors take one worker per full share. A run of this filter never
// uses it; the run's own share is parallel/row_bands.h's kPixelsPerThread.
inline constexpr std::int64_t kPixelsPerToolkitWorker = 10000;

struct MultiThreadTaskVariables {
    std::int32_t Rows = 0;
    std::int32_t Columns = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t StrideOut = 0;
    std::int32_t SeamWidth = 0;         // box mode: pixels
    std::int32_t SeamHeight = 0;        // box mode: rows
    std::int32_t SeamBytesOut = 0;      // box mode: output bytes of one row of one column seam
    std::int32_t SeamBufferStride = 0;  // box mode: bytes per row of the column-seam buffer
    std::int32_t BlockWidth = 0;        // every block column but the last
    std::int32_t BlockHeight = 0;       // every block row but the last
    std::int32_t PixelUnit = 0;         // pixels that fill whole bytes of both images
    std::int32_t ExecutionSize = 0;
    std::int32_t BlockBytesOut = 0;  // block mode
    std::int32_t UnitBytesOut = 0;
    std::vector<std::int32_t> RowSeamY;           // box: [Rows], last = Height
    std::vector<std::int32_t> ColumnSeamX;        // box: [Columns], last = Width
    std::vector<std::int32_t> ColumnSeamOffset;   // box: [Columns], 0 .. Columns-2 used
    std::vector<std::int32_t> RowStartY;          // box: [Rows]; block: [Rows + 1]
    std::vector<std::int32_t> ColumnStartX;       // box: [Columns]; block: [Columns + 1]
    std::vector<std::int32_t> RowStartOffset;     // box: [Rows]
    std::vector<std::int32_t> ColumnStartOffset;  // box: [Columns]
    std::vector<std::uint8_t> RowSeamBuffer;      // box: the row seams, seam after seam
    std::vector<std::uint8_t> ColumnSeamBuffer;   // box: the column seams, side by side
    std::vector<filtersettings> TaskSettings;     // [Rows x Columns]
    std::int32_t ThreadCount = 0;
    filtersettings* Settings = nullptr;  // not owned
    bool BoxFiltering = false;

    // Lays out f's image for at most `processors` workers (one per full
    // 10000 pixels). Throws std::invalid_argument for a null record, negative
    // sizes or a pixel size below 1, which have no layout.
    MultiThreadTaskVariables(filtersettings* f, bool box_filtering, std::int32_t processors);

    MultiThreadTaskVariables(const MultiThreadTaskVariables&) = delete;
    MultiThreadTaskVariables& operator=(const MultiThreadTaskVariables&) = delete;

    std::int32_t TaskCount() const { return Rows * Columns; }

    // Each fills the per-task records of one phase, just before it runs. The
    // seam phases also fill their buffer from the current output image, so
    // that bytes no pass writes (rows a stopped task never reached, row
    // padding, bits beyond the width) are the image's own.
    void Init_BlockMatrixTasks();
    void Init_BoxRowTasks();
    void Init_BoxColumnTasks();
    void Init_BoxMatrixTasks();
    // Copies the row seams, then the column seams, into the output image.
    void FinalizeBoxFilter();

    // The parts of Init_BoxColumnTasks and FinalizeBoxFilter, so that the
    // copies of the column seams, which touch every row of the image, can
    // be shared out in bands of rows [first_row, end_row).
    void FillColumnSeamRows(std::int32_t first_row, std::int32_t end_row);
    void Init_BoxColumnTaskRecords();
    void FinalizeRowSeams();
    void StoreColumnSeamRows(std::int32_t first_row, std::int32_t end_row);

    // Least common multiple of two positive integers.
    static std::int32_t CalculateLKKT(std::int32_t a, std::int32_t b);

  private:
    void InitAlignmentUnit(std::int32_t bits_in, std::int32_t bits_out);
    void InitBoxLayout();
    void InitBlockLayout();
    filtersettings& CopyOfMainRecord(std::int32_t slot);
};

}  // namespace FilterSpace
