// Task partitioning: the layouts the search picks, and for every size and
// processor count a layout whose tasks cover the image once, on whole bytes,
// none of them empty.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/partition.h"

namespace FilterSpace {
namespace {

// The image pointers stay null, which is enough for checking a layout. Tests that look at output
// addresses or bytes set DataOut themselves.
filtersettings OneBitRecord(std::int32_t width, std::int32_t height,
                            std::int32_t execution_size = 2, std::int32_t pixel_size = 1) {
    filtersettings f{};
    f.Width = width;
    f.Height = height;
    f.PixelSizeIn = pixel_size;
    f.PixelSizeOut = pixel_size;
    // Rounds up to whole bytes: 101 one-bit pixels give 108 / 8 = 13. The product is formed in 64
    // bits so that a large width cannot overflow it.
    f.StrideIn = static_cast<std::int32_t>((static_cast<std::int64_t>(width) * pixel_size + 7) / 8);
    f.StrideOut = f.StrideIn;
    f.nCoreExecutionSize = execution_size;
    return f;
}

TEST(Partition, LeastCommonMultiple) {
    EXPECT_EQ(MultiThreadTaskVariables::CalculateLKKT(8, 8), 8);
    EXPECT_EQ(MultiThreadTaskVariables::CalculateLKKT(2, 8), 8);
    // The shared factor 2 counts once, so the result is 12 and not 24.
    EXPECT_EQ(MultiThreadTaskVariables::CalculateLKKT(4, 6), 12);
    EXPECT_EQ(MultiThreadTaskVariables::CalculateLKKT(1, 1), 1);
    EXPECT_EQ(MultiThreadTaskVariables::CalculateLKKT(8, 3), 24);
}

TEST(Partition, AlignmentUnitByPixelSize) {
    struct Case {
        std::int32_t pixel_size;
        bool box;
        std::int32_t unit;
    };
    // In box mode the unit is the smallest pixel count that ends on a byte: 3-bit pixels need 8 of
    // them for 24 bits, 4-bit pixels need 2. Block mode asks for 2 at 8 bits, although one pixel
    // already fills a byte.
    const Case cases[] = {{1, true, 8},  {1, false, 8}, {8, true, 1}, {8, false, 2},
                          {24, true, 1}, {4, true, 2},  {3, true, 8}};
    for (const Case& c : cases) {
        filtersettings f = OneBitRecord(1000, 1000, 2, c.pixel_size);
        const MultiThreadTaskVariables p(&f, c.box, 4);
        EXPECT_EQ(p.PixelUnit, c.unit)
            << "pixel size " << c.pixel_size << (c.box ? " box" : " block");
        EXPECT_EQ(p.UnitBytesOut, c.unit * c.pixel_size / 8);
    }
}

// 1000 x 1000 on 4 processors: 4 columns score 240003, below 2 x 2 (247507),
// 4 rows (248006) and 3 columns (328002).
TEST(Partition, BoxLayoutOfASquareTakesFourColumns) {
    filtersettings f = OneBitRecord(1000, 1000);
    const MultiThreadTaskVariables p(&f, true, 4);
    EXPECT_EQ(p.ThreadCount, 4);
    EXPECT_EQ(p.Columns, 4);
    EXPECT_EQ(p.Rows, 1);
    // Three seams leave 1000 - 24 = 976 pixels, or 244 per column. The largest multiple of 8 in
    // that is 240.
    EXPECT_EQ(p.BlockWidth, 240);
    EXPECT_EQ(p.SeamWidth, 8);
    EXPECT_EQ(p.SeamBytesOut, 1);
    EXPECT_EQ(p.SeamBufferStride, 3);
    // One entry per column. The last is no seam but the image width, where the last block ends.
    EXPECT_EQ(p.ColumnSeamX, (std::vector<std::int32_t>{240, 488, 736, 1000}));
    EXPECT_EQ(p.ColumnStartX, (std::vector<std::int32_t>{0, 248, 496, 744}));
    EXPECT_EQ(p.ColumnSeamOffset[0], 30);
    // Start positions in bytes: 248 / 8 = 31, then 62 and 93.
    EXPECT_EQ(p.ColumnStartOffset, (std::vector<std::int32_t>{0, 31, 62, 93}));
    // No row seams: an empty row-seam buffer and only the image's end.
    EXPECT_TRUE(p.RowSeamBuffer.empty());
    EXPECT_EQ(p.RowSeamY, (std::vector<std::int32_t>{1000}));
    // Three seams of one byte for each of the 1000 rows.
    EXPECT_EQ(p.ColumnSeamBuffer.size(), 3u * 1000u);
}

TEST(Partition, BoxLayoutOfAWideLowImageTakesTwoRows) {
    filtersettings f = OneBitRecord(8000, 100);
    const MultiThreadTaskVariables p(&f, true, 2);
    EXPECT_EQ(p.Columns, 1);
    EXPECT_EQ(p.Rows, 2);
    // The seam takes 2 of the 100 rows and the two blocks share the other 98.
    EXPECT_EQ(p.BlockHeight, 49);
    EXPECT_EQ(p.SeamHeight, 2);
    EXPECT_EQ(p.RowSeamY, (std::vector<std::int32_t>{49, 100}));
    // The seam covers rows 49 and 50, so the second block starts at 51.
    EXPECT_EQ(p.RowStartY, (std::vector<std::int32_t>{0, 51}));
    EXPECT_EQ(p.RowStartOffset, (std::vector<std::int32_t>{0, 51 * 1000}));
    // One seam of two rows, each a full stride of 1000 bytes.
    EXPECT_EQ(p.RowSeamBuffer.size(), 2u * 1000u);
    EXPECT_EQ(p.ColumnSeamX, (std::vector<std::int32_t>{8000}));
}

// Block mode scores 15500 for both 4 columns and 2 x 2: the tie keeps the
// larger column count.
TEST(Partition, BlockLayoutTieKeepsMoreColumns) {
    filtersettings f = OneBitRecord(1000, 1000);
    const MultiThreadTaskVariables p(&f, false, 4);
    EXPECT_EQ(p.PixelUnit, 8);
    EXPECT_EQ(p.Columns, 4);
    EXPECT_EQ(p.Rows, 1);
    // 1000 / 4 = 250, rounded down to a multiple of 8. The last column makes up the difference
    // with 1000 - 744 = 256 pixels.
    EXPECT_EQ(p.BlockWidth, 248);
    EXPECT_EQ(p.BlockBytesOut, 31);
    // Block mode has no seam positions to mark the ends, so the start list carries one extra
    // entry, the image width. Rows do the same with the height.
    EXPECT_EQ(p.ColumnStartX, (std::vector<std::int32_t>{0, 248, 496, 744, 1000}));
    EXPECT_EQ(p.RowStartY, (std::vector<std::int32_t>{0, 1000}));
}

TEST(Partition, OneTaskWhenTheImageOrTheMachineIsSmall) {
    struct Case {
        std::int32_t width, height, processors;
    };
    // 199 x 100 comes to 19900 pixels and still stays one task with 16 processors.
    const Case cases[] = {{100, 100, 16}, {199, 100, 16}, {1000, 1000, 1}, {50, 50, 4}};
    for (const Case& c : cases) {
        for (const bool box : {true, false}) {
            filtersettings f = OneBitRecord(c.width, c.height);
            const MultiThreadTaskVariables p(&f, box, c.processors);
            EXPECT_EQ(p.TaskCount(), 1) << c.width << "x" << c.height << " on " << c.processors;
        }
    }
}

TEST(Partition, RefusesRecordsWithoutALayout) {
    filtersettings zero_bits = OneBitRecord(1000, 1000, 2, 0);
    EXPECT_THROW(MultiThreadTaskVariables(&zero_bits, true, 4), std::invalid_argument);
    filtersettings negative = OneBitRecord(1000, 1000);
    // Changed after the record is built. The stride depends only on the width, so the height is
    // the one bad value.
    negative.Height = -5;
    EXPECT_THROW(MultiThreadTaskVariables(&negative, false, 4), std::invalid_argument);
    EXPECT_THROW(MultiThreadTaskVariables(nullptr, true, 4), std::invalid_argument);
}

// --- the layout property over many shapes ------------------------------------

struct Interval {
    // Half open: end is the first position after the part, so neighbours share the number.
    std::int64_t begin, end;
};

// The intervals must follow each other from 0 to `end` without gap or overlap,
// none of them empty.
void ExpectTiling(const std::vector<Interval>& parts, std::int64_t end, const std::string& what) {
    std::int64_t at = 0;
    for (const Interval& part : parts) {
        EXPECT_EQ(part.begin, at) << what;
        EXPECT_GT(part.end, part.begin) << what << ": empty task";
        // Continues from the part's real end, so one misplaced part is not reported again for
        // every part after it.
        at = part.end;
    }
    EXPECT_EQ(at, end) << what;
}

// A border inside a byte would make two tasks write the same byte and lose each other's bits.
// Input and output are checked apart because their pixel sizes may differ.
void ExpectOnWholeBytes(std::int64_t x, const filtersettings& f, const std::string& what) {
    EXPECT_EQ(x * f.PixelSizeIn % 8, 0) << what << " x=" << x;
    EXPECT_EQ(x * f.PixelSizeOut % 8, 0) << what << " x=" << x;
}

void CheckBoxLayout(filtersettings& f, std::int32_t processors, const std::string& what) {
    MultiThreadTaskVariables p(&f, true, processors);
    // ASSERT leaves only this function. The calling loop finds the failure through HasFailure.
    ASSERT_GE(p.Rows, 1) << what;
    ASSERT_GE(p.Columns, 1) << what;
    EXPECT_LE(p.TaskCount(), p.ThreadCount) << what;
    EXPECT_LE(p.ThreadCount, processors) << what;
    std::vector<Interval> across;
    for (std::int32_t c = 0; c < p.Columns; ++c) {
        // Blocks and seams alternate in one list, so the tiling check also catches a seam that
        // overlaps its neighbour.
        across.push_back({p.ColumnStartX[c], p.ColumnSeamX[c]});
        ExpectOnWholeBytes(p.ColumnStartX[c], f, what);
        if (c + 1 < p.Columns) {
            across.push_back({p.ColumnSeamX[c], p.ColumnSeamX[c] + p.SeamWidth});
            ExpectOnWholeBytes(p.ColumnSeamX[c], f, what);
            EXPECT_EQ(p.ColumnSeamOffset[c], p.ColumnSeamX[c] * f.PixelSizeOut / 8) << what;
        }
    }
    ExpectTiling(across, f.Width, what + " across");
    std::vector<Interval> down;
    for (std::int32_t r = 0; r < p.Rows; ++r) {
        down.push_back({p.RowStartY[r], p.RowSeamY[r]});
        if (r + 1 < p.Rows) down.push_back({p.RowSeamY[r], p.RowSeamY[r] + p.SeamHeight});
    }
    ExpectTiling(down, f.Height, what + " down");
    EXPECT_EQ(p.ColumnSeamBuffer.size(),
              static_cast<std::size_t>(p.SeamBufferStride) * static_cast<std::size_t>(f.Height));
    // Converting before multiplying keeps the size in 64 bits. With one row the product is zero
    // and the buffer must be empty.
    EXPECT_EQ(p.RowSeamBuffer.size(),
              static_cast<std::size_t>(p.Rows - 1) * f.StrideOut * p.SeamHeight);
    // Every task number is a slot of a counter array sized by the processors.
    p.Init_BoxMatrixTasks();
    // Reads the records that the Init call above has just filled. A number at or past the
    // processor count would write beyond the counter array.
    for (std::int32_t k = 0; k < p.TaskCount(); ++k)
        EXPECT_LT(p.TaskSettings[k].TaskIndex, processors);
}

void CheckBlockLayout(filtersettings& f, std::int32_t processors, const std::string& what) {
    MultiThreadTaskVariables p(&f, false, processors);
    EXPECT_LE(p.TaskCount(), p.ThreadCount) << what;
    std::vector<Interval> across, down;
    for (std::int32_t c = 0; c < p.Columns; ++c) {
        // Reading c + 1 is valid for the last column too, because block mode stores Columns + 1
        // starts.
        across.push_back({p.ColumnStartX[c], p.ColumnStartX[c + 1]});
        ExpectOnWholeBytes(p.ColumnStartX[c], f, what);
    }
    for (std::int32_t r = 0; r < p.Rows; ++r) down.push_back({p.RowStartY[r], p.RowStartY[r + 1]});
    ExpectTiling(across, f.Width, what + " across");
    ExpectTiling(down, f.Height, what + " down");
}

TEST(Partition, EveryLayoutCoversTheImageOnceOnWholeBytes) {
    // Clustered around the edges where a layout changes: a full byte at 8 pixels, and 56, the
    // least width for four one-bit box columns.
    const std::int32_t widths[] = {1,  7,  8,   9,   20,  48,   55,   56,
                                   57, 63, 100, 129, 333, 1000, 4099, 100000};
    const std::int32_t heights[] = {1, 2, 3, 5, 7, 50, 101, 333, 1000, 2000, 25000};
    const std::int32_t pixel_sizes[] = {1, 8};
    for (const std::int32_t w : widths) {
        for (const std::int32_t h : heights) {
            // Leaves out 100000 x 2000, 100000 x 25000 and 4099 x 25000. 100000 x 1000 is exactly
            // at the limit and stays in.
            if (static_cast<std::int64_t>(w) * h > 100'000'000) continue;
            for (std::int32_t processors = 1; processors <= 64; ++processors) {
                for (const std::int32_t bits : pixel_sizes) {
                    filtersettings f = OneBitRecord(w, h, 2, bits);
                    const std::string what = std::to_string(w) + "x" + std::to_string(h) +
                                             " bits " + std::to_string(bits) + " on " +
                                             std::to_string(processors);
                    CheckBoxLayout(f, processors, what + " box");
                    for (const std::int32_t execution_size : {1, 2, 3}) {
                        // The box check has already run with size 2, so changing the shared record
                        // here does not affect it.
                        f.nCoreExecutionSize = execution_size;
                        CheckBlockLayout(f, processors,
                                         what + " block " + std::to_string(execution_size));
                    }
                    // A broken rule tends to fail for many shapes, so the first failing one ends
                    // the search and keeps the report readable.
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// The layout search would choose zero-width blocks here (a one-bit image
// narrower than 56 pixels on 4 processors) or zero-height ones.
TEST(Partition, NarrowOrLowImagesGetFewerColumnsOrRows) {
    // Four columns need four blocks and three seams of at least 8 pixels each, 56 in all. 48
    // pixels would leave 24 for four blocks, 6 apiece and less than a byte.
    filtersettings narrow = OneBitRecord(48, 1000);
    const MultiThreadTaskVariables a(&narrow, true, 4);
    // The thread count keeps its value, so a layout may have fewer tasks than threads.
    EXPECT_EQ(a.ThreadCount, 4);
    EXPECT_LT(a.Columns, 4);
    EXPECT_GE(a.BlockWidth, 8);

    filtersettings thin = OneBitRecord(7, 20000);  // less than one alignment unit across
    const MultiThreadTaskVariables b(&thin, true, 16);
    EXPECT_EQ(b.Columns, 1);
    EXPECT_GT(b.Rows, 1);

    // A row seam is 2 high and would use up the whole image, leaving no rows for blocks. All 16
    // tasks go side by side instead.
    filtersettings low = OneBitRecord(100000, 2);  // rows for no row seam
    const MultiThreadTaskVariables c(&low, true, 16);
    EXPECT_EQ(c.Rows, 1);
    EXPECT_EQ(c.Columns, 16);
}

// --- per-task records and the seam buffers -----------------------------------

TEST(Partition, TaskRecordsPointAtTheirOwnOutput) {
    // Narrow and high: a grid of several rows and columns.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(13) * 1500);
    filtersettings f = OneBitRecord(100, 1500);
    f.DataOut = out.data();
    f.TaskIndex = 0;
    // A value found nowhere else in the record. Seeing it in the task records proves that they
    // take over the caller's settings.
    f.FilteringIterationsLimit = 17;
    MultiThreadTaskVariables p(&f, true, 16);
    ASSERT_GT(p.Rows, 1);
    ASSERT_GT(p.Columns, 1);

    p.Init_BoxRowTasks();
    for (std::int32_t i = 0; i + 1 < p.Rows; ++i) {
        const filtersettings& t = p.TaskSettings[i];
        // Row seams lie one after another in their buffer, each SeamHeight full strides long.
        EXPECT_EQ(t.DataOut, p.RowSeamBuffer.data() +
                                 static_cast<std::size_t>(i) * f.StrideOut * p.SeamHeight);
        EXPECT_EQ(t.StrideOut, f.StrideOut);
        EXPECT_EQ(t.TaskIndex, i);
        EXPECT_EQ(t.FilteringIterationsLimit, 17);
    }
    p.Init_BoxColumnTasks();
    for (std::int32_t j = 0; j + 1 < p.Columns; ++j) {
        // Column seam records follow from slot Rows on, so they do not overwrite the row seam
        // records. Their TaskIndex still starts at 0 again.
        const filtersettings& t = p.TaskSettings[p.Rows + j];
        EXPECT_EQ(t.DataOut,
                  p.ColumnSeamBuffer.data() + static_cast<std::size_t>(j) * p.SeamBytesOut);
        EXPECT_EQ(t.StrideOut, p.SeamBufferStride);
        EXPECT_EQ(t.TaskIndex, j);
    }
    // Fills the slots from 0 on and so replaces the seam records. The checks on those have to be
    // done before this call.
    p.Init_BoxMatrixTasks();
    for (std::int32_t r = 0; r < p.Rows; ++r) {
        for (std::int32_t c = 0; c < p.Columns; ++c) {
            const filtersettings& t = p.TaskSettings[r * p.Columns + c];
            // Blocks get no buffer of their own: the address is the start row times the stride
            // plus the start pixel / 8, within the caller's output.
            EXPECT_EQ(t.DataOut, out.data() +
                                     static_cast<std::size_t>(p.RowStartY[r]) * f.StrideOut +
                                     p.ColumnStartX[c] / 8);
            EXPECT_EQ(t.StrideOut, f.StrideOut);
            EXPECT_EQ(t.TaskIndex, r * p.Columns + c);
        }
    }
}

TEST(Partition, BlockTaskRecordsPointAtTheirBlocks) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(125) * 1000);
    filtersettings f = OneBitRecord(1000, 1000);
    f.DataOut = out.data();
    MultiThreadTaskVariables p(&f, false, 9);
    p.Init_BlockMatrixTasks();
    // Records are stored row by row, so task r * Columns + c belongs to row r and column c.
    for (std::int32_t r = 0; r < p.Rows; ++r)
        for (std::int32_t c = 0; c < p.Columns; ++c)
            EXPECT_EQ(p.TaskSettings[r * p.Columns + c].DataOut,
                      out.data() + static_cast<std::size_t>(p.RowStartY[r]) * f.StrideOut +
                          p.ColumnStartX[c] / 8);
}

// Seam buffers start as the image's own bytes, so a seam that no pass
// touches is copied back unchanged, padding and all.
TEST(Partition, UntouchedSeamsGoBackUnchanged) {
    const std::int32_t width = 101, height = 1500, stride = 17;  // 4 bytes of row padding
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * height);
    // The factor is odd, so the bytes repeat only after 256 steps and a seam copied back to a
    // wrong row or byte shows up.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::vector<std::uint8_t> before = out;
    filtersettings f = OneBitRecord(width, height);
    f.StrideIn = stride;
    f.StrideOut = stride;
    f.DataOut = out.data();
    MultiThreadTaskVariables p(&f, true, 16);
    ASSERT_GT(p.Rows, 1);
    ASSERT_GT(p.Columns, 1);
    p.Init_BoxRowTasks();
    p.Init_BoxColumnTasks();
    p.Init_BoxMatrixTasks();
    // By now the seam buffers hold the image's bytes. After wiping the output, whatever is not
    // zero at the end must have come from them.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    p.FinalizeBoxFilter();
    for (std::int32_t y = 0; y < height; ++y) {
        const bool in_row_seam = [&] {
            for (std::int32_t i = 0; i + 1 < p.Rows; ++i)
                if (y >= p.RowSeamY[i] && y < p.RowSeamY[i] + p.SeamHeight) return true;
            return false;
        }();
        // Runs over the full stride, padding included. Row seams are kept as whole strides, so
        // their 4 padding bytes come back as well.
        for (std::int32_t b = 0; b < stride; ++b) {
            bool in_column_seam = false;
            for (std::int32_t j = 0; j + 1 < p.Columns; ++j)
                in_column_seam |=
                    b >= p.ColumnSeamOffset[j] && b < p.ColumnSeamOffset[j] + p.SeamBytesOut;
            const std::size_t at = static_cast<std::size_t>(y) * stride + b;
            // Blocks have no buffer to come back from, so their bytes stay at the zero written
            // above.
            const std::uint8_t expected = in_row_seam || in_column_seam ? before[at] : 0;
            ASSERT_EQ(out[at], expected) << "row " << y << " byte " << b;
        }
    }
}

}  // namespace
}  // namespace FilterSpace
