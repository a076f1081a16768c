// Pixel access at 1, 4, 8 and 24 bits per pixel, conversion between the
// bit, byte and RGB planes of black-and-white images, and the integer
// comparison for std::qsort.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/image_toolkit.h"

namespace FilterSpace {

namespace {

constexpr std::uint8_t kWhiteByte = 255;

std::ptrdiff_t RowOffset(std::int32_t stride, std::int32_t y) {
    return static_cast<std::ptrdiff_t>(stride) * y;
}

// --- one pixel -----------------------------------------------------------

int BitShiftOf(std::int32_t x) {
    return 7 - (x & 7);
}

std::int32_t ReadBit(const std::uint8_t* row, std::int32_t x) {
    return (row[x >> 3] >> BitShiftOf(x)) & 1;
}

void WriteBit(std::uint8_t* row, std::int32_t x, std::int32_t bit) {
    const auto mask = static_cast<std::uint8_t>(1u << BitShiftOf(x));
    if (bit & 1) {
        row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | mask);
    } else {
        row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] & ~mask);
    }
}

// Even pixels live in the high half of their byte, odd ones in the low half.
int NibbleShiftOf(std::int32_t x) {
    return (x & 1) ? 0 : 4;
}

std::int32_t ReadNibble(const std::uint8_t* row, std::int32_t x) {
    return (row[x >> 1] >> NibbleShiftOf(x)) & 0xF;
}

void WriteNibble(std::uint8_t* row, std::int32_t x, std::int32_t nibble) {
    const int shift = NibbleShiftOf(x);
    const unsigned keep = ~(0xFu << shift) & 0xFFu;
    row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & keep) |
                                            ((static_cast<unsigned>(nibble) & 0xFu) << shift));
}

std::int32_t Read24(const std::uint8_t* row, std::int32_t x) {
    const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(3) * x;
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

void Write24(std::uint8_t* row, std::int32_t x, std::int32_t v) {
    std::uint8_t* p = row + static_cast<std::ptrdiff_t>(3) * x;
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
}

// Only the low `bits` bits of a value count. Computed in 64 bits so that a
// depth of 31 or more keeps the whole 32-bit value instead of overflowing.
std::int32_t KeepLowBits(std::int32_t v, std::int32_t bits) {
    if (bits <= 0) {
        return 0;
    }
    if (bits >= 32) {
        return v;
    }
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & mask);
}

std::int32_t AverageOfBytes(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return static_cast<std::int32_t>(((u & 0xFF) + ((u >> 8) & 0xFF) + ((u >> 16) & 0xFF)) / 3);
}

constexpr std::int32_t kByteInAllThree = 0x10101;
// 0 to 15 spread evenly over 0 to 255: 0 stays 0 and 15 becomes 255, and
// narrowing back (dropping the low four bits) gives the original value.
constexpr std::int32_t kNibbleToByte = 17;

// Converts a value of depth `from` to depth `to`: narrowing keeps the most
// significant bits, widening maps the top of the source range to the top of
// the destination range. An unknown source depth passes the value through.
std::int32_t ConvertDepth(std::int32_t v, std::int32_t from, std::int32_t to) {
    switch (from) {
        case 1:
            switch (to) {
                case 4:
                    return v ? 0xF : 0;
                case 8:
                    return v ? 0xFF : 0;
                case 24:
                    return v ? 0xFFFFFF : 0;
                default:
                    return v;
            }
        case 4:
            switch (to) {
                case 1:
                    return v >> 3;
                case 8:
                    return v * kNibbleToByte;
                case 24:
                    return v * kNibbleToByte * kByteInAllThree;
                default:
                    return v;
            }
        case 8:
            switch (to) {
                case 1:
                    return v >> 7;
                case 4:
                    return v >> 4;
                case 24:
                    return v * kByteInAllThree;
                default:
                    return v;
            }
        case 24:
            switch (to) {
                case 1:
                    return AverageOfBytes(v) >> 7;
                case 4:
                    return AverageOfBytes(v) >> 4;
                case 8:
                    return AverageOfBytes(v);
                default:
                    return v;
            }
        default:
            return v;
    }
}

// --- planes ----------------------------------------------------------------

using Buffer = std::unique_ptr<std::uint8_t[]>;

// The result of every converter: height x strideout bytes, zero-filled so
// that padding at the end of a row never hands stale memory to the caller.
// Non-positive sizes give an empty buffer.
Buffer NewPlane(std::int32_t height, std::int32_t strideout) {
    const std::size_t size = (height > 0 && strideout > 0) ? static_cast<std::size_t>(height) *
                                                                 static_cast<std::size_t>(strideout)
                                                           : 0;
    return std::make_unique<std::uint8_t[]>(size);
}

// How many pixels of `width` fit into a result row of `strideout` bytes at
// `pixels_per_byte` pixels per byte (bitplane) or `bytes_per_pixel` bytes per
// pixel; a converter never writes past its own row.
std::int32_t PixelsFittingRow(std::int32_t width, std::int32_t strideout,
                              std::int32_t pixels_per_byte, std::int32_t bytes_per_pixel) {
    if (width <= 0 || strideout <= 0) {
        return 0;
    }
    const std::int64_t capacity =
        static_cast<std::int64_t>(strideout) * pixels_per_byte / bytes_per_pixel;
    return static_cast<std::int32_t>(std::min<std::int64_t>(width, capacity));
}

// Walks the rows of a conversion: `convert_row(source_row, result_row, pixels)`.
template <typename RowConverter>
std::uint8_t* ConvertPlane(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                           std::int32_t stridein, std::int32_t strideout,
                           std::int32_t result_pixels_per_byte, std::int32_t result_bytes_per_pixel,
                           RowConverter convert_row) {
    Buffer result = NewPlane(height, strideout);
    const std::int32_t pixels =
        PixelsFittingRow(width, strideout, result_pixels_per_byte, result_bytes_per_pixel);
    if (pixels > 0) {
        for (std::int32_t y = 0; y < height; ++y) {
            convert_row(source + RowOffset(stridein, y), result.get() + RowOffset(strideout, y),
                        pixels);
        }
    }
    return result.release();
}

void FillRgb(std::uint8_t* pixel, std::uint8_t value) {
    pixel[0] = value;
    pixel[1] = value;
    pixel[2] = value;
}

}  // namespace

std::int32_t ImageToolkit::GetPixelValue(const std::uint8_t* img, std::int32_t s, std::int32_t x,
                                         std::int32_t y, std::int32_t bits) {
    const std::uint8_t* row = img + RowOffset(s, y);
    switch (bits) {
        case 1:
            return ReadBit(row, x);
        case 4:
            return ReadNibble(row, x);
        case 8:
            return row[x];
        case 24:
            return Read24(row, x);
        default:
            return 0;
    }
}

void ImageToolkit::SetPixelValue(std::uint8_t* img, std::int32_t s, std::int32_t x, std::int32_t y,
                                 std::int32_t bits_src, std::int32_t bits_dst, std::int32_t v) {
    std::uint8_t* row = img + RowOffset(s, y);
    const std::int32_t value = ConvertDepth(KeepLowBits(v, bits_src), bits_src, bits_dst);
    switch (bits_dst) {
        case 1:
            WriteBit(row, x, value);
            break;
        case 4:
            WriteNibble(row, x, value);
            break;
        case 8:
            row[x] = static_cast<std::uint8_t>(value);
            break;
        case 24:
            Write24(row, x, value);
            break;
        default:
            break;
    }
}

std::uint8_t* convert_bitplane_to_byteplane(const std::uint8_t* bitplane, std::int32_t width,
                                            std::int32_t height, std::int32_t stridein,
                                            std::int32_t strideout) {
    return ConvertPlane(bitplane, width, height, stridein, strideout, 1, 1,
                        [](const std::uint8_t* in, std::uint8_t* out, std::int32_t pixels) {
                            for (std::int32_t x = 0; x < pixels; ++x) {
                                out[x] = ReadBit(in, x) == 0 ? 1 : 0;
                            }
                        });
}

std::uint8_t* convert_byteplane_to_rgbplane(const std::uint8_t* byteplane, std::int32_t width,
                                            std::int32_t height, std::int32_t stridein,
                                            std::int32_t strideout) {
    return ConvertPlane(byteplane, width, height, stridein, strideout, 1, 3,
                        [](const std::uint8_t* in, std::uint8_t* out, std::int32_t pixels) {
                            for (std::int32_t x = 0; x < pixels; ++x) {
                                FillRgb(out + 3 * x, in[x] != 0 ? 0 : kWhiteByte);
                            }
                        });
}

std::uint8_t* convert_bitplane_to_rgbplane(const std::uint8_t* bitplane, std::int32_t width,
                                           std::int32_t height, std::int32_t stridein,
                                           std::int32_t strideout) {
    return ConvertPlane(bitplane, width, height, stridein, strideout, 1, 3,
                        [](const std::uint8_t* in, std::uint8_t* out, std::int32_t pixels) {
                            for (std::int32_t x = 0; x < pixels; ++x) {
                                FillRgb(out + 3 * x, ReadBit(in, x) ? kWhiteByte : 0);
                            }
                        });
}

std::uint8_t* convert_rgbplane_to_bitplane(const std::uint8_t* rgbplane, std::int32_t width,
                                           std::int32_t height, std::int32_t stridein,
                                           std::int32_t strideout) {
    // Grey levels split at the middle: 128 and above count as white.
    return ConvertPlane(rgbplane, width, height, stridein, strideout, 8, 1,
                        [](const std::uint8_t* in, std::uint8_t* out, std::int32_t pixels) {
                            for (std::int32_t x = 0; x < pixels; ++x) {
                                WriteBit(out, x, in[3 * x] >= 128 ? 1 : 0);
                            }
                        });
}

int compare(const void* arg1, const void* arg2) {
    const std::int32_t a = *static_cast<const std::int32_t*>(arg1);
    const std::int32_t b = *static_cast<const std::int32_t*>(arg2);
    return (a > b) - (a < b);
}

}  // namespace FilterSpace
