#pragma once
// What the readers of every format share: the size check made before any
// pixel memory exists, the conversion of decoded rows into the one-bit
// image, the byte input with its look-ahead, and what a format's open
// function gets to work on (format_table.h).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image_io.h"

namespace thin {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The text of errno, for messages.
std::string ErrnoText();

// Throws unless width x height is a usable image within the limits. Called
// with the header's numbers, before any pixel memory exists.
void CheckSize(std::int64_t width, std::int64_t height, const ReadLimits& limits);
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

// Bytes pulled from a stdio stream (a file or a pipe, read once, front to
// back) or from memory, with a look-ahead for the format check.
class ByteStream {
  public:
    explicit ByteStream(std::FILE* file);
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
    bool Fill();
    // What is there now, at least one byte unless at the end: a pipe's writer
    // may keep it open after the image, so waiting for a full buffer could
    // wait for ever. Streams without a descriptor (in memory) use stdio.
    std::size_t ReadSome(std::uint8_t* out, std::size_t n);

    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    const std::uint8_t* data_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t taken_ = 0;
    std::optional<std::uint64_t> size_;
    bool failed_ = false;
};

// An input read once, front to back: a file or pipe it owns, one it borrows
// (standard input), or bytes in memory.
class InputStream {
  public:
    explicit InputStream(FilePtr file) : file_(std::move(file)), stream_(file_.get()) {}
    explicit InputStream(std::FILE* borrowed) : stream_(borrowed) {}
    explicit InputStream(std::span<const std::uint8_t> bytes) : stream_(bytes) {}

    ByteStream& Bytes() { return stream_; }

  private:
    FilePtr file_;
    ByteStream stream_;
};

// An input whose first bytes named its format, handed to that format's open
// function. Every input can be read as `stream`; a format that needs random
// access uses the regular file's descriptor or the bytes in memory where the
// input is one of those, and copies the stream otherwise.
struct FoundInput {
    std::unique_ptr<InputStream> stream;
    int regular_file = -1;  // the descriptor of the stream's file when it is a regular file
    std::optional<std::span<const std::uint8_t>> memory;  // set for ImageSource::FromMemory
    std::string name;  // the path, or "standard input", for the decoders' messages
};

// Decodes the one page of an image from its stream, front to back.
using StreamDecoder = BitImage (*)(ByteStream& in, const Binarization& how,
                                   const ReadLimits& limits);

// The source of a format that holds one page and is decoded from a stream
// in one go (PNG, JPEG, Netpbm).
std::unique_ptr<ImageSource> OnePageSource(FoundInput input, StreamDecoder decode);

}  // namespace thin
