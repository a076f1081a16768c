#pragma once
// The geometry of an image in memory, checked in one place: the bytes of a
// row (in 64 bits, so that no product overflows) and which image pins
// describe memory that a run, a settings creation, the pass, the partition
// or a clip can safely walk. A pin is unusable when its numbers would make the plug-in read
// or write outside the image it describes, or loop without end: negative
// sizes, a stride shorter than a row, sizes beyond the signed 32-bit range,
// no pixels for an image that has some, no bits per pixel. An output pin must
// also hold the whole input image: the run writes the input's width and
// height into it.

#include <cstdint>
#include <string>

#include "settings/filtersettings.h"

namespace FilterSpace {

struct PinGeometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t pixel_size = 0;  // bits per pixel
    const void* data = nullptr;
};

// Bytes that `width` pixels of `pixel_size` bits occupy, in 64 bits so that
// no product overflows; the last byte counts whole.
constexpr std::int64_t RowBytes(std::int64_t width, std::int64_t pixel_size) {
    return (width * pixel_size + 7) / 8;
}

// "" when the sizes of the pin are sound (no negative size, at least one bit
// per pixel, pixels and bytes within the signed 32-bit range), else what is
// wrong, as WhyUnusable says it. Says nothing about its pixels or its stride
// against its rows.
std::string WhySizesUnsound(const PinGeometry& pin);

// "" when the pin can be walked, else what is wrong with it, as the end of a
// sentence about the pin ("has a Stride of 12 bytes, ...").
std::string WhyUnusable(const PinGeometry& pin);

// "" when an input pin can be read: usable, and with pixels behind every byte
// it claims. A run copies the input's rows whole, padding included, so even an
// image without width needs its Height x Stride bytes.
std::string WhyInputUnusable(const PinGeometry& pin);

// "" when an output pin of the geometry `output` holds an image of the input's
// `width` x `height`, else why not (also when `output` is unusable itself).
std::string WhyOutputCannotHold(const PinGeometry& output, std::int32_t width, std::int32_t height);

// Settings creation gives the output a buffer of its own, in a pin that
// replaces the host's output pin, when the tree names no output pixels or the
// input's, and the image is not empty.
inline bool NeedsOwnOutput(const filtersettings& f) {
    const bool shares_input = f.DataOut == nullptr || f.DataOut == f.DataIn;
    return shares_input && f.Width != 0 && f.Height != 0;
}

}  // namespace FilterSpace
