// TIFF pages whose pixels are easy to get wrong: every Orientation at every
// depth and layout, and signed or floating-point samples.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

#include "host_support.h"
#include "image_io.h"

using namespace thin;
using namespace host_test;

namespace {

// How a page stores its samples.
struct Layout {
    const char* name;
    int bits;
    int samples;
    int photometric;
    int sample_format = SAMPLEFORMAT_UINT;
    bool tiled = false;
};

// The sample value of an object ('#') or background pixel.
std::uint32_t Sample(const Layout& l, bool object) {
    if (l.bits == 1) return (l.photometric == PHOTOMETRIC_MINISWHITE) == object ? 1 : 0;
    if (l.photometric == PHOTOMETRIC_PALETTE) return object ? 1 : 0;
    const std::uint32_t top = (std::uint32_t{1} << l.bits) - 1;
    if (l.sample_format == SAMPLEFORMAT_INT)  // -2^(bits-1) is black, 2^(bits-1) - 1 white
        return object ? std::uint32_t{1} << (l.bits - 1) : top >> 1;
    return object ? top / 10 : top - top / 10;
}

// Writes `stored`, the rows as they lie in the file, with `orientation`.
void WriteTiff(const fs::path& path, const std::vector<std::string>& stored, const Layout& l,
               int orientation) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const int w = static_cast<int>(stored[0].size()), h = static_cast<int>(stored.size());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.sample_format);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    std::vector<std::uint16_t> map(std::size_t{1} << l.bits, 65535);
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        map[1] = 0;  // entry 1 black, the others white
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    const int bytes_per_sample = l.bits / 8;
    const std::size_t row_bytes = (static_cast<std::size_t>(w) * l.samples * l.bits + 7) / 8;
    auto fill_row = [&](int y, std::uint8_t* row) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = Sample(l, stored[y][x] == '#');
            if (l.bits < 8) {  // one sample a pixel, the first in the high bits
                const int at = x * l.bits;
                row[at / 8] |= static_cast<std::uint8_t>(v << (8 - l.bits - at % 8));
                continue;
            }
            for (int k = 0; k < l.samples; ++k) {
                std::uint8_t* p = row + (static_cast<std::size_t>(x) * l.samples + k) *
                                            static_cast<std::size_t>(bytes_per_sample);
                if (bytes_per_sample == 1) {
                    *p = static_cast<std::uint8_t>(v);
                } else {
                    const auto v16 = static_cast<std::uint16_t>(v);
                    std::memcpy(p, &v16, 2);
                }
            }
        }
    };
    if (l.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        const std::size_t tile_row = 16 * row_bytes / static_cast<std::size_t>(w);
        std::vector<std::uint8_t> tile(16 * tile_row, 0);
        for (int y = 0; y < h; ++y)
            fill_row(y, tile.data() + static_cast<std::size_t>(y) * tile_row);
        ASSERT_GE(TIFFWriteTile(t, tile.data(), 0, 0, 0, 0), 0);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        for (int y = 0; y < h; ++y) {
            std::vector<std::uint8_t> row(row_bytes, 0);
            fill_row(y, row.data());
            ASSERT_GE(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 0);
        }
    }
    TIFFClose(t);
}

const std::vector<Layout> kLayouts = {
    {"bilevel", 1, 1, PHOTOMETRIC_MINISWHITE},
    {"bilevel black zero", 1, 1, PHOTOMETRIC_MINISBLACK},
    {"4-bit grey", 4, 1, PHOTOMETRIC_MINISBLACK},
    {"8-bit grey", 8, 1, PHOTOMETRIC_MINISBLACK},
    {"8-bit grey tiled", 8, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, true},
    {"16-bit grey", 16, 1, PHOTOMETRIC_MINISBLACK},
    {"8-bit palette", 8, 1, PHOTOMETRIC_PALETTE},
    {"8-bit RGB", 8, 3, PHOTOMETRIC_RGB},
    {"16-bit RGB", 16, 3, PHOTOMETRIC_RGB},
    {"signed 8-bit grey", 8, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT},
};

// The stored rows, and how each orientation shows them, worked out from the
// tag's definition: where the first stored row and column lie on the page.
const std::vector<std::string> kStored = {"##..", "#...", "#..#"};
const std::vector<std::vector<std::string>> kSeen = {
    {"##..", "#...", "#..#"},      // 1 top left: as stored
    {"..##", "...#", "#..#"},      // 2 top right: mirrored
    {"#..#", "...#", "..##"},      // 3 bottom right: turned half round
    {"#..#", "#...", "##.."},      // 4 bottom left: upside down
    {"###", "#..", "...", "..#"},  // 5 left top: rows are columns
    {"###", "..#", "...", "#.."},  // 6 right top: turned a quarter clockwise
    {"#..", "...", "..#", "###"},  // 7 right bottom
    {"..#", "...", "#..", "###"},  // 8 left bottom: a quarter anticlockwise
};

TEST(TiffOrientation, EveryOrientationAtEveryDepthAndLayoutIsHonoured) {
    ScratchDir dir;
    for (const Layout& layout : kLayouts) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(layout.name) + ", orientation " + std::to_string(orientation));
            const fs::path path = dir / "page.tif";
            WriteTiff(path, kStored, layout, orientation);
            EXPECT_EQ(ToText(ReadImage(path, {})), kSeen[orientation - 1]);
        }
    }
}

TEST(TiffOrientation, SamplesThinCannotReadRightAreRefused) {
    ScratchDir dir;
    const std::vector<Layout> refused = {
        {"signed 16-bit grey", 16, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT},
        {"signed 8-bit RGB", 8, 3, PHOTOMETRIC_RGB, SAMPLEFORMAT_INT},
        {"floating-point grey", 32, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP},
    };
    for (const Layout& layout : refused) {
        SCOPED_TRACE(layout.name);
        const fs::path path = dir / "page.tif";
        if (layout.bits == 32) {
            // Written by hand below: one float per pixel.
            TIFF* t = TIFFOpen(path.c_str(), "w");
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            const float row[2] = {0.0F, 1.0F};
            TIFFWriteScanline(t, const_cast<float*>(row), 0, 0);
            TIFFClose(t);
        } else {
            WriteTiff(path, kStored, layout, ORIENTATION_TOPLEFT);
        }
        try {
            ReadImage(path, {});
            ADD_FAILURE() << "read";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find("unsupported TIFF"), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
