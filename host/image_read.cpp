// Readers for PNG, TIFF, JPEG (decoded in jpeg_read.cpp) and Netpbm. Each
// checks the image's size against the limits before it allocates anything
// for the pixels, then decodes row by row (or one band of strips or tiles)
// into a RowBinarizer, so no reader holds more than the one-bit result and a
// few rows. Every failure of a decoder is an InputError: a file that ends
// early or holds damaged data is never completed with made-up pixels.

#include <png.h>
#include <poll.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "image_io.h"
#include "interrupt.h"
#include "jpeg_read.h"
#include "png_support.h"
#include "tiff_errors.h"

namespace thin {
namespace {

std::string ErrnoText() {
    return std::strerror(errno);
}

// Throws unless width x height is a usable image within the limits. Called
// with the header's numbers, before any pixel memory exists.
void CheckSize(std::int64_t width, std::int64_t height, const ReadLimits& limits) {
    if (width <= 0 || height <= 0)
        throw InputError("image has no pixels (" + std::to_string(width) + " x " +
                         std::to_string(height) + ")");
    const std::int64_t max_pixels = std::clamp<std::int64_t>(limits.max_pixels, 1, kMaxPixels);
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width > kMaxImageWidth)
        throw InputError("image too large: " + size + " pixels (rows of at most " +
                         std::to_string(kMaxImageWidth) + " pixels)");
    // width <= 2^22, so the product cannot overflow before the comparison.
    if (height > max_pixels || width * height > max_pixels)
        throw InputError("image too large: " + size + " pixels (at most " +
                         std::to_string(max_pixels) + " pixels; see --max-pixels)");
}

// Turns decoded rows of grey or RGBA into rows of the one-bit image.
class RowBinarizer {
  public:
    RowBinarizer(std::int32_t width, std::int32_t height, const Binarization& how)
        : image_(BitImage::Blank(width, height)), how_(how) {}

    void Grey(std::int32_t y, std::span<const std::uint8_t> grey) {
        for (std::int32_t x = 0; x < image_.width; ++x)
            Put(x, y, grey[static_cast<std::size_t>(x)]);
    }

    // 8-bit red, green, blue, alpha; `premultiplied` when colour is already
    // scaled by alpha.
    void Rgba(std::int32_t y, std::span<const std::uint8_t> rgba, bool premultiplied) {
        for (std::int32_t x = 0; x < image_.width; ++x)
            RgbaAt(x, y, &rgba[static_cast<std::size_t>(x) * 4], premultiplied);
    }

    void RgbaAt(std::int32_t x, std::int32_t y, const std::uint8_t* p, bool premultiplied) {
        Put(x, y, OverWhite(Luminance(p[0], p[1], p[2]), p[3], premultiplied));
    }

    // A packed bitmap row, 1 for black, the leftmost pixel in the most
    // significant bit (PBM). Black and white are grey 0 and 255, so the
    // threshold and the inversion decide each of them once for the whole row,
    // which then converts a byte at a time.
    void Bitmap(std::int32_t y, std::span<const std::uint8_t> packed) {
        const bool black_is_object = (0 < how_.threshold) != how_.invert;
        const bool white_is_object = (255 < how_.threshold) != how_.invert;
        std::span<std::uint8_t> row = image_.Row(y);
        const auto bytes = static_cast<std::size_t>(RowBytes(image_.width));
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::uint8_t black = packed[i];
            const auto object = static_cast<std::uint8_t>((black_is_object ? black : 0) |
                                                          (white_is_object ? ~black : 0));
            row[i] = static_cast<std::uint8_t>(~object);  // an object pixel is a 0 bit
        }
        // Bits beyond the width stay background.
        row[bytes - 1] |= static_cast<std::uint8_t>(~LastByteMask(image_.width));
    }

    std::int32_t Width() const { return image_.width; }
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

// ------------------------------------------------------------ byte input ---

// Bytes pulled from a stdio stream (a file or a pipe, read once, front to
// back) or from memory, with a look-ahead for the format check.
class ByteStream {
  public:
    explicit ByteStream(std::FILE* file)
        : file_(file), buffer_(kBufferBytes), data_(buffer_.data()) {
        struct stat st {};
        if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
            const long at = std::ftell(file);
            if (at >= 0 && st.st_size >= at) size_ = static_cast<std::uint64_t>(st.st_size - at);
        }
    }
    explicit ByteStream(std::span<const std::uint8_t> bytes)
        : data_(bytes.data()), end_(bytes.size()), size_(bytes.size()) {}

    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // The next byte, or -1 at the end.
    int Get() {
        if (pos_ == end_ && !Fill()) return -1;
        ++taken_;
        return data_[pos_++];
    }
    int Peek() {
        if (pos_ == end_ && !Fill()) return -1;
        return data_[pos_];
    }
    // Copies up to `n` bytes; fewer only at the end of the input.
    std::size_t Read(std::uint8_t* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            if (pos_ == end_ && !Fill()) break;
            const std::size_t take = std::min(n - done, end_ - pos_);
            std::memcpy(out + done, data_ + pos_, take);
            pos_ += take;
            done += take;
        }
        taken_ += done;
        return done;
    }
    // Copies up to `n` bytes, only as many as are there already when that is
    // at least one: for decoders that ask for more than they need, from a
    // pipe whose writer may keep it open after the image. 0 at the end.
    std::size_t ReadAvailable(std::uint8_t* out, std::size_t n) {
        if (pos_ == end_ && !Fill()) return 0;
        const std::size_t take = std::min(n, end_ - pos_);
        std::memcpy(out, data_ + pos_, take);
        pos_ += take;
        taken_ += take;
        return take;
    }
    // Up to `n` bytes from the current position, without taking them.
    std::span<const std::uint8_t> Head(std::size_t n) {
        while (end_ - pos_ < n && Fill()) {
        }
        return {data_ + pos_, std::min(n, end_ - pos_)};
    }
    // Bytes still to come, when the input's size is known.
    std::optional<std::uint64_t> Remaining() const {
        if (!size_) return std::nullopt;
        return *size_ >= taken_ ? *size_ - taken_ : 0;
    }
    bool ReadFailed() const { return failed_ || (file_ != nullptr && std::ferror(file_)); }

  private:
    static constexpr std::size_t kBufferBytes = 65536;
    static constexpr int kInterruptSliceMs = 100;

    // Appends more input to the buffer; false at the end.
    bool Fill() {
        if (file_ == nullptr) return false;
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (end_ == buffer_.size()) return true;
        const std::size_t got = ReadSome(buffer_.data() + end_, buffer_.size() - end_);
        end_ += got;
        return got > 0;
    }

    // What is there now, at least one byte unless at the end: a pipe's writer
    // may keep it open after the image, so waiting for a full buffer could
    // wait for ever. Streams without a descriptor (in memory) use stdio.
    std::size_t ReadSome(std::uint8_t* out, std::size_t n) {
        const int fd = ::fileno(file_);
        if (fd < 0) return std::fread(out, 1, n, file_);
        for (;;) {
            // A stream that is slow or never ends must not outlast an
            // interrupt: reading waits in short slices and looks between them.
            // (No exception: libpng's callbacks read through here.)
            if (InterruptRequested()) {
                failed_ = true;
                errno = EINTR;
                return 0;
            }
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, kInterruptSliceMs);
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
            const ssize_t got = ::read(fd, out, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) {
                failed_ = true;
                return 0;
            }
        }
    }

    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    const std::uint8_t* data_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t taken_ = 0;
    std::optional<std::uint64_t> size_;
    bool failed_ = false;
};

// ---------------------------------------------------------------- Netpbm ---

class PnmParser {
  public:
    explicit PnmParser(ByteStream& in) : in_(in) {}

    BitImage Parse(const Binarization& how, const ReadLimits& limits) {
        if (in_.Get() != 'P') throw InputError("not a Netpbm image");
        kind_ = in_.Get() - '0';
        if (kind_ < 1 || kind_ > 6) throw InputError("not a Netpbm image");
        const std::int64_t width = HeaderNumber("width");
        const std::int64_t height = HeaderNumber("height");
        maxval_ = IsBitmap() ? 1 : HeaderNumber("maximum value");
        if (maxval_ < 1 || maxval_ > 65535)
            throw InputError("maximum value " + std::to_string(maxval_) + " outside 1..65535");
        CheckSize(width, height, limits);
        width_ = static_cast<std::int32_t>(width);
        height_ = static_cast<std::int32_t>(height);
        // One white-space character ends the header of a raw image, right
        // after its last number: a comment there ("255#...") takes its own
        // line end with it, so Netpbm leaves nothing to end the header.
        if (IsRaw()) {
            const int end = in_.Get();
            if (end < 0) throw Truncated();
            if (!IsSpace(end))
                throw InputError("header's last number is not followed by white space");
        }
        CheckEnoughData();
        RowBinarizer out(width_, height_, how);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(width_));
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(RawRowBytes()));
        for (std::int32_t y = 0; y < height_; ++y) {
            if (kind_ == 4) {
                ReadRawRow(raw);
                out.Bitmap(y, raw);
                continue;
            }
            ReadGreyRow(grey, raw);
            out.Grey(y, grey);
        }
        return out.Take();
    }

  private:
    bool IsBitmap() const { return kind_ == 1 || kind_ == 4; }
    bool IsRaw() const { return kind_ >= 4; }
    int Channels() const { return (kind_ == 3 || kind_ == 6) ? 3 : 1; }
    int SampleBytes() const { return maxval_ > 255 ? 2 : 1; }
    std::int64_t RawRowBytes() const {
        if (!IsRaw()) return 0;
        return kind_ == 4 ? RowBytes(width_) : std::int64_t{width_} * Channels() * SampleBytes();
    }

    InputError Truncated() const {
        const std::string reason = in_.ReadFailed()
                                       ? "read error: " + ErrnoText()
                                       : "file holds fewer pixels than its header promises";
        return InputError(reason + " (" + std::to_string(width_) + " x " + std::to_string(height_) +
                          ")");
    }

    static bool IsSpace(int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    // White space and comments between two numbers: a run of more than
    // kMaxGapBytes is refused, so a header or a plain image followed by
    // endless white space ends within a bounded read.
    void SkipSpaceAndComments() {
        std::size_t skipped = 0;
        const auto take = [&] {
            in_.Get();
            if (++skipped > kMaxGapBytes)
                throw InputError("more than " + std::to_string(kMaxGapBytes) +
                                 " bytes of white space and comments in a row");
        };
        for (int c; (c = in_.Peek()) >= 0;) {
            if (c == '#') {
                while ((c = in_.Peek()) >= 0 && c != '\n' && c != '\r') take();
            } else if (IsSpace(c)) {
                take();
            } else {
                return;
            }
        }
    }
    static constexpr std::size_t kMaxGapBytes = std::size_t{1} << 20;

    // A decimal number; anything beyond 12 digits is far past every limit,
    // so it stops accumulating and cannot overflow.
    std::int64_t Decimal(std::size_t* digits, std::size_t max_digits) {
        std::int64_t value = 0;
        for (int c; (c = in_.Peek()) >= '0' && c <= '9';) {
            if (++*digits <= max_digits) value = value * 10 + (c - '0');
            in_.Get();
        }
        return value;
    }

    std::int64_t HeaderNumber(const char* what) {
        SkipSpaceAndComments();
        if (in_.Peek() < 0) throw InputError(std::string("header ends before the ") + what);
        std::size_t digits = 0;
        const std::int64_t value = Decimal(&digits, 12);
        if (digits == 0) throw InputError(std::string("header has no valid ") + what);
        return digits > 12 ? std::int64_t{1} << 40 : value;
    }

    // Refuses a file whose data part is too short before any pixel memory is
    // used, so a header promising billions of pixels costs nothing. Only
    // possible when the input's size is known (not for a pipe).
    void CheckEnoughData() const {
        const auto left = in_.Remaining();
        if (!left) return;
        const auto pixels =
            static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
        std::uint64_t needed = 0;
        switch (kind_) {
            case 4:
            case 5:
            case 6:
                needed =
                    static_cast<std::uint64_t>(RawRowBytes()) * static_cast<std::uint64_t>(height_);
                break;
            case 1:
                needed = pixels;
                break;  // "0" or "1" per pixel
            default:
                needed = pixels * Channels() * 2 - 1;
                break;  // a digit and a separator
        }
        if (*left < needed) throw Truncated();
    }

    int Scale(std::int64_t v) const {
        if (v > maxval_)
            throw InputError("pixel value " + std::to_string(v) + " above the maximum value");
        return static_cast<int>((v * 255 + maxval_ / 2) / maxval_);
    }

    std::int64_t AsciiSample() {
        SkipSpaceAndComments();
        if (in_.Peek() < 0) throw Truncated();
        if (kind_ == 1) {
            const int c = in_.Get();
            if (c != '0' && c != '1') throw InputError("bad pixel character in P1 data");
            return c - '0';
        }
        std::size_t digits = 0;
        const std::int64_t v = Decimal(&digits, 6);
        if (digits == 0) throw InputError("bad pixel value in ASCII data");
        return digits > 6 ? 1 << 20 : v;
    }

    std::int64_t RawSample(const std::uint8_t* p) const {
        return SampleBytes() == 2 ? (p[0] << 8) | p[1] : p[0];
    }

    void ReadRawRow(std::vector<std::uint8_t>& raw) {
        if (in_.Read(raw.data(), raw.size()) != raw.size()) throw Truncated();
    }

    void ReadGreyRow(std::vector<std::uint8_t>& grey, std::vector<std::uint8_t>& raw) {
        if (IsRaw()) ReadRawRow(raw);
        const std::size_t step = static_cast<std::size_t>(SampleBytes());
        for (std::int32_t x = 0; x < width_; ++x) {
            const std::uint8_t* p =
                IsRaw() ? raw.data() + static_cast<std::size_t>(x) * Channels() * step : nullptr;
            auto sample = [&](int channel) {
                return IsRaw() ? RawSample(p + channel * step) : AsciiSample();
            };
            if (kind_ == 1) {
                grey[x] = AsciiSample() ? 0 : 255;  // 1 is black in a bitmap
            } else if (Channels() == 1) {
                grey[x] = static_cast<std::uint8_t>(Scale(sample(0)));
            } else {
                const int r = Scale(sample(0)), g = Scale(sample(1)), b = Scale(sample(2));
                grey[x] = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
            }
        }
    }

    ByteStream& in_;
    int kind_ = 0;
    std::int64_t maxval_ = 1;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};

// ------------------------------------------------------------------- PNG ---

// The most bytes one ancillary chunk that is read may take (a palette is 768,
// transparency 256), and the most such chunks kept.
constexpr png_alloc_size_t kMaxPngChunkBytes = png_alloc_size_t{1} << 20;
constexpr png_uint_32 kMaxPngChunks = 64;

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
    std::string Warning() const { return error_.warning; }

  private:
    PngErrorText error_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// libpng pulls its bytes through here; a short read is an error, which
// libpng turns into a longjmp out of its own call.
void PngPull(png_structp png, png_bytep out, png_size_t n) {
    auto* in = static_cast<ByteStream*>(png_get_io_ptr(png));
    if (in->Read(out, n) != n) png_error(png, in->ReadFailed() ? "read error" : "file ends early");
}

struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool interlaced = false;
    int palette_size = 0;  // entries, for a palette image; 0 for any other
};

// Ancillary chunks cost memory (and, compressed, time) out of all
// proportion to their bytes, and the pixels need none of those skipped here:
// text, suggested palettes, colour profiles, Exif and chunks libpng does not
// know are passed over unread (their CRCs still checked), and what is read
// (the palette, transparency, gamma and the like) is kept small.
void LimitPngChunks(png_structp png) {
    static constexpr png_byte kSkipped[] = {
        'i', 'C', 'C', 'P', '\0', 'e', 'X', 'I', 'f', '\0', 'i', 'T', 'X', 't', '\0',
        's', 'P', 'L', 'T', '\0', 't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
    };
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped,
                                static_cast<int>(sizeof kSkipped / 5));
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    png_set_chunk_cache_max(png, kMaxPngChunks);
}

// Reads the header only: nothing that grows with the image is allocated yet.
bool PngReadHeader(png_structp png, png_infop info, ByteStream* in, png_uint_32 max_height,
                   PngLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, in, PngPull);
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxImageWidth), max_height);
    LimitPngChunks(png);
    png_read_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_colorp palette = nullptr;
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE)
        png_get_PLTE(png, info, &palette, &layout->palette_size);
    return true;
}

// A palette with its transparency, as RGBA entries.
struct PngPalette {
    std::vector<std::array<std::uint8_t, 4>> entries;

    // Throws InputError for an index past the palette.
    void LookUp(std::span<const std::uint8_t> indices, std::span<std::uint8_t> rgba) const {
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (indices[i] >= entries.size())
                throw InputError("damaged PNG (palette index " + std::to_string(indices[i]) +
                                 " past the palette's " + std::to_string(entries.size()) +
                                 " entries)");
            std::memcpy(&rgba[i * 4], entries[indices[i]].data(), 4);
        }
    }
};

PngPalette PaletteOf(png_structp png, png_infop info) {
    PngPalette palette;
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        png_get_tRNS(png, info, &alpha, &alphas, nullptr);
    for (int i = 0; i < count; ++i)
        palette.entries.push_back({colours[i].red, colours[i].green, colours[i].blue,
                                   i < alphas && alpha != nullptr ? alpha[i] : png_byte{255}});
    return palette;
}

// Asks libpng for 8-bit RGBA rows, whatever the file holds. Interlaced
// files are read pass by pass (no interlace handling), each pass's reduced
// rows placed straight into the one-bit image.
bool PngStartRows(png_structp png, png_infop info, bool indices, std::size_t* row_bytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (indices) {
        png_set_packing(png);
        png_read_update_info(png, info);
        *row_bytes = png_get_rowbytes(png, info);
        return true;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    *row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool PngReadRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

BitImage ReadPng(ByteStream& in, const Binarization& how, const ReadLimits& limits) {
    PngReadHandle handle;
    PngLayout layout;
    const auto max_height =
        static_cast<png_uint_32>(std::clamp<std::int64_t>(limits.max_pixels, 1, kMaxPixels));
    if (!PngReadHeader(handle.png(), handle.info(), &in, max_height, &layout)) {
        // libpng warns about the size limits just before it refuses the header.
        if (handle.Warning().find("exceeds user limit") != std::string::npos)
            throw InputError("image too large (" + handle.Warning() + "; see --max-pixels)");
        throw InputError("damaged PNG (" + handle.Error() + ")");
    }
    CheckSize(layout.width, layout.height, limits);
    std::size_t row_bytes = 0;
    // A palette image is read as indices (a byte each) and looked up here,
    // so an index past the palette is seen instead of shown as black.
    const bool indices = layout.palette_size > 0;
    if (!PngStartRows(handle.png(), handle.info(), indices, &row_bytes))
        throw InputError("damaged PNG (" + handle.Error() + ")");
    if (row_bytes != static_cast<std::size_t>(layout.width) * (indices ? 1 : 4))
        throw InputError("unsupported PNG pixel layout");
    const PngPalette palette = indices ? PaletteOf(handle.png(), handle.info()) : PngPalette{};
    const auto width = static_cast<std::int32_t>(layout.width);
    const auto height = static_cast<std::int32_t>(layout.height);
    RowBinarizer out(width, height, how);
    std::vector<std::uint8_t> read(row_bytes);
    std::vector<std::uint8_t> looked_up(indices ? row_bytes * 4 : 0);
    std::vector<std::uint8_t>& row = indices ? looked_up : read;
    auto read_row = [&] {
        if (!PngReadRow(handle.png(), read.data()))
            throw InputError("truncated or damaged PNG (" + handle.Error() + ")");
        if (indices) palette.LookUp(read, looked_up);
    };
    if (!layout.interlaced) {
        for (std::int32_t y = 0; y < height; ++y) {
            read_row();
            out.Rgba(y, row, false);
        }
        return out.Take();
    }
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 cols = PNG_PASS_COLS(layout.width, pass);
        const png_uint_32 rows = PNG_PASS_ROWS(layout.height, pass);
        if (cols == 0 || rows == 0) continue;  // libpng skips empty passes too
        for (png_uint_32 r = 0; r < rows; ++r) {
            read_row();
            const auto y = static_cast<std::int32_t>(PNG_ROW_FROM_PASS_ROW(r, pass));
            for (png_uint_32 c = 0; c < cols; ++c)
                out.RgbaAt(static_cast<std::int32_t>(PNG_COL_FROM_PASS_COL(c, pass)), y,
                           &row[std::size_t{c} * 4], false);
        }
    }
    return out.Take();
}

// ------------------------------------------------------------------ TIFF ---

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The bytes of a TIFF in memory, for TIFFClientOpen.
struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    std::uint64_t at = 0;

    static tmsize_t Read(thandle_t h, void* out, tmsize_t n) {
        auto* f = static_cast<MemoryFile*>(h);
        if (n <= 0 || f->at >= f->bytes.size()) return 0;
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->bytes.size() - f->at));
        std::memcpy(out, f->bytes.data() + f->at, take);
        f->at += take;
        return static_cast<tmsize_t>(take);
    }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t h, toff_t offset, int whence) {
        auto* f = static_cast<MemoryFile*>(h);
        std::uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->bytes.size() : 0;
        f->at = base + offset;  // may lie past the end: reads there give 0 bytes
        return f->at;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
    static int Map(thandle_t h, void** base, toff_t* size) {
        auto* f = static_cast<MemoryFile*>(h);
        *base =
            const_cast<std::uint8_t*>(f->bytes.data());  // read-only mode never writes through it
        *size = f->bytes.size();
        return 1;
    }
    static void Unmap(thandle_t, void*, toff_t) {}
};

// A decoder warning that still means the pixels are all there.
bool HarmlessDecodeWarning(const std::string& text) {
    return text.find("not terminated with EOI") != std::string::npos;
}

// Throws when libtiff reported an error, or a warning about damaged data,
// since the last ClearTiffError().
void CheckTiffDecode(const char* what) {
    if (TiffFailed()) throw InputError(std::string(what) + " (" + TiffError("") + ")");
    const std::string warning = TiffWarning();
    if (!warning.empty() && !HarmlessDecodeWarning(warning))
        throw InputError(std::string(what) + " (" + warning + ")");
}

constexpr const char* kTiffDamaged = "truncated or damaged TIFF";

// Reads row `y` of a strip image into `raw` (one scanline long); throws when
// the row cannot be decoded whole.
void ReadTiffLine(TIFF* tif, std::vector<std::uint8_t>& raw, std::int32_t y) {
    if (TIFFReadScanline(tif, raw.data(), static_cast<std::uint32_t>(y), 0) < 0)
        throw InputError(std::string(kTiffDamaged) + " (" + TiffError("damaged TIFF data") + ")");
    CheckTiffDecode(kTiffDamaged);
}

class RgbaReader {
  public:
    explicit RgbaReader(TIFF* tif) {
        char message[1024] = "";
        if (!TIFFRGBAImageOK(tif, message))
            throw InputError(std::string("unsupported TIFF: ") + message);
        // Stop at the first damaged strip or tile instead of leaving it blank.
        if (!TIFFRGBAImageBegin(&img_, tif, 1, message))
            throw InputError(std::string("unsupported TIFF: ") + message);
        // Rows as stored: every path turns the page by its Orientation alike.
        img_.req_orientation = img_.orientation;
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

// The one orientation rule of every TIFF page, whatever its depth or
// layout: the Orientation tag is honoured, as viewers do. Pages are decoded
// in the order their rows are stored, then flipped or turned into place.
std::uint16_t Orientation(TIFF* tif) {
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
        throw InputError("TIFF with an Orientation of " + std::to_string(orientation) +
                         ", which is none of the eight");
    return orientation;
}

// The stored image `stored` as the Orientation says it is seen: where the
// first stored row and column lie on the page.
BitImage Oriented(BitImage stored, std::uint16_t orientation) {
    if (orientation == ORIENTATION_TOPLEFT) return stored;
    const bool turned = orientation >= ORIENTATION_LEFTTOP;
    const std::int32_t width = turned ? stored.height : stored.width;
    const std::int32_t height = turned ? stored.width : stored.height;
    BitImage seen = BitImage::Blank(width, height);
    // For the seen pixel (x, y): the stored column and row.
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::int32_t column = x, row = y;
            switch (orientation) {
                case ORIENTATION_TOPRIGHT:
                    column = width - 1 - x;
                    break;
                case ORIENTATION_BOTRIGHT:
                    column = width - 1 - x, row = height - 1 - y;
                    break;
                case ORIENTATION_BOTLEFT:
                    row = height - 1 - y;
                    break;
                case ORIENTATION_LEFTTOP:
                    column = y, row = x;
                    break;
                case ORIENTATION_RIGHTTOP:
                    column = y, row = width - 1 - x;
                    break;
                case ORIENTATION_RIGHTBOT:
                    column = height - 1 - y, row = width - 1 - x;
                    break;
                case ORIENTATION_LEFTBOT:
                    column = height - 1 - y, row = x;
                    break;
                default:
                    break;
            }
            if (stored.IsObject(column, row)) seen.SetObject(x, y, true);
        }
    }
    return seen;
}

enum class SampleKind { Unsigned, Signed };

// Samples are unsigned integers, or signed 8-bit grey, converted; signed
// samples of any other layout and floating-point ones would be read as
// unsigned integers by the colour conversion, so they are refused.
SampleKind Samples(TIFF* tif) {
    std::uint16_t format = SAMPLEFORMAT_UINT, bits = 1, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (format == SAMPLEFORMAT_UINT) return SampleKind::Unsigned;
    const std::string layout = std::to_string(samples) + " sample" + (samples == 1 ? "" : "s") +
                               " of " + std::to_string(bits) + " bits";
    if (format == SAMPLEFORMAT_INT) {
        if (bits == 8 && samples == 1) return SampleKind::Signed;
        throw InputError("unsupported TIFF: signed samples (" + layout +
                         "; only 8-bit grey ones are read)");
    }
    throw InputError("unsupported TIFF: SampleFormat " + std::to_string(format) + " (" + layout +
                     "; thin reads unsigned and 8-bit signed integers)");
}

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
BitImage ReadTiffScanlines(TIFF* tif, std::int32_t width, std::int32_t height, bool signed_samples,
                           const Binarization& how) {
    std::uint16_t bits = 1, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
    const tmsize_t line = TIFFScanlineSize(tif);
    const std::int64_t needed = bits == 1 ? RowBytes(width) : std::int64_t{width};
    if (line <= 0 || line < needed)
        throw InputError("damaged TIFF (" + TiffError("bad scanline size") + ")");
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(line));
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
    RowBinarizer out(width, height, how);
    for (std::int32_t y = 0; y < height; ++y) {
        ReadTiffLine(tif, raw, y);
        for (std::int32_t x = 0; x < width; ++x) {
            // Signed samples run from -128 (black) to 127 (white).
            int v = bits == 1        ? (((raw[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0)
                    : signed_samples ? static_cast<std::int8_t>(raw[x]) + 128
                                     : raw[x];
            grey[x] = static_cast<std::uint8_t>(white_is_zero ? 255 - v : v);
        }
        out.Grey(y, grey);
    }
    return out.Take();
}

// How an 8-bit RGB strip image without unassociated alpha lays out its
// samples: such images decode line by line, like grey ones, instead of a
// strip at a time through the RGBA conversion (whose buffer for one huge
// strip would be the whole image at 4 bytes a pixel). The colours come out
// as the conversion gives them: RGB as stored, associated alpha as is.
struct RgbLines {
    int samples = 3;
    bool alpha = false;  // a 4th sample of associated (premultiplied) alpha
};

std::optional<RgbLines> RgbLineLayout(TIFF* tif) {
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB)
        return std::nullopt;
    if (TIFFIsTiled(tif) || bits != 8 || planar != PLANARCONFIG_CONTIG) return std::nullopt;
    if (samples == 3 && extra_count == 0) return RgbLines{3, false};
    // Unassociated alpha is premultiplied by the conversion with its own
    // rounding, and an unspecified extra sample taken as alpha: both stay
    // with it.
    if (samples == 4 && extra_count == 1 && extra != nullptr && extra[0] == EXTRASAMPLE_ASSOCALPHA)
        return RgbLines{4, true};
    return std::nullopt;
}

BitImage ReadTiffRgbLines(TIFF* tif, std::int32_t width, std::int32_t height,
                          const RgbLines& layout, const Binarization& how) {
    const tmsize_t line = TIFFScanlineSize(tif);
    if (line <= 0 || line < std::int64_t{width} * layout.samples)
        throw InputError("damaged TIFF (" + TiffError("bad scanline size") + ")");
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(line));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    RowBinarizer out(width, height, how);
    for (std::int32_t y = 0; y < height; ++y) {
        ReadTiffLine(tif, raw, y);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &raw[static_cast<std::size_t>(x) * layout.samples];
            std::uint8_t* q = &rgba[static_cast<std::size_t>(x) * 4];
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
            q[3] = layout.alpha ? p[3] : 255;
        }
        out.Rgba(y, rgba, true);
    }
    return out.Take();
}

// Everything else goes through libtiff's RGBA conversion, one band of
// strips or tiles at a time, the band at most kMaxBandPixels.
BitImage ReadTiffRgba(TIFF* tif, std::int32_t width, std::int32_t height, const Binarization& how) {
    RgbaReader reader(tif);
    // Setting up the conversion may warn about tags; only what decoding
    // reports from here on is about the pixels.
    ClearTiffError();
    std::uint32_t band = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<std::uint32_t>(band, 1, static_cast<std::uint32_t>(height));
    constexpr std::uint64_t kMaxBandPixels = std::uint64_t{1} << 24;
    if (std::uint64_t{band} * static_cast<std::uint64_t>(width) > kMaxBandPixels) {
        // One huge strip: read it in pieces; libtiff decodes a strip from
        // its start for every piece, which is slow but bounded in memory.
        band = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, kMaxBandPixels / static_cast<std::uint64_t>(width)));
    }
    std::vector<std::uint32_t> raster(std::size_t{band} * static_cast<std::size_t>(width));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    RowBinarizer out(width, height, how);
    for (std::uint32_t row = 0; row < static_cast<std::uint32_t>(height); row += band) {
        const std::uint32_t rows =
            std::min<std::uint32_t>(band, static_cast<std::uint32_t>(height) - row);
        if (!reader.Get(row, rows, raster.data()))
            throw InputError(std::string(kTiffDamaged) + " (" + TiffError("damaged TIFF data") +
                             ")");
        CheckTiffDecode(kTiffDamaged);
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t* px =
                raster.data() + std::size_t{r} * static_cast<std::size_t>(width);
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

// ------------------------------------------------------------------ JPEG ---

BitImage ReadJpeg(ByteStream& in, const Binarization& how, const ReadLimits& limits) {
    try {
        JpegRows jpeg([&in](std::uint8_t* out, std::size_t n) { return in.ReadAvailable(out, n); });
        CheckSize(jpeg.Width(), jpeg.Height(), limits);
        jpeg.Start();
        RowBinarizer rows(jpeg.Width(), jpeg.Height(), how);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(jpeg.Width()) *
                                      static_cast<std::size_t>(jpeg.BytesPerPixel()));
        for (std::int32_t y = 0; y < jpeg.Height(); ++y) {
            jpeg.ReadRow(row);
            if (jpeg.BytesPerPixel() == 1)
                rows.Grey(y, row);
            else
                rows.Rgba(y, row, false);
        }
        jpeg.Finish();
        return rows.Take();
    } catch (const InputError&) {
        // An input that failed to read looks like one that ended early.
        if (in.ReadFailed()) throw InputError("read error: " + ErrnoText());
        throw;
    }
}

// ---------------------------------------------------------------- choice ---

enum class Kind { Png, Tiff, Jpeg, Pnm, Unknown };

Kind Sniff(std::span<const std::uint8_t> head) {
    if (head.empty()) throw InputError("empty file");
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (head.size() >= 8 && std::memcmp(head.data(), kPng, 8) == 0) return Kind::Png;
    if (head.size() >= 4 &&
        ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return Kind::Tiff;
    if (LooksLikeJpeg(head)) return Kind::Jpeg;
    if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') return Kind::Pnm;
    return Kind::Unknown;
}

[[noreturn]] void UnknownKind() {
    throw InputError("not a PNG, TIFF, JPEG or Netpbm (PBM, PGM, PPM) image");
}

// A PNG, JPEG or Netpbm image, decoded from a stream in one go.
class StreamSource final : public ImageSource {
  public:
    StreamSource(FilePtr file, Kind kind)
        : file_(std::move(file)), stream_(file_.get()), kind_(kind) {}
    StreamSource(std::FILE* borrowed, Kind kind) : stream_(borrowed), kind_(kind) {}
    StreamSource(std::span<const std::uint8_t> bytes, Kind kind) : stream_(bytes), kind_(kind) {}

    static Kind SniffStream(ByteStream& stream) { return Sniff(stream.Head(8)); }
    ByteStream& Stream() { return stream_; }
    void SetKind(Kind kind) { kind_ = kind; }

    std::int32_t PageCount() override { return 1; }

    BitImage ReadPage(std::int32_t page, const Binarization& how,
                      const ReadLimits& limits) override {
        if (page != 0) throw InputError("has only one page");
        if (used_) throw InputError("the image was read already");
        used_ = true;
        if (kind_ == Kind::Png) return ReadPng(stream_, how, limits);
        if (kind_ == Kind::Jpeg) return ReadJpeg(stream_, how, limits);
        PnmParser parser(stream_);
        return parser.Parse(how, limits);
    }

  private:
    FilePtr file_;
    ByteStream stream_;
    Kind kind_;
    bool used_ = false;
};

// libtiff's own cap on any one buffer it allocates (strip arrays, decoded
// strips for the RGBA conversion): what a hostile directory can make it ask
// for, beside the readers' own limits.
constexpr tmsize_t kTiffMaxSingleAlloc = tmsize_t{256} << 20;

struct TiffOptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> TiffLimits() {
    std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kTiffMaxSingleAlloc);
    return options;
}

// The most bytes of a stream kept for a TIFF: an uncompressed 16-bit RGBA
// image of the most pixels allowed, and room for its directories.
std::uint64_t MaxSpooledBytes(const ReadLimits& limits) {
    const auto pixels =
        static_cast<std::uint64_t>(std::clamp<std::int64_t>(limits.max_pixels, 1, kMaxPixels));
    return pixels * 8 + (std::uint64_t{1} << 20);
}

// A TIFF on a stream: libtiff needs random access, which a pipe does not
// give, so the stream's bytes are copied to an anonymous temporary file, but
// only as far as libtiff reads (its size is asked for only once a directory
// looks sound): a stream that is no TIFF is refused after its first bytes,
// not after all of them. At most MaxSpooledBytes are kept.
class StreamSpool {
  public:
    StreamSpool(std::unique_ptr<ImageSource> owner, ByteStream& stream, const ReadLimits& limits)
        : owner_(std::move(owner)),
          stream_(stream),
          most_(MaxSpooledBytes(limits)),
          max_pixels_(limits.max_pixels),
          file_(std::tmpfile()) {
        if (!file_) throw InputError("cannot make a temporary copy: " + ErrnoText());
    }

    // The reason to give instead of libtiff's, when the stream was at fault.
    std::optional<std::string> Failure() const {
        if (too_large_)
            return "TIFF on a stream is too large (more than " + std::to_string(most_) +
                   " bytes for at most " + std::to_string(max_pixels_) +
                   " pixels; see --max-pixels)";
        if (read_failed_) return "read error: " + std::string(std::strerror(read_errno_));
        if (write_failed_)
            return "cannot make a temporary copy: " + std::string(std::strerror(write_errno_));
        return std::nullopt;
    }

    static tmsize_t Read(thandle_t h, void* out, tmsize_t n) {
        auto* s = static_cast<StreamSpool*>(h);
        if (n <= 0) return 0;
        s->FillTo(s->at_ + static_cast<std::uint64_t>(n));
        if (s->at_ >= s->spooled_) return 0;
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->spooled_ - s->at_));
        const ssize_t got =
            ::pread(::fileno(s->file_.get()), out, take, static_cast<off_t>(s->at_));
        if (got < 0) return -1;
        s->at_ += static_cast<std::uint64_t>(got);
        return got;
    }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t h, toff_t offset, int whence) {
        auto* s = static_cast<StreamSpool*>(h);
        if (whence == SEEK_END) s->FillTo(std::numeric_limits<std::uint64_t>::max());
        const std::uint64_t base = whence == SEEK_SET   ? 0
                                   : whence == SEEK_CUR ? s->at_
                                                        : s->spooled_;
        s->at_ = base + offset;
        return s->at_;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) {
        auto* s = static_cast<StreamSpool*>(h);
        s->FillTo(std::numeric_limits<std::uint64_t>::max());
        return s->spooled_;
    }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

  private:
    // Copies the stream until `end` bytes are kept, the stream ends or the
    // limit is reached.
    void FillTo(std::uint64_t end) {
        std::vector<std::uint8_t> chunk;
        while (spooled_ < end && !ended_) {
            chunk.resize(1 << 16);
            const std::size_t got = stream_.Read(chunk.data(), chunk.size());
            if (got == 0) {
                ended_ = true;
                if (stream_.ReadFailed()) {
                    read_failed_ = true;
                    read_errno_ = errno;
                }
                return;
            }
            if (spooled_ + got > most_) {
                too_large_ = ended_ = true;
                return;
            }
            if (::pwrite(::fileno(file_.get()), chunk.data(), got, static_cast<off_t>(spooled_)) !=
                static_cast<ssize_t>(got)) {
                write_failed_ = ended_ = true;
                write_errno_ = errno;
                return;
            }
            spooled_ += got;
        }
    }

    std::unique_ptr<ImageSource> owner_;  // owns the stream
    ByteStream& stream_;
    std::uint64_t most_;
    std::int64_t max_pixels_;
    FilePtr file_;
    std::uint64_t spooled_ = 0;
    std::uint64_t at_ = 0;
    bool ended_ = false;
    bool too_large_ = false;
    bool read_failed_ = false;
    bool write_failed_ = false;
    int read_errno_ = 0;
    int write_errno_ = 0;
};

// A TIFF: open for random access, one directory per page.
class TiffSource final : public ImageSource {
  public:
    // Takes the descriptor of a seekable file.
    static std::unique_ptr<TiffSource> FromDescriptor(int fd, const std::string& name) {
        auto source = std::unique_ptr<TiffSource>(new TiffSource);
        InstallTiffHandlers();
        ClearTiffError();
        source->tif_.reset(TIFFFdOpenExt(fd, name.c_str(), "r", TiffLimits().get()));
        if (!source->tif_) {
            ::close(fd);
            throw InputError("damaged TIFF (" + TiffError("cannot read its header") + ")");
        }
        source->NoteDirectoryRead();
        return source;
    }

    static std::unique_ptr<TiffSource> FromStream(std::unique_ptr<StreamSpool> spool,
                                                  const std::string& name) {
        auto source = std::unique_ptr<TiffSource>(new TiffSource);
        source->spool_ = std::move(spool);
        InstallTiffHandlers();
        ClearTiffError();
        StreamSpool* s = source->spool_.get();
        source->tif_.reset(
            TIFFClientOpenExt(name.c_str(), "r", s, StreamSpool::Read, StreamSpool::Write,
                              StreamSpool::Seek, StreamSpool::Close, StreamSpool::Size,
                              StreamSpool::Map, StreamSpool::Unmap, TiffLimits().get()));
        if (!source->tif_) {
            if (const auto failure = s->Failure()) throw InputError(*failure);
            throw InputError("damaged TIFF (" + TiffError("cannot read its header") + ")");
        }
        source->NoteDirectoryRead();
        return source;
    }

    static std::unique_ptr<TiffSource> FromMemory(std::span<const std::uint8_t> bytes) {
        auto source = std::unique_ptr<TiffSource>(new TiffSource);
        source->memory_.bytes = bytes;
        InstallTiffHandlers();
        ClearTiffError();
        source->tif_.reset(TIFFClientOpenExt("memory", "r", &source->memory_, MemoryFile::Read,
                                             MemoryFile::Write, MemoryFile::Seek, MemoryFile::Close,
                                             MemoryFile::Size, MemoryFile::Map, MemoryFile::Unmap,
                                             TiffLimits().get()));
        if (!source->tif_)
            throw InputError("damaged TIFF (" + TiffError("cannot read its header") + ")");
        source->NoteDirectoryRead();
        return source;
    }

    std::int32_t PageCount() override {
        if (pages_ == 0) {
            ClearTiffError();
            const tdir_t n = TIFFNumberOfDirectories(tif_.get());
            // libtiff stops counting at its own limit, with an error: the
            // pages past it could not be read, so none are.
            if (TiffFailed())
                throw InputError("damaged TIFF (" + TiffError("cannot count its pages") + ")");
            if (n > static_cast<tdir_t>(std::numeric_limits<std::int32_t>::max()))
                throw InputError("TIFF of " + std::to_string(n) + " pages: too many");
            pages_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(n));
        }
        return pages_;
    }

    BitImage ReadPage(std::int32_t page, const Binarization& how,
                      const ReadLimits& limits) override {
        try {
            return ReadDirectoryPage(page, how, limits);
        } catch (const InputError&) {
            // libtiff saw the end of what the spool could give it.
            if (spool_)
                if (const auto failure = spool_->Failure()) throw InputError(*failure);
            throw;
        }
    }

  private:
    TiffSource() = default;

    BitImage ReadDirectoryPage(std::int32_t page, const Binarization& how,
                               const ReadLimits& limits) {
        if (page < 0 || page >= PageCount())
            throw InputError("has no page " + std::to_string(page + 1) + " (it has " +
                             std::to_string(PageCount()) +
                             (PageCount() == 1 ? " page)" : " pages)"));
        MoveToDirectory(static_cast<tdir_t>(page));
        // A dropped tag would make the page read without it (a palette
        // image without its colour map as grey).
        if (!directory_cut_.empty())
            throw InputError(std::string(kTiffDamaged) + " (" + directory_cut_ + ")");
        TIFF* tif = tif_.get();
        std::uint32_t width = 0, height = 0;
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
            !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
            throw InputError("TIFF without image size");
        CheckSize(width, height, limits);
        const std::uint16_t orientation = Orientation(tif);
        // Turned a quarter, the rows shown are the columns stored.
        if (orientation >= ORIENTATION_LEFTTOP) CheckSize(height, width, limits);
        const SampleKind samples = Samples(tif);
        // Warnings about the directory's tags do not make the pixels wrong;
        // from here on, any warning is about the pixel data.
        ClearTiffError();
        const auto w = static_cast<std::int32_t>(width);
        const auto h = static_cast<std::int32_t>(height);
        BitImage stored;
        if (IsSimpleGrey(tif))
            stored = ReadTiffScanlines(tif, w, h, samples == SampleKind::Signed, how);
        else if (const auto rgb = RgbLineLayout(tif))
            stored = ReadTiffRgbLines(tif, w, h, *rgb, how);
        else
            stored = ReadTiffRgba(tif, w, h, how);
        return Oriented(std::move(stored), orientation);
    }

    // Pages are mostly read in order: the next directory is the one after
    // the current, found in constant time; any other is looked up.
    void MoveToDirectory(tdir_t page) {
        TIFF* tif = tif_.get();
        if (TIFFCurrentDirectory(tif) == page) return;
        ClearTiffError();
        const bool next = TIFFCurrentDirectory(tif) + 1 == page;
        if (!(next ? TIFFReadDirectory(tif) : TIFFSetDirectory(tif, page)) ||
            TIFFCurrentDirectory(tif) != page)
            throw InputError("damaged TIFF (" + TiffError("cannot read the page's directory") +
                             ")");
        NoteDirectoryRead();
    }

    // The directory libtiff read last: what it said of tags it dropped, cut
    // off by the end of the file or holding a value the tag cannot have
    // (an Orientation of 9): the page would be read as if they were absent.
    void NoteDirectoryRead() {
        directory_cut_ = TiffWarningAbout("IO error during reading of");
        if (directory_cut_.empty() && TiffFailed() &&
            TiffError("").find("Bad value") != std::string::npos)
            directory_cut_ = TiffError("");
    }

    std::unique_ptr<StreamSpool> spool_;  // for a TIFF read from a stream
    MemoryFile memory_;
    TiffPtr tif_;  // closed before the spool it reads goes
    std::int32_t pages_ = 0;
    std::string directory_cut_;  // libtiff's warning of a tag cut off, or ""
};

}  // namespace

std::unique_ptr<ImageSource> ImageSource::Open(const std::filesystem::path& path,
                                               const ReadLimits& limits) {
    if (path == "-") {
        auto source = std::make_unique<StreamSource>(stdin, Kind::Unknown);
        const Kind kind = StreamSource::SniffStream(source->Stream());
        if (kind == Kind::Unknown) UnknownKind();
        if (kind == Kind::Tiff) {
            ByteStream& stream = source->Stream();
            return TiffSource::FromStream(
                std::make_unique<StreamSpool>(std::move(source), stream, limits), "standard input");
        }
        source->SetKind(kind);
        return source;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw InputError("is a directory");
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) throw InputError("cannot open: " + ErrnoText());
    struct stat st {};
    const int fd = ::fileno(file.get());
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A regular file: its head is looked at in place, and a TIFF is read
        // through the same open file.
        std::array<std::uint8_t, 8> head{};
        const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
        if (got < 0) throw InputError("read error: " + ErrnoText());
        const Kind kind = Sniff(std::span(head).first(static_cast<std::size_t>(got)));
        if (kind == Kind::Unknown) UnknownKind();
        if (kind == Kind::Tiff) {
            const int copy = ::dup(fd);
            if (copy < 0) throw InputError("cannot open: " + ErrnoText());
            return TiffSource::FromDescriptor(copy, path.string());
        }
        return std::make_unique<StreamSource>(std::move(file), kind);
    }
    // Anything else (a pipe such as /dev/stdin) is read only once, front to back.
    auto source = std::make_unique<StreamSource>(std::move(file), Kind::Unknown);
    const Kind kind = StreamSource::SniffStream(source->Stream());
    if (kind == Kind::Unknown) UnknownKind();
    if (kind == Kind::Tiff) {
        ByteStream& stream = source->Stream();
        return TiffSource::FromStream(
            std::make_unique<StreamSpool>(std::move(source), stream, limits), path.string());
    }
    source->SetKind(kind);
    return source;
}

std::unique_ptr<ImageSource> ImageSource::FromMemory(std::span<const std::uint8_t> bytes) {
    const Kind kind = Sniff(bytes.first(std::min<std::size_t>(bytes.size(), 8)));
    if (kind == Kind::Unknown) UnknownKind();
    if (kind == Kind::Tiff) return TiffSource::FromMemory(bytes);
    return std::make_unique<StreamSource>(bytes, kind);
}

BitImage ReadImage(const std::filesystem::path& path, const Binarization& how,
                   const ReadLimits& limits) {
    const auto source = ImageSource::Open(path, limits);
    if (const std::int32_t pages = source->PageCount(); pages > 1)
        throw InputError("TIFF of " + std::to_string(pages) + " pages: choose one");
    return source->ReadPage(0, how, limits);
}

}  // namespace thin
