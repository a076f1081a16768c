/*
 * Turns a pin's numbers into an empty string or the tail of a sentence naming the first thing
 * wrong. The checks are layered: WhyInputUnusable and WhyOutputCannotHold both begin with
 * WhyUnusable, which begins with WhySizesUnsound, and the first non-empty answer is handed
 * straight up. Later checks rely on this order, since by then no size is negative.
 */
#include "image/geometry.h"

#include <limits>

namespace FilterSpace {

namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();

std::string Number(std::int64_t value) {
    return std::to_string(value);
}

}  // namespace

std::string WhySizesUnsound(const PinGeometry& pin) {
    if (pin.width < 0) return "has a negative Width (" + Number(pin.width) + ")";
    if (pin.height < 0) return "has a negative Height (" + Number(pin.height) + ")";
    if (pin.stride < 0) return "has a negative Stride (" + Number(pin.stride) + ")";
    if (pin.pixel_size < 1) return "has a PixelSize of " + Number(pin.pixel_size) + " bits";
    // One factor is widened before the multiplication, so the product cannot wrap: 65536 x 32768
    // gives 2147483648, one above the limit, and is refused.
    if (static_cast<std::int64_t>(pin.width) * pin.height > kLargest) {
        return "has " + Number(pin.width) + " x " + Number(pin.height) + " pixels, more than " +
               Number(kLargest);
    }
    if (static_cast<std::int64_t>(pin.stride) * pin.height > kLargest) {
        return "spans " + Number(pin.stride) + " x " + Number(pin.height) + " bytes, more than " +
               Number(kLargest);
    }
    return {};
}

std::string WhyUnusable(const PinGeometry& pin) {
    if (std::string why = WhySizesUnsound(pin); !why.empty()) return why;
    // An image without pixels passes before its pointer and stride are looked at.
    if (pin.width == 0 || pin.height == 0) return {};
    if (pin.data == nullptr) return "has no pixels (its Data is 0)";
    // For 10 pixels of 12 bits this is (120 + 7) / 8 = 15 bytes, so a stride of 14 is refused.
    const std::int64_t row = RowBytes(pin.width, pin.pixel_size);
    if (pin.stride < row) {
        return "has a Stride of " + Number(pin.stride) + " bytes, too short for a row of " +
               Number(pin.width) + " pixels of " + Number(pin.pixel_size) + " bits (" +
               Number(row) + " bytes)";
    }
    return {};
}

std::string WhyInputUnusable(const PinGeometry& pin) {
    if (std::string why = WhyUnusable(pin); !why.empty()) return why;
    // Only an image of zero width gets caught here: with Stride 16 and Height 4 it still claims 64
    // bytes.
    if (pin.data == nullptr && static_cast<std::int64_t>(pin.stride) * pin.height > 0) {
        return "has no pixels (its Data is 0) behind its " + Number(pin.stride) + " x " +
               Number(pin.height) + " bytes";
    }
    return {};
}

std::string WhyOutputCannotHold(const PinGeometry& output, std::int32_t width,
                                std::int32_t height) {
    if (std::string why = WhyUnusable(output); !why.empty()) return why;
    if (output.width < width) {
        return "is " + Number(output.width) + " pixels wide, narrower than the input image (" +
               Number(width) + ")";
    }
    if (output.height < height) {
        return "has " + Number(output.height) + " rows, fewer than the input image (" +
               Number(height) + ")";
    }
    return {};
}

}  // namespace FilterSpace
