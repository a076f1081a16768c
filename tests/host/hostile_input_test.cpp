// thin against damaged and hostile files: each is refused with exit code 2,
// a message naming the file and the reason, nothing written, and a peak
// memory bounded by the image it would have been (not by what its header
// claims) instead of gigabytes.

#include <gtest/gtest.h>

#include <tuple>

#include "hostile_files.h"
#include "image_io.h"
#include "jpeg_files.h"
#include "options.h"

using namespace thin;
using namespace host_test;

namespace {

const std::string& kThin = kThinProgram;

ProcessResult RunThin(std::vector<std::string> args) {
    return RunThinProgram(std::move(args));
}

struct Hostile {
    std::string name;
    std::string bytes;
    std::vector<std::string> options;
    std::string reason;
    std::int64_t accepted_pixels = 0;  // the size the reader accepts before it finds the damage
};

std::vector<Hostile> HostileFiles(const ScratchDir& dir) {
    std::vector<Hostile> files;
    const fs::path scratch = dir / "scratch.tif";
    const std::string kMaxAllowed = std::to_string(kMaxPixels);

    // An RGB LZW strip holding a third of its bytes.
    const std::string rgb = CompressedStrip(scratch, 64, 64, 8, 3, COMPRESSION_LZW, PHOTOMETRIC_RGB,
                                            Noise(64 * 64 * 3, 1));
    const auto third = static_cast<std::uint32_t>(rgb.size() / 3);
    files.push_back({"rgb-lzw-third.tif",
                     TiffFile(TiffTags(64, 64, 8, 3, COMPRESSION_LZW, PHOTOMETRIC_RGB, third),
                              rgb.substr(0, third)),
                     {},
                     "truncated or damaged TIFF"});

    // A palette LZW TIFF cut a thousand bytes into its strip.
    const std::string indices = CompressedStrip(scratch, 64, 64, 8, 1, COMPRESSION_LZW,
                                                PHOTOMETRIC_MINISBLACK, Noise(64 * 64, 2));
    std::vector<TiffEntry> palette = TiffTags(64, 64, 8, 1, COMPRESSION_LZW, PHOTOMETRIC_PALETTE,
                                              static_cast<std::uint32_t>(indices.size()));
    std::vector<std::uint32_t> colours(3 * 256);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = static_cast<std::uint32_t>((i % 256) * 257);
    palette.push_back({320, 3, colours});
    const std::string palette_file = TiffFile(palette, indices);
    files.push_back({"palette-cut.tif",
                     palette_file.substr(0, palette_file.size() - indices.size() + 1000),
                     {},
                     "truncated or damaged TIFF"});

    // Group 4 data cut in half.
    const std::string g4 = CompressedStrip(scratch, 300, 300, 1, 1, COMPRESSION_CCITTFAX4,
                                           PHOTOMETRIC_MINISWHITE, Noise(38 * 300, 3));
    const auto half = static_cast<std::uint32_t>(g4.size() / 2);
    files.push_back(
        {"g4-cut.tif",
         TiffFile(TiffTags(300, 300, 1, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, half),
                  g4.substr(0, half)),
         {},
         "truncated or damaged TIFF"});

    // A small grey LZW strip of black rows under a header claiming 46000 x 46000.
    const std::string black = CompressedStrip(scratch, 46000, 4, 8, 1, COMPRESSION_LZW,
                                              PHOTOMETRIC_MINISBLACK, std::string(46000 * 4, '\0'));
    const std::string grey_bomb =
        TiffFile(TiffTags(46000, 46000, 8, 1, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK,
                          static_cast<std::uint32_t>(black.size())),
                 black);
    files.push_back({"grey-lzw-46000.tif", grey_bomb, {}, "image too large"});
    files.push_back({"grey-lzw-46000-allowed.tif",
                     grey_bomb,
                     {"--max-pixels", kMaxAllowed},
                     "truncated or damaged TIFF",
                     std::int64_t{46000} * 46000});

    // The same for colour, which decodes line by line too: a strip is never
    // held whole at 3 or 4 bytes a pixel.
    const std::string black_rgb =
        CompressedStrip(scratch, 20000, 4, 8, 3, COMPRESSION_LZW, PHOTOMETRIC_RGB,
                        std::string(20000 * 4 * 3, '\0'));
    files.push_back({"rgb-lzw-20000.tif",
                     TiffFile(TiffTags(20000, 20000, 8, 3, COMPRESSION_LZW, PHOTOMETRIC_RGB,
                                       static_cast<std::uint32_t>(black_rgb.size())),
                              black_rgb),
                     {},
                     "truncated or damaged TIFF",
                     std::int64_t{20000} * 20000});

    // A palette TIFF whose colour map is cut off by the end of the file:
    // libtiff drops the tag and would read the indices as grey.
    std::vector<TiffEntry> cut_map =
        TiffTags(64, 4, 8, 1, COMPRESSION_NONE, PHOTOMETRIC_PALETTE, 64 * 4);
    cut_map.push_back({320, 3, colours});
    const std::string cut_map_file = TiffFile(cut_map, std::string(64 * 4, '\x05'), true);
    files.push_back({"palette-colour-map-cut.tif",
                     cut_map_file.substr(0, cut_map_file.size() - 700),
                     {},
                     "ColorMap"});
    // Pixels that would come out wrong: an orientation that is none of the
    // eight, signed samples of a layout read as unsigned, floating point.
    std::vector<TiffEntry> orientation_9 =
        TiffTags(8, 2, 8, 1, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 16);
    orientation_9.push_back({274, 3, {9}});
    files.push_back(
        {"orientation-9.tif", TiffFile(orientation_9, std::string(16, '\0')), {}, "Orientation"});
    for (const auto& [name, bits, format] :
         {std::tuple{"signed-16-bit.tif", 16, 2}, std::tuple{"float-32-bit.tif", 32, 3}}) {
        std::vector<TiffEntry> tags =
            TiffTags(8, 2, static_cast<std::uint16_t>(bits), 1, COMPRESSION_NONE,
                     PHOTOMETRIC_MINISBLACK, static_cast<std::uint32_t>(bits * 2));
        tags.push_back({339, 3, {static_cast<std::uint32_t>(format)}});
        files.push_back({name,
                         TiffFile(tags, std::string(static_cast<std::size_t>(bits * 2), '\0')),
                         {},
                         "unsupported TIFF"});
    }

    // Headers at the edge of 32-bit row arithmetic.
    files.push_back({"tiff-2147483647x1.tif",
                     TiffFile(TiffTags(2147483647, 1, 8, 1, COMPRESSION_NONE,
                                       PHOTOMETRIC_MINISBLACK, 2147483647),
                              std::string(100, '\0')),
                     {"--max-pixels", kMaxAllowed},
                     "image too large"});
    files.push_back(
        {"tiff-g4-2147483641x1.tif",
         TiffFile(TiffTags(2147483641, 1, 1, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 16),
                  std::string(16, '\0')),
         {"--max-pixels", kMaxAllowed},
         "image too large"});
    files.push_back({"png-2113929313x61.png",
                     PngClaiming(2113929313, 61, std::string(3, '\0')),
                     {},
                     "image too large"});
    files.push_back({"png-2147483647x1.png",
                     PngClaiming(2147483647, 1, std::string(3, '\0')),
                     {"--max-pixels", kMaxAllowed},
                     "image too large"});
    files.push_back({"pbm-2147483647x1.pbm",
                     "P4\n2147483647 1\n" + std::string(16, '\0'),
                     {"--max-pixels", kMaxAllowed},
                     "image too large"});
    files.push_back({"pgm-2147483641x1.pgm",
                     "P5\n2147483641 1\n255\n" + std::string(16, '\0'),
                     {"--max-pixels", kMaxAllowed},
                     "image too large"});

    // Ancillary chunks that claim 2^31 - 1 bytes in a file of a few dozen:
    // passed over unread, never allocated.
    const std::string grey_rows = std::string(1, '\0') + std::string(8, '\x80');
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "quUX"})
        files.push_back({std::string("png-") + type + "-2gib.png",
                         PngWith(8, 1, 8, 0, PngChunkHeader(type, 0x7FFFFFFF) + "Comment", ""),
                         {},
                         "damaged PNG"});
    // Palette indices past a palette of two colours, at 8 and at 2 bits.
    const std::string two_colours = PngChunk("PLTE", std::string("\0\0\0\xff\xff\xff", 6));
    files.push_back({"png-palette-index-5.png",
                     PngWith(4, 1, 8, 3, two_colours, std::string("\0\0\1\5\1", 5)),
                     {},
                     "palette index"});
    files.push_back({"png-palette-index-3-of-2-bits.png",
                     PngWith(4, 1, 2, 3, two_colours, std::string("\0\x1b", 2)),
                     {},
                     "palette index"});
    // A comment straight after the last header number leaves no white space
    // to end a raw header.
    files.push_back({"pgm-maxval-comment.pgm",
                     "P5\n2 2\n255#comment\n" + std::string(4, '\0'),
                     {},
                     "not followed by white space"});
    files.push_back({"pbm-height-comment.pbm",
                     "P4\n8 2#comment\n" + std::string(2, '\0'),
                     {},
                     "not followed by white space"});
    // Headers and plain data followed by white space and comments without end
    // (2 MiB of them here).
    const std::string spaces(std::size_t{2} << 20, ' ');
    files.push_back({"pgm-plain-endless-space.pgm", "P2\n" + spaces, {}, "white space"});
    files.push_back({"pbm-plain-endless-comment.pbm",
                     "P1\n2 2\n1 0 1\n#" + std::string(std::size_t{2} << 20, 'c'),
                     {},
                     "white space and comments"});

    // JPEG: colour noise cut in half, the same with an end marker in the
    // middle of its scan (libjpeg warns and makes the rest up), and small
    // files whose frame header claims 65000 or 46000 pixels square.
    const std::string noise = Noise(128 * 96 * 3, 4);
    const std::string photo =
        JpegBytes(128, 96, 3, std::vector<std::uint8_t>(noise.begin(), noise.end()));
    const std::size_t scan = JpegMarker(photo, 0xDA);
    const std::size_t mid_scan = scan + (photo.size() - scan) / 2;
    files.push_back({"jpeg-cut.jpg", photo.substr(0, mid_scan), {}, "truncated JPEG"});
    files.push_back({"jpeg-end-mid-scan.jpg",
                     photo.substr(0, mid_scan) + "\xFF\xD9",
                     {},
                     "damaged or unsupported JPEG (Corrupt JPEG data"});
    const std::vector<std::uint8_t> dark(16 * 16, 0);
    const std::string small = JpegBytes(16, 16, 1, dark);
    JpegEncoding progressive;
    progressive.progressive = true;
    const std::string small_progressive = JpegBytes(16, 16, 1, dark, progressive);
    files.push_back({"jpeg-65000.jpg", JpegClaiming(small, 65000, 65000), {}, "image too large"});
    files.push_back({"jpeg-46000-allowed.jpg",
                     JpegClaiming(small, 46000, 46000),
                     {"--max-pixels", kMaxAllowed},
                     "damaged or unsupported JPEG",
                     std::int64_t{46000} * 46000});
    // A progressive image is held whole while it decodes: that memory is
    // capped, and the cap is checked before the memory is taken.
    files.push_back({"jpeg-prog-46000-allowed.jpg",
                     JpegClaiming(small_progressive, 46000, 46000),
                     {"--max-pixels", kMaxAllowed},
                     "progressive JPEG too large to decode"});

    // An interlaced PNG claiming 30000 x 30000 with one row of data.
    files.push_back({"interlaced-30000.png",
                     PngClaiming(30000, 30000, std::string(30001, '\0'), true),
                     {},
                     "truncated or damaged PNG",
                     std::int64_t{30000} * 30000});
    return files;
}

// Every entry of the folder but `keep`.
std::vector<std::string> OtherFiles(const fs::path& dir, const fs::path& keep) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path() != keep) names.push_back(entry.path().filename().string());
    return names;
}

TEST(HostileInput, RefusedCheaplyWithExitTwoAndNothingWritten) {
    if (kThin.empty()) GTEST_SKIP() << "thin is not built";
    ScratchDir dir;
    // What thin itself costs on a tiny image: the plug-in and libraries.
    WriteFile(dir / "tiny.pbm", PbmBytes(Rectangle(8, 8, 2)));
    const ProcessResult tiny =
        RunThin({"-q", (dir / "tiny.pbm").string(), (dir / "tiny-out.pbm").string()});
    ASSERT_EQ(tiny.exit_code, 0) << tiny.err;
    fs::remove(dir / "tiny.pbm");
    fs::remove(dir / "tiny-out.pbm");
    // Sanitizer shadow memory makes resident sizes meaningless there.
    const bool check_memory = !UnderAddressSanitizer();
    constexpr long kFixedKib = 48 * 1024;

    for (const Hostile& file : HostileFiles(dir)) {
        SCOPED_TRACE(file.name);
        const fs::path input = dir / file.name;
        WriteFile(input, file.bytes);
        std::vector<std::string> args = file.options;
        args.push_back(input.string());
        const ProcessResult r = RunThin(args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(input.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(file.reason), std::string::npos) << r.err;
        EXPECT_EQ(OtherFiles(dir.path(), input), std::vector<std::string>{});
        if (check_memory) {
            // About four copies of the packed image at most, plus a fixed amount.
            const long packed_kib = static_cast<long>(file.accepted_pixels / 8 / 1024);
            EXPECT_LE(r.max_rss_kib, tiny.max_rss_kib + 4 * packed_kib + kFixedKib)
                << "peak " << r.max_rss_kib << " KiB, thin alone " << tiny.max_rss_kib << " KiB";
        }
        std::printf("  %-28s exit %d, peak %ld KiB (thin alone %ld KiB)\n", file.name.c_str(),
                    r.exit_code, r.max_rss_kib, tiny.max_rss_kib);
        fs::remove(input);
    }
}

// Valid images that came with a cost of their own: hundreds of compressed
// text chunks (each 8 MiB of text in 8 KiB), and rows wider than libpng
// writes by default. Thinned and written, at the cost of the image.
TEST(HostileInput, ValidImagesWithHostileExtrasAreThinnedCheaply) {
    if (kThin.empty()) GTEST_SKIP() << "thin is not built";
    ScratchDir dir;
    WriteFile(dir / "tiny.pbm", PbmBytes(Rectangle(8, 8, 2)));
    const ProcessResult tiny =
        RunThin({"-q", (dir / "tiny.pbm").string(), (dir / "tiny-out.png").string()});
    ASSERT_EQ(tiny.exit_code, 0) << tiny.err;

    const std::string text(std::size_t{8} << 20, 'a');
    uLongf size = ::compressBound(static_cast<uLong>(text.size()));
    std::string packed(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(packed.data()), &size,
               reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()));
    packed.resize(size);
    const std::string ztxt = PngChunk("zTXt", std::string("Comment\0\0", 9) + packed);
    std::string chunks;
    for (int i = 0; i < 300; ++i) chunks += ztxt;
    std::string rows;
    for (int y = 0; y < 16; ++y)
        rows += std::string(1, '\0') + std::string(16, y % 4 ? '\xff' : '\0');

    struct Case {
        std::string name;
        std::string bytes;
        std::int32_t width;
    };
    std::string wide_pbm = "P4\n1200000 2\n" + std::string(2 * 150000, '\0');
    const std::vector<Case> cases = {
        {"ztxt-300.png", PngWith(16, 16, 8, 0, chunks, rows), 16},
        {"wide-1200000.pbm", wide_pbm, 1200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / c.name, c.bytes);
        const fs::path out = dir / "out.png";
        const ProcessResult r = RunThin({"-q", "-n", "1", (dir / c.name).string(), out.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        if (r.exit_code == 0) {
            EXPECT_EQ(ReadImage(out, {}).width, c.width);
        }
        if (!UnderAddressSanitizer()) {
            EXPECT_LE(r.max_rss_kib, tiny.max_rss_kib + 48 * 1024)
                << "peak " << r.max_rss_kib << " KiB, thin alone " << tiny.max_rss_kib << " KiB";
        }
        std::printf("  %-20s exit %d, peak %ld KiB (thin alone %ld KiB)\n", c.name.c_str(),
                    r.exit_code, r.max_rss_kib, tiny.max_rss_kib);
        fs::remove(out);
    }
}

// A TIFF on standard input is copied to a temporary file only as far as
// libtiff reads, and never beyond what an image within --max-pixels can
// take: 24 MiB of zeros behind a TIFF signature is refused at its first
// directory, one that says its directory lies 16 MiB on at the limit.
TEST(HostileInput, TiffOnAStreamIsCopiedOnlyAsFarAsItIsRead) {
    if (kThin.empty()) GTEST_SKIP() << "thin is not built";
    ScratchDir dir;
    const std::string zeros(std::size_t{24} << 20, '\0');
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no-directory", std::string("II*\0", 4) + zeros, "damaged TIFF"},
        {"directory-at-16-mib", std::string("II*\0\0\0\0\x01", 8) + zeros, "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = dir / (c.name + ".tif");
        WriteFile(input, c.bytes);
        const ProcessResult r = RunThinProgram(
            {"-q", "--max-pixels", "100000", "-", (dir / "out.png").string()}, {}, 0, input);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

// More pages than a 16-bit count holds: every one is there to be read,
// --page takes any of them, and a page past the last is refused by number.
TEST(HostileInput, TiffsOfMorePagesThanA16BitCountAreReadToTheLastPage) {
    if (kThin.empty()) GTEST_SKIP() << "thin is not built";
    ScratchDir dir;
    const fs::path input = dir / "pages.tif", out = dir / "out.pbm";
    WriteFile(input, ManyPageTiff(70000));
    struct Case {
        std::string page;
        int exit_code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"70000", 0, ""},
        {"70001", 2, "has no page 70001 (it has 70000 pages)"},
        {"2147483647", 2, "has no page 2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const ProcessResult r =
            RunThin({"-q", "-n", "1", "--page", c.page, input.string(), out.string()});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        if (c.exit_code == 0) {
            // The last page is the black one; one pass leaves a line of it.
            EXPECT_GT(CountObjectPixels(ReadImage(out, {})), 0);
            fs::remove(out);
        } else {
            EXPECT_FALSE(fs::exists(out));
        }
    }
    // A page count is what thin says it lacks a choice of.
    const ProcessResult all = RunThin({"-q", input.string(), out.string()});
    EXPECT_EQ(all.exit_code, 1) << all.err;
    EXPECT_NE(all.err.find("TIFF of 70000 pages"), std::string::npos) << all.err;
}

TEST(HostileInput, LargeValidImagesCostAtMostFourPackedCopies) {
    if (kThin.empty()) GTEST_SKIP() << "thin is not built";
    if (UnderAddressSanitizer())
        GTEST_SKIP() << "sanitizer shadow memory makes resident sizes meaningless";
    ScratchDir dir;
    WriteFile(dir / "tiny.pbm", PbmBytes(Rectangle(8, 8, 2)));
    const ProcessResult tiny =
        RunThin({"-q", (dir / "tiny.pbm").string(), (dir / "tiny-out.pbm").string()});
    ASSERT_EQ(tiny.exit_code, 0) << tiny.err;
    // A grid of thin strokes: quick to thin, large to hold.
    constexpr int kSize = 8000;
    BitImage grid = BitImage::Blank(kSize, kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (y % 500 < 3 || x % 500 < 3) grid.SetObject(x, y, true);
    WriteBitImage(dir / "grid.png", grid, ImageFormat::Png, false);
    WriteBitImage(dir / "grid.tif", grid, ImageFormat::Tiff, false);
    WriteFile(dir / "grid.pbm", PbmBytes(grid));
    const long packed_kib = static_cast<long>(grid.bits.size() / 1024);
    for (const char* name : {"grid.png", "grid.tif", "grid.pbm"}) {
        SCOPED_TRACE(name);
        const ProcessResult r = RunThin({"-q", (dir / name).string(), (dir / "out.png").string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_LE(r.max_rss_kib, tiny.max_rss_kib + 4 * packed_kib + 48 * 1024)
            << "peak " << r.max_rss_kib << " KiB, thin alone " << tiny.max_rss_kib << " KiB, image "
            << packed_kib << " KiB";
        std::printf("  %-10s peak %ld KiB (thin alone %ld KiB, packed image %ld KiB)\n", name,
                    r.max_rss_kib, tiny.max_rss_kib, packed_kib);
    }
}

}  // namespace
