// Reading every kind of input into a one-bit image, and writing the results.

#include <png.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <functional>
#include <random>

#include "host_support.h"
#include "image_io.h"

using namespace thin;
using namespace host_test;

namespace {

// The shape every format below encodes: object where the text says '#'.
const std::vector<std::string> kShape = {
    "..............", ".####....###..", ".####...#####.", ".####....###..", "..............",
};

// Colour of a pixel: dark for the shape, light elsewhere.
struct Rgba {
    std::uint8_t r, g, b, a;
};
using Painter = std::function<Rgba(int x, int y, bool object)>;

// By the grey formula in WritePng the dark colour comes to (20*77 + 40*150 + 90*29) >> 8 = 39 and
// the light one to 230. They lie far apart on either side of 128, so the shape survives the loss
// of low bits at small depths and small differences in rounding.
Rgba DarkOrLight(int, int, bool object) {
    return object ? Rgba{20, 40, 90, 255} : Rgba{235, 230, 220, 255};
}

// Writes kShape as a PNG of the given layout, painting with `paint`.
void WritePng(const fs::path& path, int color_type, int bit_depth, const Painter& paint,
              bool interlaced = false) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT and FAIL return from this helper only, which is why it has to return void. The
    // calling test carries on after a failure here.
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handler jumps back to this point, so it has to be set before the
    // calls below that can raise an error. After such a jump setjmp returns non-zero and the
    // helper ends with a test failure.
    if (setjmp(png_jmpbuf(png))) FAIL() << "libpng failed";
    png_init_io(png, f);
    const int w = static_cast<int>(kShape[0].size()), h = static_cast<int>(kShape.size());
    png_set_IHDR(png, info, w, h, bit_depth, color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Index 0 is the background and index 1 the object, in the same two colours DarkOrLight gives.
    // The palette has to be set before png_write_info, which writes it to the file.
    png_color palette[2] = {{235, 230, 220}, {20, 40, 90}};
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
    png_write_info(png, info);
    // The rows below hold one sample per byte even at depths 1, 2 and 4, and libpng packs them on
    // the way out. Without this each byte would be taken as several pixels already packed.
    if (bit_depth < 8) png_set_packing(png);
    if (bit_depth == 16) png_set_swap(png);  // rows below are little-endian 16-bit samples
    // This gives 1 for grey and palette, 2 for grey with alpha, 3 for RGB and 4 for RGBA. Each
    // case of the switch below must supply that many samples, or the copying loop would read past
    // the end of the vector.
    const int channels = png_get_channels(png, info);
    const int bytes = bit_depth == 16 ? 2 : 1;
    std::vector<std::vector<std::uint8_t>> rows(
        h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * channels * bytes));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgba c = paint(x, y, kShape[y][x] == '#');
            std::vector<int> samples;
            const int grey = (c.r * 77 + c.g * 150 + c.b * 29) >> 8;
            switch (color_type) {
                case PNG_COLOR_TYPE_GRAY:
                    // Small depths keep the top bits: greys 39 and 230 become 0 and 1 at depth 1,
                    // 0 and 3 at depth 2, and 2 and 14 at depth 4. A set bit in a 1-bit grey file
                    // is therefore background.
                    samples = {bit_depth < 8 ? (grey >> (8 - bit_depth)) : grey};
                    break;
                case PNG_COLOR_TYPE_GRAY_ALPHA:
                    samples = {grey, c.a};
                    break;
                case PNG_COLOR_TYPE_RGB:
                    samples = {c.r, c.g, c.b};
                    break;
                case PNG_COLOR_TYPE_RGB_ALPHA:
                    samples = {c.r, c.g, c.b, c.a};
                    break;
                case PNG_COLOR_TYPE_PALETTE:
                    // The index comes from the text alone, so the painter has no effect on palette
                    // files. At depth 1 a set bit means object here, the reverse of 1-bit grey: a
                    // reader that took the index for a brightness would swap object and
                    // background.
                    samples = {kShape[y][x] == '#' ? 1 : 0};
                    break;
            }
            for (int k = 0; k < channels; ++k) {
                const std::size_t at = (static_cast<std::size_t>(x) * channels + k) * bytes;
                if (bytes == 2) {
                    // The factor 257 stretches 0..255 exactly over 0..65535, since 255 * 257 =
                    // 65535. Grey 39 becomes 10023, or 0x2727.
                    const int v = samples[k] * 257;
                    rows[y][at] = static_cast<std::uint8_t>(v & 0xFF);
                    rows[y][at + 1] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    rows[y][at] = static_cast<std::uint8_t>(samples[k]);
                }
            }
        }
    }
    // png_write_image takes the whole image as row pointers because an interlaced file needs
    // several passes over the rows. The pointers stay valid only as long as `rows` is neither
    // resized nor destroyed.
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Writes kShape as a TIFF with the given layout.
void WriteTiff(const fs::path& path, int photometric, int bits, int samples, int compression,
               bool tiled = false) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const int w = static_cast<int>(kShape[0].size()), h = static_cast<int>(kShape.size());
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One sample as the file stores it. For 1-bit files the photometric tag decides the meaning of
    // a set bit: under MINISWHITE the object is 1, otherwise the object is 0 and the background 1,
    // so both kinds must read back as the same shape.
    auto sample = [&](int x, int y, int k) -> int {
        const bool object = kShape[y][x] == '#';
        if (bits == 1) return (photometric == PHOTOMETRIC_MINISWHITE) == object ? 1 : 0;
        const Rgba c = DarkOrLight(x, y, object);
        if (samples == 1) return (c.r * 77 + c.g * 150 + c.b * 29) >> 8;
        return k == 0 ? c.r : k == 1 ? c.g : c.b;
    };
    // A 1-bit row is rounded up to whole bytes, so 14 pixels take (14 + 7) / 8 = 2 bytes. An RGB
    // row takes 14 * 3 = 42.
    const std::size_t row_bytes = bits == 1 ? (w + 7) / 8 : static_cast<std::size_t>(w) * samples;
    auto fill_row = [&](int y, std::uint8_t* row) {
        // The 1-bit branch only sets bits, and the strip loop reuses one buffer for all its rows,
        // so pixels of the previous row would show through without this.
        std::fill(row, row + row_bytes, 0);
        for (int x = 0; x < w; ++x) {
            if (bits == 1) {
                // The leftmost pixel is the highest bit: x = 0 sets 0x80 of byte 0, and x = 9 sets
                // 0x40 of byte 1.
                if (sample(x, y, 0)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            } else {
                for (int k = 0; k < samples; ++k)
                    row[x * samples + k] = static_cast<std::uint8_t>(sample(x, y, k));
            }
        }
    };
    if (tiled) {
        // TIFF tile sides must be multiples of 16. One tile covers the whole 14 by 5 image, so a
        // single write at the origin is enough; a larger kShape would need more tiles.
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        // Rows in the tile lie 16 pixels apart, not 14: in RGB each fills 42 of its 48 bytes and
        // the rest stays zero. The size and the stride count one byte per sample, so this branch
        // fits 8-bit images only.
        std::vector<std::uint8_t> tile(16 * 16 * samples, 0);
        for (int y = 0; y < h; ++y)
            fill_row(y, tile.data() + static_cast<std::size_t>(y) * 16 * samples);
        ASSERT_GE(TIFFWriteTile(t, tile.data(), 0, 0, 0, 0), 0);
    } else {
        // Two rows per strip spread the five rows over three strips, the last holding a single
        // row, so a reader has to cross strip borders and accept a short final strip.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
        std::vector<std::uint8_t> row(row_bytes);
        for (int y = 0; y < h; ++y) {
            fill_row(y, row.data());
            ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
        }
    }
    // Closing also writes the image directory with all the tags set above, so the file can't be
    // read before this.
    TIFFClose(t);
}

void ExpectShape(const fs::path& path, const Binarization& how = {}) {
    SCOPED_TRACE(path.filename().string());
    // Comparing the text rows checks the size along with the pixels. With the default argument the
    // reader's own default threshold is what is tested.
    EXPECT_EQ(ToText(ReadImage(path, how)), kShape);
}

TEST(ReadImage, PngOfEveryColourTypeAndDepth) {
    ScratchDir dir;
    struct Case {
        const char* name;
        int color_type, bit_depth;
        bool interlaced;
    };
    // The colour types reach different branches of WritePng, and the low and 16-bit depths its
    // packing and byte order. The last case repeats rgb8 in Adam7 order, so the two differ in
    // nothing but interlacing.
    const Case cases[] = {
        {"grey1.png", PNG_COLOR_TYPE_GRAY, 1, false},
        {"grey2.png", PNG_COLOR_TYPE_GRAY, 2, false},
        {"grey4.png", PNG_COLOR_TYPE_GRAY, 4, false},
        {"grey8.png", PNG_COLOR_TYPE_GRAY, 8, false},
        {"grey16.png", PNG_COLOR_TYPE_GRAY, 16, false},
        {"ga8.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
        {"rgb8.png", PNG_COLOR_TYPE_RGB, 8, false},
        {"rgb16.png", PNG_COLOR_TYPE_RGB, 16, false},
        {"rgba8.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
        {"palette.png", PNG_COLOR_TYPE_PALETTE, 8, false},
        {"palette1.png", PNG_COLOR_TYPE_PALETTE, 1, false},
        {"interlaced.png", PNG_COLOR_TYPE_RGB, 8, true},
    };
    for (const Case& c : cases) {
        WritePng(dir / c.name, c.color_type, c.bit_depth, DarkOrLight, c.interlaced);
        ExpectShape(dir / c.name);
    }
}

TEST(ReadImage, TransparentPixelsAreBackground) {
    ScratchDir dir;
    // Dark everywhere, but transparent outside the shape.
    const Painter dark_with_holes = [](int, int, bool object) {
        // Both colours are black and only alpha tells them apart. A reader that dropped alpha
        // would see a solid black image, so the shape comes back only if transparency counts as
        // light.
        return object ? Rgba{0, 0, 0, 255} : Rgba{0, 0, 0, 0};
    };
    WritePng(dir / "alpha.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, dark_with_holes);
    ExpectShape(dir / "alpha.png");
    WritePng(dir / "grey-alpha.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, dark_with_holes);
    ExpectShape(dir / "grey-alpha.png");
}

TEST(ReadImage, TiffBilevelGroup4GreyAndColour) {
    ScratchDir dir;
    // The fax codecs take bilevel data only, hence one bit and one sample. The uncompressed
    // bilevel file stores the opposite polarity, and the grey and RGB files go through the
    // threshold instead.
    WriteTiff(dir / "g4.tif", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4);
    WriteTiff(dir / "g3.tif", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX3);
    WriteTiff(dir / "bilevel-black-zero.tif", PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_NONE);
    WriteTiff(dir / "grey-lzw.tif", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_LZW);
    WriteTiff(dir / "rgb.tif", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE);
    WriteTiff(dir / "rgb-tiled.tif", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_ADOBE_DEFLATE, true);
    for (const char* name :
         {"g4.tif", "g3.tif", "bilevel-black-zero.tif", "grey-lzw.tif", "rgb.tif", "rgb-tiled.tif"})
        ExpectShape(dir / name);
}

TEST(ReadImage, NetpbmP1ToP6) {
    ScratchDir dir;
    const int w = static_cast<int>(kShape[0].size()), h = static_cast<int>(kShape.size());
    const std::string size = std::to_string(w) + " " + std::to_string(h);
    // Comments stand at different places in the headers: after the magic number in P1, before the
    // maximum value in P3 and after the size in P5. P3's maximum of 15 makes the reader scale its
    // samples before they can be compared with a threshold.
    std::string p1 = "P1\n# a comment\n" + size + "\n", p2 = "P2 " + size + " 255\n",
                p3 = "P3\n" + size + "\n# c\n15\n";
    std::string p4 = "P4\n" + size + "\n", p5 = "P5 " + size + "\n# max\n255\n",
                p5wide = "P5 " + size + " 65535\n";
    std::string p6 = "P6\n" + size + " 255\n";
    for (int y = 0; y < h; ++y) {
        // P4 packs each row into whole bytes, highest bit first with 1 for black, so 14 pixels
        // take two bytes and leave two bits unused.
        std::uint8_t bits[2] = {0, 0};
        for (int x = 0; x < w; ++x) {
            const bool object = kShape[y][x] == '#';
            p1 += object ? "1" : "0";  // P1 needs no separators
            p2 += object ? " 40" : " 230";
            p3 += object ? " 1 2 9" : " 15 14 13";
            if (object) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            p5 += static_cast<char>(object ? 10 : 250);
            // Wide samples are big-endian: 0x1000 is dark and 0xF000 light out of 65535. The
            // explicit length 2 keeps the zero byte, at which a plain C string would end.
            p5wide += object ? std::string("\x10\x00", 2) : std::string("\xF0\x00", 2);
            p6 += object ? std::string("\x05\x05\x60") : std::string("\xF0\xF0\xF0");
        }
        p1 += "\n";
        p4 += std::string(reinterpret_cast<char*>(bits), 2);
    }
    const std::pair<const char*, std::string> files[] = {
        {"a.pbm", p1}, {"b.pgm", p2},     {"c.ppm", p3}, {"d.pbm", p4},
        {"e.pgm", p5}, {"f.pgm", p5wide}, {"g.ppm", p6}};
    for (const auto& [name, bytes] : files) {
        WriteFile(dir / name, bytes);
        ExpectShape(dir / name);
    }
}

// P4 rows convert a byte at a time: they must give what the pixel-by-pixel
// P1 form of the same bitmap gives, for every threshold and --invert, with
// padding bits in the data that are not pixels.
TEST(ReadImage, PackedBitmapRowsMatchThePixelByPixelForm) {
    ScratchDir dir;
    const int w = 13, h = 3;
    const char* rows[h] = {"#.##...#.#..#", ".............", "#############"};
    std::string p1 = "P1 13 3\n", p4 = "P4 13 3\n";
    for (int y = 0; y < h; ++y) {
        // The low three bits of byte 1 lie beyond the 13 pixels. With them set, row 0 packs to
        // 0xB1 0x4F, where the pixels alone would give 0x48 in the second byte.
        std::uint8_t bits[2] = {0, 0x07};  // pixels 13..15 are padding, set to black
        for (int x = 0; x < w; ++x) {
            const bool black = rows[y][x] == '#';
            p1 += black ? "1 " : "0 ";
            if (black) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        p4 += std::string(reinterpret_cast<char*>(bits), 2);
    }
    WriteFile(dir / "text.pbm", p1);
    WriteFile(dir / "raw.pbm", p4);
    // Grey must be strictly below the threshold to be object, as the ramp test further down shows.
    // So 0 leaves no object at all, 256 takes even white as object, and the three between separate
    // black from white.
    for (const int threshold : {0, 1, 128, 255, 256}) {
        for (const bool invert : {false, true}) {
            const Binarization how{threshold, invert};
            const BitImage raw = ReadImage(dir / "raw.pbm", how);
            EXPECT_TRUE(SamePixels(raw, ReadImage(dir / "text.pbm", how)))
                << "threshold " << threshold << (invert ? " inverted" : "");
            for (int y = 0; y < h; ++y)  // bits beyond the width are background
                EXPECT_EQ(raw.Row(y)[1] & 0x07, 0x07) << "row " << y;
        }
    }
}

TEST(ReadImage, ThresholdAndInvertChooseTheObject) {
    ScratchDir dir;
    // One row: grey 0, 100, 127, 128, 200, 255.
    WriteFile(dir / "ramp.pgm",
              std::string("P5 6 1 255\n") + std::string("\x00\x64\x7F\x80\xC8\xFF", 6));
    struct Case {
        Binarization how;
        std::string row;
    };
    // The comparison is strict: threshold 128 takes 127 but not 128, 100 leaves out grey 100, and
    // 201 takes in 200. Inverting gives the exact complement, so at 200 inverted the greys 200 and
    // 255 are the object.
    const Case cases[] = {
        {{128, false}, "###..."}, {{100, false}, "#....."}, {{201, false}, "#####."},
        {{128, true}, "...###"},  {{200, true}, "....##"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToText(ReadImage(dir / "ramp.pgm", c.how)).at(0), c.row)
            << "threshold " << c.how.threshold << (c.how.invert ? " inverted" : "");
}

TEST(ReadImage, BadInputsGetAClearReason) {
    ScratchDir dir;
    WritePng(dir / "good.png", PNG_COLOR_TYPE_RGB, 8, DarkOrLight);
    const std::string png = ReadFile(dir / "good.png");
    WriteFile(dir / "truncated.png", png.substr(0, png.size() / 2));
    WriteFile(dir / "empty.pbm", "");
    // A 64 by 64 bitmap needs 64 * 8 = 512 bytes and only 100 follow.
    WriteFile(dir / "short.pbm", "P4\n64 64\n" + std::string(100, '\0'));
    WriteFile(dir / "short-ascii.pgm", "P2 4 4 255 1 2 3");
    // This file is short of data as well, yet the expected reason is its size. The limit therefore
    // has to be checked from the header, before the pixels are read or room is made for them.
    WriteFile(dir / "huge.pbm", "P4\n100000 100000\n" + std::string(64, '\0'));
    WriteFile(dir / "zero.pbm", "P4\n0 5\n");
    // 70000 is more than the 65535 that two-byte samples can hold.
    WriteFile(dir / "maxval.pgm", "P5 2 2 70000\n");
    WriteFile(dir / "toobig-value.pgm", "P2 1 1 15 99");
    WriteFile(dir / "text.txt", "hello, world\n");
    WriteFile(dir / "not.tif", "II*\0garbage");
    fs::create_directory(dir / "folder.png");
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"truncated.png", "truncated or damaged PNG"},
        {"empty.pbm", "empty file"},
        {"short.pbm", "fewer pixels than its header promises"},
        {"short-ascii.pgm", "fewer pixels than its header promises"},
        {"huge.pbm", "image too large: 100000 x 100000"},
        {"zero.pbm", "no pixels"},
        {"maxval.pgm", "maximum value 70000"},
        {"toobig-value.pgm", "above the maximum value"},
        {"text.txt", "not a PNG, TIFF, JPEG or Netpbm"},
        {"not.tif", "TIFF"},
        {"missing.png", "cannot open"},
        {"folder.png", "is a directory"},
    };
    for (const Case& c : cases) {
        try {
            ReadImage(dir / c.name, {});
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

TEST(WriteBitImage, EveryFormatReadsBackTheSamePixels) {
    ScratchDir dir;
    // A width of 15 leaves one padding bit per packed row, and the last row is all object up to
    // that edge, so a slip in handling padding would show.
    BitImage image =
        FromText({"#............#.", ".#.....##....#.", "..#####..####..", "###############"});
    for (bool white : {false, true}) {
        for (const char* name : {"out.png", "out.tif", "out.pbm"}) {
            const fs::path path = dir / ((white ? std::string("white-") : std::string()) + name);
            WriteBitImage(path, image, *FormatFromExtension(path), white);
            // The same flag writes the object as white and reads with inversion, so the two must
            // cancel out. A writer that ignored it would give back the complement.
            EXPECT_EQ(ToText(ReadImage(path, {128, white})), ToText(image)) << path.filename();
        }
    }
    EXPECT_EQ(ReadFile(dir / "out.pbm").substr(0, 3), "P4\n");
    // Only the finished files are there; no temporary is left behind.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos);
        ++files;
    }
    // Two polarities times three formats make six files.
    EXPECT_EQ(files, 6);
}

TEST(WriteBitImage, PngIsOneBitGreyAndTiffIsGroup4) {
    ScratchDir dir;
    // The last argument is a margin on every side: 5 + 2 * 2 = 9 pixels wide, as checked below.
    const BitImage image = Rectangle(5, 3, 2);
    WriteBitImage(dir / "a.png", image, ImageFormat::Png, false);
    WriteBitImage(dir / "a.tif", image, ImageFormat::Tiff, false);

    // The simplified libpng API wants the struct zeroed and its version set before the first call.
    // It is used here for the width and the absence of colour.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, (dir / "a.png").c_str()));
    EXPECT_EQ(png.width, 9u);
    EXPECT_EQ(png.format & PNG_FORMAT_FLAG_COLOR, 0u);
    png_image_free(&png);
    const std::string bytes = ReadFile(dir / "a.png");
    // The header has a fixed layout: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
    // then width and height at 4 each. That puts the bit depth at offset 24 and the colour type, 0
    // for grey, at 25. The raw bytes are needed because the simplified API describes the converted
    // pixels, not the stored depth.
    EXPECT_EQ(static_cast<int>(bytes.at(24)), 1) << "bit depth";
    EXPECT_EQ(static_cast<int>(bytes.at(25)), 0) << "colour type";

    TIFF* t = TIFFOpen((dir / "a.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    // TIFFGetField writes through untyped variable arguments, so these have to be exactly 16 bits
    // wide for these two tags.
    std::uint16_t compression = 0, bits = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(bits, 1);
    TIFFClose(t);
}

TEST(WriteBitImage, FailureLeavesNothing) {
    ScratchDir dir;
    EXPECT_THROW(WriteBitImage(dir / "no-such-folder" / "a.png", Rectangle(2, 2, 1),
                               ImageFormat::Png, false),
                 OutputError);
    // Neither the missing folder nor a temporary file may appear in the scratch directory.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteOverlay, InputGreySkeletonRedBackgroundWhite) {
    ScratchDir dir;
    const BitImage input = FromText({"....", ".###", ".###"});
    // The one skeleton pixel at (2, 2) is also an input pixel, so it shows which colour wins where
    // the two overlap.
    const BitImage skeleton = FromText({"....", "....", "..#."});
    WriteOverlay(dir / "o.png", input, skeleton);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, (dir / "o.png").c_str()));
    // The format has to be chosen before PNG_IMAGE_SIZE, which works out the buffer from it: 4 * 3
    // pixels of 3 bytes are 36.
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr));
    auto at = [&](int x, int y) {
        // Rows are packed without gaps, as the row stride of 0 above asks for. Pixel (2, 2) starts
        // at (2 * 4 + 2) * 3 = 30.
        return std::vector<int>(rgb.begin() + (y * 4 + x) * 3, rgb.begin() + (y * 4 + x) * 3 + 3);
    };
    const std::vector<int> white(kOverlayBackground, kOverlayBackground + 3);
    const std::vector<int> grey(kOverlayInput, kOverlayInput + 3);
    const std::vector<int> red(kOverlaySkeleton, kOverlaySkeleton + 3);
    EXPECT_EQ(at(0, 0), white);
    EXPECT_EQ(at(1, 1), grey);
    EXPECT_EQ(at(2, 2), red);
    EXPECT_EQ(at(3, 2), grey);
}

TEST(FormatFromExtension, ByNameIgnoringCase) {
    EXPECT_EQ(FormatFromExtension("a.PNG"), ImageFormat::Png);
    EXPECT_EQ(FormatFromExtension("a.tif"), ImageFormat::Tiff);
    // Only the last dot of the file name counts, not one in a folder name.
    EXPECT_EQ(FormatFromExtension("dir.x/a.TIFF"), ImageFormat::Tiff);
    EXPECT_EQ(FormatFromExtension("a.pbm"), ImageFormat::Pbm);
    EXPECT_EQ(FormatFromExtension("a.jpg"), std::nullopt);
    // A bare "png" is a name without an extension, so it has no format.
    EXPECT_EQ(FormatFromExtension("png"), std::nullopt);
}

}  // namespace

namespace {

// Random colours as an RGB or RGBA TIFF of one strip.
void WriteColourTiff(const fs::path& path, int samples, int extra, int compression,
                     std::uint32_t seed) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    constexpr int kW = 37, kH = 23;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kH);
    if (samples == 4) {
        // libtiff accepts this tag only up to the number of samples per pixel, so that number is
        // set first. `extra` says how a reader should treat the fourth sample; for three samples
        // the tag is left out.
        const std::uint16_t kinds[1] = {static_cast<std::uint16_t>(extra)};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    // A fixed seed makes the same file on every run, so a failing pixel can be found again.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(kW) * samples);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            std::uint8_t* p = &row[static_cast<std::size_t>(x) * samples];
            const int alpha = samples == 4 ? static_cast<int>(random() % 256) : 255;
            for (int k = 0; k < 3; ++k) {
                const int v = static_cast<int>(random() % 256);
                // Associated alpha means the colours are stored already multiplied by it: 200 at
                // alpha 100 becomes 200 * 100 / 255 = 78. In the other kinds the colour is stored
                // as drawn.
                p[k] = static_cast<std::uint8_t>(extra == EXTRASAMPLE_ASSOCALPHA ? v * alpha / 255
                                                                                 : v);
            }
            if (samples == 4) p[3] = static_cast<std::uint8_t>(alpha);
        }
        ASSERT_GE(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 0);
    }
    TIFFClose(t);
}

// What libtiff's own RGBA conversion makes of the file, thresholded as the
// readers do: RGB images must binarise exactly as through that conversion,
// whichever way the reader decodes them.
std::vector<std::string> ThroughRgbaConversion(const fs::path& path, int threshold) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    // The raster would otherwise start at the bottom row; asking for the top left makes row y of
    // the raster row y of the image. The final 1 stops at the first read error instead of
    // returning partial pixels.
    EXPECT_EQ(TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
    TIFFClose(t);
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t p = raster[static_cast<std::size_t>(y) * w + x];
            const int grey =
                (77 * static_cast<int>(TIFFGetR(p)) + 150 * static_cast<int>(TIFFGetG(p)) +
                 29 * static_cast<int>(TIFFGetB(p)) + 128) >>
                8;
            // The converted colours are premultiplied, so adding 255 - alpha lays the pixel over
            // white: grey 50 at alpha 100 becomes 205, object at threshold 255 but not at 200.
            // Colours larger than their alpha can pass 255, as 200 at alpha 50 would give 405,
            // hence the cap.
            if (std::min(255, grey + 255 - static_cast<int>(TIFFGetA(p))) < threshold)
                rows[y][x] = '#';
        }
    }
    return rows;
}

TEST(ReadImage, RgbTiffsBinariseExactlyAsLibtiffConvertsThem) {
    ScratchDir dir;
    struct Case {
        const char* name;
        int samples, extra, compression;
    };
    const Case cases[] = {
        {"rgb.tif", 3, 0, COMPRESSION_NONE},
        {"rgb-lzw.tif", 3, 0, COMPRESSION_LZW},
        {"rgba-associated.tif", 4, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_ADOBE_DEFLATE},
        {"rgba-unassociated.tif", 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE},
        {"rgbx-unspecified.tif", 4, EXTRASAMPLE_UNSPECIFIED, COMPRESSION_PACKBITS},
    };
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        // Each file gets its own seed and so its own pixels.
        WriteColourTiff(path, c.samples, c.extra, c.compression, seed++);
        for (const int threshold : {1, 64, 128, 200, 255}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(threshold));
            EXPECT_EQ(ToText(ReadImage(path, {threshold, false})),
                      ThroughRgbaConversion(path, threshold));
        }
    }
}

TEST(ImageSource, StreamsAndMemoryReadTheSamePixelsAsFiles) {
    ScratchDir dir;
    const BitImage shape = Rectangle(19, 6, 2);
    WriteBitImage(dir / "a.png", shape, ImageFormat::Png, false);
    WriteBitImage(dir / "a.tif", shape, ImageFormat::Tiff, false);
    WriteBitImage(dir / "a.pbm", shape, ImageFormat::Pbm, false);
    for (const char* name : {"a.png", "a.tif", "a.pbm"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFile(dir / name);
        const auto memory = ImageSource::FromMemory(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        // The page count is asserted first, so page 0 is known to exist when it is read.
        ASSERT_EQ(memory->PageCount(), 1);
        EXPECT_TRUE(SamePixels(memory->ReadPage(0, {}, {}), shape));
        EXPECT_TRUE(SamePixels(ReadImage(dir / name, {}), shape));
    }
    // The pixel limit is the caller's.
    EXPECT_THROW(ReadImage(dir / "a.png", {}, ReadLimits{100}), InputError);
    // The image is 19 + 4 by 6 + 4 = 230 pixels. A limit equal to that count is accepted, so the
    // bound is inclusive, while 100 above is refused.
    EXPECT_NO_THROW(ReadImage(dir / "a.png", {}, ReadLimits{23 * 10}));
}

}  // namespace
