// Copying a rectangle of the input image into the top-left corner of the
// output image, described either by a filter settings record or by the two
// image pins of a settings tree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/geometry.h"
#include "settings/xml_node.h"
#include "toolkit/image_toolkit.h"

namespace FilterSpace {

namespace {

struct ClipImages {
    std::int32_t width;  // bounds of the rectangle (the output image)
    std::int32_t height;
    std::int32_t input_width;  // size of the image the rectangle is read from
    std::int32_t input_height;
    std::int32_t bytes_per_pixel;
    std::int32_t stride_in;
    std::int32_t stride_out;
    const std::uint8_t* data_in;
    std::uint8_t* data_out;
};

struct Span1D {
    std::int32_t start;
    std::int32_t length;
};

// Clamps a start into [0, bound) and picks the length: a zero size runs to
// the edge, a size that passes the edge is cut there.
Span1D ClampSpan(std::int32_t start, std::int32_t size, std::int32_t bound) {
    start = std::clamp(start, 0, bound - 1);
    const std::int32_t to_edge = bound - start;
    const std::int32_t length =
        (size == 0 || static_cast<std::int64_t>(start) + size > bound) ? to_edge : size;
    return {start, length};
}

// A clip may walk its rows upwards (a negative stride), so only the stride's
// size has to hold a row.
bool RowsHoldWidth(std::int32_t stride, std::int32_t width, std::int32_t bytes_per_pixel) {
    return RowBytes(width, 8 * std::int64_t{bytes_per_pixel}) <= std::abs(std::int64_t{stride});
}

// Every check that keeps the copy inside both images lives here: empty or
// negative sizes copy nothing, the rectangle is cut to the input image as
// well as to the bounds, and a stride too short for a whole row of
// bytes_per_pixel-byte pixels means the layout does not fit this copy.
void CopyRectangle(const ClipImages& images, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                   std::int32_t sh) {
    if (images.data_in == nullptr || images.data_out == nullptr || images.bytes_per_pixel <= 0 ||
        images.width <= 0 || images.height <= 0 || sw < 0 || sh < 0) {
        return;
    }
    if (!RowsHoldWidth(images.stride_in, images.input_width, images.bytes_per_pixel) ||
        !RowsHoldWidth(images.stride_out, images.width, images.bytes_per_pixel)) {
        return;
    }
    const Span1D columns = ClampSpan(sx, sw, images.width);
    const Span1D rows = ClampSpan(sy, sh, images.height);
    if (columns.start >= images.input_width || rows.start >= images.input_height) {
        return;
    }
    const std::int32_t w = std::min(columns.length, images.input_width - columns.start);
    const std::int32_t h = std::min(rows.length, images.input_height - rows.start);

    const auto row_bytes = static_cast<std::size_t>(w) * images.bytes_per_pixel;
    const std::ptrdiff_t first_byte =
        static_cast<std::ptrdiff_t>(images.stride_in) * rows.start +
        static_cast<std::ptrdiff_t>(images.bytes_per_pixel) * columns.start;
    for (std::int32_t row = 0; row < h; ++row) {
        const std::uint8_t* source =
            images.data_in + first_byte + static_cast<std::ptrdiff_t>(images.stride_in) * row;
        std::uint8_t* destination =
            images.data_out + static_cast<std::ptrdiff_t>(images.stride_out) * row;
        // memmove: a caller may clip an image into itself.
        std::memmove(destination, source, row_bytes);
    }
}

struct PinValues {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t packed = 0;
    std::int32_t interleaved = 0;
    std::int32_t channel_count = 0;
    std::int32_t pixel_size = 0;
    std::uint8_t* data = nullptr;
};

bool ReadPin(const xml_node& root, std::u16string_view name, PinValues& pin) {
    xml_node* node = nullptr;
    return root.XmlGetChildByName(node, name) &&
           ImageToolkit::GetOneImageSetting(node, pin.width, pin.height, pin.stride, pin.packed,
                                            pin.interleaved, pin.channel_count, pin.pixel_size,
                                            pin.data) == 0 &&
           pin.data != nullptr;
}

}  // namespace

void ImageToolkit::ClipImage(const filtersettings* f, std::int32_t sx, std::int32_t sy,
                             std::int32_t sw, std::int32_t sh) {
    if (f == nullptr || f->PixelSizeIn != f->PixelSizeOut) {
        return;
    }
    // One byte per channel; both images share the record's size.
    const ClipImages images{f->Width,    f->Height,    f->Width,  f->Height, f->ChannelCountIn,
                            f->StrideIn, f->StrideOut, f->DataIn, f->DataOut};
    CopyRectangle(images, sx, sy, sw, sh);
}

void ImageToolkit::ClipImage(const xml_node* fs, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                             std::int32_t sh) {
    if (fs == nullptr) {
        return;
    }
    PinValues in;
    PinValues out;
    if (!ReadPin(*fs, u"InputImage0", in) || !ReadPin(*fs, u"OutputImage0", out)) {
        return;
    }
    if (in.packed != out.packed || in.interleaved != out.interleaved ||
        in.pixel_size != out.pixel_size) {
        return;
    }
    // The rectangle is bounded by the output image; whole bytes per pixel only,
    // so images of fewer than 8 bits per pixel copy nothing.
    const ClipImages images{out.width, out.height, in.width, in.height, out.pixel_size / 8,
                            in.stride, out.stride, in.data,  out.data};
    CopyRectangle(images, sx, sy, sw, sh);
}

}  // namespace FilterSpace
