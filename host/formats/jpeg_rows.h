#pragma once
// Decoding JPEG images (libjpeg-turbo) a row at a time, for the image
// readers: they check the header's size against their limits before asking
// for any row, and turn the rows into one-bit rows as they come.
//
// Every error libjpeg reports is an InputError, and so is every warning:
// libjpeg warns about corrupt or missing entropy-coded data and then goes on
// with made-up pixels (grey blocks, repeated rows), which a reader must never
// pass on. Input that ends before the image does is refused the same way,
// instead of being completed as libjpeg's own sources do.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace thin {

// Where the decoder pulls its bytes from: copies up to `n` bytes to `out`
// and returns how many it copied, 0 only at the end of the input.
using JpegInput = std::function<std::size_t(std::uint8_t* out, std::size_t n)>;

class JpegRows {
  public:
    // Reads the header up to the first scan. Throws InputError.
    explicit JpegRows(JpegInput input);
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    std::int32_t Width() const;
    std::int32_t Height() const;
    // Grey images give one byte a pixel, colour ones four (red, green, blue
    // and an alpha of 255).
    int BytesPerPixel() const;

    // Starts decoding; call once the size is known to be acceptable. This is
    // where decoding memory is taken (a progressive image's coefficients are
    // held whole, within a fixed cap). Throws InputError.
    void Start();
    // The next row, top to bottom, into Width() * BytesPerPixel() bytes.
    // Throws InputError.
    void ReadRow(std::span<std::uint8_t> row);
    // Reads on to the end of the image, so that damage after the last row's
    // data is found too. Throws InputError.
    void Finish();

    struct State;  // libjpeg's structures; jpeg_rows.cpp only

  private:
    std::unique_ptr<State> state_;
};

}  // namespace thin
