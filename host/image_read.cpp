// Readers for PNG, TIFF and Netpbm. Each decodes row by row into a
// RowBinarizer, so no reader holds more than the one-bit result and a row
// (interlaced PNG and some TIFF layouts need a band of rows).

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "image_io.h"
#include "png_support.h"
#include "tiff_errors.h"

namespace FilterSpace::Host {
namespace {

std::string PixelLimitMessage(std::int64_t width, std::int64_t height) {
    return "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels (at most " + std::to_string(kMaxPixels) + " pixels)";
}

void CheckSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0)
        throw InputError("image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels)
        throw InputError(PixelLimitMessage(width, height));
}

// Turns decoded rows of grey or RGBA into rows of the one-bit image.
class RowBinarizer {
public:
    RowBinarizer(std::int32_t width, std::int32_t height, const Binarization& how)
        : image_(BitImage::Blank(width, height)), how_(how) {}

    void Grey(std::int32_t y, std::span<const std::uint8_t> grey) {
        for (std::int32_t x = 0; x < image_.width; ++x) Put(x, y, grey[static_cast<std::size_t>(x)]);
    }

    // 8-bit red, green, blue, alpha; `premultiplied` when colour is already
    // scaled by alpha.
    void Rgba(std::int32_t y, std::span<const std::uint8_t> rgba, bool premultiplied) {
        for (std::int32_t x = 0; x < image_.width; ++x) {
            const std::uint8_t* p = &rgba[static_cast<std::size_t>(x) * 4];
            Put(x, y, OverWhite(Luminance(p[0], p[1], p[2]), p[3], premultiplied));
        }
    }

    BitImage Take() { return std::move(image_); }

private:
    static int Luminance(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }

    // Transparent pixels show the white page behind them.
    static int OverWhite(int grey, int alpha, bool premultiplied) {
        if (premultiplied) return std::min(255, grey + (255 - alpha));
        return (grey * alpha + 255 * (255 - alpha) + 127) / 255;
    }

    void Put(std::int32_t x, std::int32_t y, int grey) {
        const bool dark = grey < how_.threshold;
        if (dark != how_.invert) image_.SetObject(x, y, true);
    }

    BitImage image_;
    Binarization how_;
};

std::string ErrnoText() { return std::strerror(errno); }

// ---------------------------------------------------------------- Netpbm ---

class PnmParser {
public:
    explicit PnmParser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    BitImage Parse(const Binarization& how) {
        if (bytes_.size() < 2 || bytes_[0] != 'P' || bytes_[1] < '1' || bytes_[1] > '6')
            throw InputError("not a Netpbm image");
        kind_ = bytes_[1] - '0';
        pos_ = 2;
        const std::int64_t width = HeaderNumber("width");
        const std::int64_t height = HeaderNumber("height");
        maxval_ = IsBitmap() ? 1 : HeaderNumber("maximum value");
        if (maxval_ < 1 || maxval_ > 65535)
            throw InputError("maximum value " + std::to_string(maxval_) + " outside 1..65535");
        CheckSize(width, height);
        width_ = static_cast<std::int32_t>(width);
        height_ = static_cast<std::int32_t>(height);
        if (IsRaw()) {
            // One white-space character ends the header of a raw image.
            if (pos_ >= bytes_.size()) throw Truncated();
            ++pos_;
        }
        CheckEnoughData();
        RowBinarizer out(width_, height_, how);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(width_));
        for (std::int32_t y = 0; y < height_; ++y) {
            ReadGreyRow(grey);
            out.Grey(y, grey);
        }
        return out.Take();
    }

private:
    bool IsBitmap() const { return kind_ == 1 || kind_ == 4; }
    bool IsRaw() const { return kind_ >= 4; }
    int Channels() const { return (kind_ == 3 || kind_ == 6) ? 3 : 1; }

    InputError Truncated() const {
        return InputError("file holds fewer pixels than its header promises (" + std::to_string(width_) +
                          " x " + std::to_string(height_) + ")");
    }

    void SkipSpaceAndComments() {
        while (pos_ < bytes_.size()) {
            const std::uint8_t c = bytes_[pos_];
            if (c == '#') {
                while (pos_ < bytes_.size() && bytes_[pos_] != '\n' && bytes_[pos_] != '\r') ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++pos_;
            } else {
                return;
            }
        }
    }

    std::int64_t HeaderNumber(const char* what) {
        SkipSpaceAndComments();
        if (pos_ >= bytes_.size()) throw InputError(std::string("header ends before the ") + what);
        std::int64_t value = 0;
        std::size_t digits = 0;
        while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
            // Anything beyond ten digits is far past every limit; stop
            // accumulating so the number cannot overflow.
            if (++digits <= 12) value = value * 10 + (bytes_[pos_] - '0');
            ++pos_;
        }
        if (digits == 0) throw InputError(std::string("header has no valid ") + what);
        return digits > 12 ? std::int64_t{1} << 40 : value;
    }

    // Refuses a file whose data part is too short before any pixel memory is
    // used, so a header promising billions of pixels costs nothing.
    void CheckEnoughData() const {
        const auto pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
        const std::uint64_t left = bytes_.size() - pos_;
        std::uint64_t needed = 0;
        switch (kind_) {
            case 4: needed = static_cast<std::uint64_t>((width_ + 7) / 8) * height_; break;
            case 5:
            case 6: needed = pixels * Channels() * (maxval_ > 255 ? 2 : 1); break;
            case 1: needed = pixels; break;                         // "0" or "1" per pixel
            default: needed = pixels * Channels() * 2 - 1; break;  // a digit and a separator
        }
        if (left < needed) throw Truncated();
    }

    int Scale(std::int64_t v) const {
        if (v > maxval_) throw InputError("pixel value " + std::to_string(v) + " above the maximum value");
        return static_cast<int>((v * 255 + maxval_ / 2) / maxval_);
    }

    std::int64_t AsciiSample() {
        SkipSpaceAndComments();
        if (pos_ >= bytes_.size()) throw Truncated();
        if (kind_ == 1) {
            const std::uint8_t c = bytes_[pos_++];
            if (c != '0' && c != '1') throw InputError("bad pixel character in P1 data");
            return c - '0';
        }
        std::int64_t v = 0;
        std::size_t digits = 0;
        while (pos_ < bytes_.size() && bytes_[pos_] >= '0' && bytes_[pos_] <= '9') {
            if (++digits <= 6) v = v * 10 + (bytes_[pos_] - '0');
            ++pos_;
        }
        if (digits == 0) throw InputError("bad pixel value in ASCII data");
        return digits > 6 ? 1 << 20 : v;
    }

    std::int64_t RawSample() {
        if (maxval_ > 255) {
            const std::int64_t v = (bytes_[pos_] << 8) | bytes_[pos_ + 1];
            pos_ += 2;
            return v;
        }
        return bytes_[pos_++];
    }

    std::int64_t Sample() { return IsRaw() ? RawSample() : AsciiSample(); }

    void ReadGreyRow(std::vector<std::uint8_t>& grey) {
        if (kind_ == 4) {
            const std::size_t row_bytes = static_cast<std::size_t>((width_ + 7) / 8);
            for (std::int32_t x = 0; x < width_; ++x)
                grey[x] = ((bytes_[pos_ + x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
            pos_ += row_bytes;
            return;
        }
        for (std::int32_t x = 0; x < width_; ++x) {
            if (kind_ == 1) {
                grey[x] = AsciiSample() ? 0 : 255;  // 1 is black in a bitmap
            } else if (Channels() == 1) {
                grey[x] = static_cast<std::uint8_t>(Scale(Sample()));
            } else {
                const int r = Scale(Sample()), g = Scale(Sample()), b = Scale(Sample());
                grey[x] = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
            }
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    int kind_ = 0;
    std::int64_t maxval_ = 1;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError("cannot open: " + ErrnoText());
    std::vector<std::uint8_t> bytes;
    std::array<char, 65536> chunk{};
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + in.gcount());
    if (in.bad()) throw InputError("read error: " + ErrnoText());
    return bytes;
}

BitImage ReadPnm(const std::filesystem::path& path, const Binarization& how) {
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    return PnmParser(bytes).Parse(how);
}

// ------------------------------------------------------------------- PNG ---

class PngReadHandle {
public:
    PngReadHandle() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) throw std::bad_alloc();
    }
    ~PngReadHandle() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReadHandle(const PngReadHandle&) = delete;
    PngReadHandle& operator=(const PngReadHandle&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }
    std::string Error() const { return error_.text[0] ? error_.text : "damaged PNG data"; }

private:
    PngErrorText error_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    std::size_t row_bytes = 0;
    bool interlaced = false;
};

// Reads the header and asks libpng for 8-bit RGBA rows, whatever the file holds.
bool PngReadLayout(png_structp png, png_infop info, std::FILE* file, PngLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // The pixel limit is checked here, not by libpng's smaller default.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    layout->interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool PngReadRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool PngReadAll(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

BitImage ReadPng(const std::filesystem::path& path, const Binarization& how) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) throw InputError("cannot open: " + ErrnoText());
    PngReadHandle handle;
    PngLayout layout;
    if (!PngReadLayout(handle.png(), handle.info(), file.get(), &layout))
        throw InputError("damaged PNG (" + handle.Error() + ")");
    CheckSize(layout.width, layout.height);
    if (layout.row_bytes != static_cast<std::size_t>(layout.width) * 4)
        throw InputError("unsupported PNG pixel layout");
    const auto width = static_cast<std::int32_t>(layout.width);
    const auto height = static_cast<std::int32_t>(layout.height);
    RowBinarizer out(width, height, how);
    if (!layout.interlaced) {
        std::vector<std::uint8_t> row(layout.row_bytes);
        for (std::int32_t y = 0; y < height; ++y) {
            if (!PngReadRow(handle.png(), row.data()))
                throw InputError("truncated or damaged PNG (" + handle.Error() + ")");
            out.Rgba(y, row, false);
        }
        return out.Take();
    }
    // Interlaced rows arrive in seven passes, so the whole picture must be
    // held in colour before it can be thresholded.
    constexpr std::uint64_t kMaxInterlacedPixels = 64ull << 20;
    if (static_cast<std::uint64_t>(width) * height > kMaxInterlacedPixels)
        throw InputError("interlaced PNG too large to decode (at most 67108864 pixels)");
    std::vector<std::uint8_t> pixels(layout.row_bytes * height);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) rows[y] = pixels.data() + layout.row_bytes * y;
    if (!PngReadAll(handle.png(), rows.data()))
        throw InputError("truncated or damaged PNG (" + handle.Error() + ")");
    for (std::int32_t y = 0; y < height; ++y) out.Rgba(y, {rows[y], layout.row_bytes}, false);
    return out.Take();
}

// ------------------------------------------------------------------ TIFF ---

std::string TiffReason() { return TiffError("damaged TIFF data"); }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

class RgbaReader {
public:
    RgbaReader(TIFF* tif) {
        char message[1024] = "";
        if (!TIFFRGBAImageOK(tif, message)) throw InputError(std::string("unsupported TIFF: ") + message);
        if (!TIFFRGBAImageBegin(&img_, tif, 0, message)) throw InputError(std::string("unsupported TIFF: ") + message);
        img_.req_orientation = ORIENTATION_TOPLEFT;
    }
    ~RgbaReader() { TIFFRGBAImageEnd(&img_); }
    RgbaReader(const RgbaReader&) = delete;
    RgbaReader& operator=(const RgbaReader&) = delete;

    bool Get(std::uint32_t first_row, std::uint32_t rows, std::uint32_t* raster) {
        img_.row_offset = static_cast<int>(first_row);
        img_.col_offset = 0;
        return TIFFRGBAImageGet(&img_, raster, img_.width, rows) != 0;
    }

private:
    TIFFRGBAImage img_{};
};

bool IsSimpleGrey(TIFF* tif) {
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    return !TIFFIsTiled(tif) && samples == 1 && (bits == 1 || bits == 8) &&
           (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
}

// Bilevel and 8-bit grey strips, Group 4 faxes among them, decode line by line.
BitImage ReadTiffScanlines(TIFF* tif, std::int32_t width, std::int32_t height, const Binarization& how) {
    std::uint16_t bits = 1, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
    const tmsize_t line = TIFFScanlineSize(tif);
    const std::size_t needed = bits == 1 ? static_cast<std::size_t>((width + 7) / 8) : static_cast<std::size_t>(width);
    if (line <= 0 || static_cast<std::size_t>(line) < needed) throw InputError("damaged TIFF (" + TiffReason() + ")");
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(line));
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
    RowBinarizer out(width, height, how);
    for (std::int32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, raw.data(), static_cast<std::uint32_t>(y), 0) < 0)
            throw InputError("truncated or damaged TIFF (" + TiffReason() + ")");
        for (std::int32_t x = 0; x < width; ++x) {
            int v = bits == 1 ? (((raw[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0) : raw[x];
            grey[x] = static_cast<std::uint8_t>(white_is_zero ? 255 - v : v);
        }
        out.Grey(y, grey);
    }
    return out.Take();
}

// Everything else goes through libtiff's RGBA conversion, one band of
// strips or tiles at a time.
BitImage ReadTiffRgba(TIFF* tif, std::int32_t width, std::int32_t height, const Binarization& how) {
    RgbaReader reader(tif);
    std::uint32_t band = 0;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<std::uint32_t>(band, 1, static_cast<std::uint32_t>(height));
    constexpr std::uint64_t kMaxBandPixels = 64ull << 20;
    if (static_cast<std::uint64_t>(band) * width > kMaxBandPixels) {
        // One huge strip: read it in pieces; libtiff decodes a strip from
        // its start for every piece, which is slow but bounded in memory.
        band = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kMaxBandPixels / width));
    }
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(band) * width);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    RowBinarizer out(width, height, how);
    for (std::uint32_t row = 0; row < static_cast<std::uint32_t>(height); row += band) {
        const std::uint32_t rows = std::min<std::uint32_t>(band, static_cast<std::uint32_t>(height) - row);
        if (!reader.Get(row, rows, raster.data()))
            throw InputError("truncated or damaged TIFF (" + TiffReason() + ")");
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t* px = raster.data() + static_cast<std::size_t>(r) * width;
            for (std::int32_t x = 0; x < width; ++x) {
                rgba[x * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(px[x]));
                rgba[x * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(px[x]));
                rgba[x * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(px[x]));
                rgba[x * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(px[x]));
            }
            out.Rgba(static_cast<std::int32_t>(row + r), rgba, true);
        }
    }
    return out.Take();
}

BitImage ReadTiff(const std::filesystem::path& path, const Binarization& how) {
    InstallTiffHandlers();
    ClearTiffError();
    TiffPtr tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) throw InputError("damaged TIFF (" + TiffReason() + ")");
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        throw InputError("TIFF without image size");
    CheckSize(width, height);
    const auto w = static_cast<std::int32_t>(width);
    const auto h = static_cast<std::int32_t>(height);
    return IsSimpleGrey(tif.get()) ? ReadTiffScanlines(tif.get(), w, h, how) : ReadTiffRgba(tif.get(), w, h, how);
}

// ---------------------------------------------------------------- choice ---

enum class Kind { Png, Tiff, Pnm, Unknown };

Kind Sniff(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError("cannot open: " + ErrnoText());
    std::array<unsigned char, 8> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) throw InputError("empty file");
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 8 && std::memcmp(head.data(), kPng, 8) == 0) return Kind::Png;
    if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                     (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return Kind::Tiff;
    if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') return Kind::Pnm;
    return Kind::Unknown;
}

}  // namespace

BitImage ReadImage(const std::filesystem::path& path, const Binarization& how) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw InputError("is a directory");
    switch (Sniff(path)) {
        case Kind::Png: return ReadPng(path, how);
        case Kind::Tiff: return ReadTiff(path, how);
        case Kind::Pnm: return ReadPnm(path, how);
        case Kind::Unknown: break;
    }
    throw InputError("not a PNG, TIFF or Netpbm (PBM, PGM, PPM) image");
}

}  // namespace FilterSpace::Host
