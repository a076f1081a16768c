// The JPEG reader: grey and colour binarised by luminance exactly as the
// Netpbm reader binarises the same pixels, from files, memory and streams;
// and every kind of damage libjpeg would paper over refused with a reason.

#include <gtest/gtest.h>

#include "host_support.h"
#include "image_io.h"
#include "jpeg_files.h"

using namespace thin;
using namespace host_test;

namespace {

// Blocks of 16 x 16 pixels (whole blocks for 4:2:0 colour) in colours whose
// luminance lies well to either side of 128: red 76, green 150, blue 29,
// yellow 226, and two greys, 100 and 160, then the same again mirrored.
struct Colour {
    std::uint8_t r, g, b;
};
// The table is a 3 x 3 grid in row order, so its length must stay kAcross x kDown. BlockSamples
// indexes it without a bounds check.
constexpr Colour kColours[] = {{255, 0, 0},     {0, 255, 0},     {0, 0, 255},
                               {255, 255, 0},   {100, 100, 100}, {160, 160, 160},
                               {160, 160, 160}, {0, 0, 255},     {0, 255, 0}};
constexpr int kBlock = 16, kAcross = 3, kDown = 3;
constexpr int kWidth = kBlock * kAcross, kHeight = kBlock * kDown;

std::vector<std::uint8_t> BlockSamples(bool grey) {
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Integer division turns a pixel into its block. Pixel (20, 35) lies in column 20 / 16
            // = 1 and row 35 / 16 = 2, which gives entry 2 x 3 + 1 = 7, blue.
            const Colour& c = kColours[(y / kBlock) * kAcross + x / kBlock];
            if (grey) {
                // A true grey keeps its value and a colour gives its green channel, not its
                // luminance: red and blue become 0, green and yellow 255. With the greys 100 and
                // 160, every sample stays well clear of the threshold of 128.
                samples.push_back(c.r == c.g && c.g == c.b ? c.r : c.g);
            } else {
                samples.insert(samples.end(), {c.r, c.g, c.b});
            }
        }
    return samples;
}

// Puts a binary Netpbm header before the raw samples. The size written is kWidth x kHeight, so
// `samples` must hold exactly that many pixels, one byte each for grey and three for colour.
std::string Netpbm(bool grey, const std::vector<std::uint8_t>& samples) {
    const std::string header = std::string(grey ? "P5\n" : "P6\n") + std::to_string(kWidth) + " " +
                               std::to_string(kHeight) + "\n255\n";
    return header + std::string(samples.begin(), samples.end());
}

// The source gets a pointer into `bytes`, which outlives it here because the source is local to
// this call. Decoding errors come out of this function as exceptions, which the damage test relies
// on.
BitImage FromBytes(const std::string& bytes, const Binarization& how) {
    const auto source = ImageSource::FromMemory(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return source->ReadPage(0, how, {});
}

TEST(JpegReader, GreyAndColourBinariseByLuminanceAsTheOtherReadersDo) {
    ScratchDir dir;
    struct Case {
        const char* name;
        bool grey;
        bool progressive;
    };
    const Case cases[] = {{"colour.jpg", false, false},
                          {"colour-progressive.jpg", false, true},
                          {"grey.jpg", true, false},
                          {"grey-progressive.jpg", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> samples = BlockSamples(c.grey);
        JpegEncoding how;
        how.progressive = c.progressive;
        const std::string jpeg = JpegBytes(kWidth, kHeight, c.grey ? 1 : 3, samples, how);
        WriteFile(dir / c.name, jpeg);
        // The expected image is worked out anew for both polarities by the Netpbm reader, so the
        // JPEG reader is held to another reader's result and not to a stored picture.
        for (const bool invert : {false, true}) {
            const Binarization binarization{128, invert};
            const BitImage expected = FromBytes(Netpbm(c.grey, samples), binarization);
            // Both sides of the threshold are there: the colours decide.
            EXPECT_GT(CountObjectPixels(expected), 0);
            // An image all object or all background would match even if the colours were ignored.
            // The count must therefore lie strictly between 0 and 48 x 48 = 2304.
            EXPECT_LT(CountObjectPixels(expected), std::int64_t{kWidth} * kHeight);
            // The same JPEG is read once by path and once from memory, since the two entrances
            // must agree.
            EXPECT_EQ(ToText(ReadImage(dir / c.name, binarization)), ToText(expected)) << invert;
            EXPECT_EQ(ToText(FromBytes(jpeg, binarization)), ToText(expected)) << invert;
        }
    }
}

TEST(JpegReader, DamageThatLibjpegWouldCompleteIsRefused) {
    const std::string good = JpegBytes(kWidth, kHeight, 3, BlockSamples(false));
    const std::string grey = JpegBytes(kWidth, kHeight, 1, BlockSamples(true));
    // The undamaged file has to read without an error first. Otherwise the refusals below would
    // prove nothing about the damage.
    ASSERT_NO_THROW(FromBytes(good, {}));
    const std::size_t scan = JpegMarker(good, 0xDA);
    JpegEncoding many_scans;
    // `progressive` can stay false, because libjpeg works out the mode from the scan script when
    // it is given one.
    many_scans.scans = ManyGreyScans();
    ASSERT_NE(scan, std::string::npos);
    // Halfway between the start of scan and the end of the file, which puts the damage among the
    // coded pixel data and not in a header.
    const std::size_t mid_scan = scan + (good.size() - scan) / 2;
    // A restart marker where the file declares no restart interval.
    std::string stray = good;
    stray.replace(mid_scan, 2, "\xFF\xD3");
    std::vector<std::uint8_t> cmyk(static_cast<std::size_t>(kWidth) * kHeight * 4, 40);
    std::string cmyk_jpeg;
    {
        // JpegBytes knows grey and RGB only, so the four-component file is encoded by hand with
        // the same sequence of libjpeg calls.
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &out, &size);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_CMYK;
        // The defaults depend on the input colour space, so this call has to follow the line that
        // sets it.
        jpeg_set_defaults(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        for (int y = 0; y < kHeight; ++y) {
            JSAMPROW row[1] = {&cmyk[static_cast<std::size_t>(y) * kWidth * 4]};
            jpeg_write_scanlines(&cinfo, row, 1);
        }
        // Finishing flushes the encoder and settles `out` and `size`, so the bytes are copied
        // after it. Destroying the compressor does not release the memory buffer, which is why it
        // is freed separately.
        jpeg_finish_compress(&cinfo);
        cmyk_jpeg.assign(reinterpret_cast<const char*>(out), size);
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // The cuts are made at marker positions: `substr(0, scan)` keeps the headers alone, and
    // dropping the last 2 bytes removes just the end marker FF D9. `reason` is a part of the
    // message, not the whole of it.
    const Case cases[] = {
        {"only the start marker", "\xFF\xD8\xFF", "truncated JPEG"},
        {"header without a scan", good.substr(0, scan), "truncated JPEG"},
        {"no end marker", good.substr(0, good.size() - 2), "truncated JPEG"},
        {"grey cut in its scan", grey.substr(0, JpegMarker(grey, 0xDA) + 40), "truncated JPEG"},
        {"stray restart marker", stray, "Corrupt JPEG data"},
        {"scan cut, end marker after it", good.substr(0, mid_scan) + "\xFF\xD9",
         "Corrupt JPEG data"},
        {"640 scans", JpegBytes(kWidth, kHeight, 1, BlockSamples(true), many_scans),
         "too many scans"},
        {"CMYK", cmyk_jpeg, "JPEG in CMYK"},
    };
    for (const Case& c : cases) {
        // Being refused is not enough: the message must name the expected reason. An exception of
        // a type other than InputError passes this handler and fails the test, ending the loop.
        try {
            FromBytes(c.bytes, {});
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

}  // namespace
