#pragma once
// Which image pins of a record describe memory that a run or a settings
// creation can safely walk. A pin is unusable when its numbers would make the
// plug-in read or write outside the image it describes, or loop without end:
// negative sizes, a stride shorter than a row, sizes beyond the signed 32-bit
// range, no pixels for an image that has some, no bits per pixel.

#include <cstdint>
#include <limits>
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
// no product overflows.
inline std::int64_t RowBytes(std::int64_t width, std::int64_t pixel_size) {
    return (width * pixel_size + 7) / 8;
}

inline bool IsUsablePin(const PinGeometry& pin) {
    constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
    if (pin.width < 0 || pin.height < 0 || pin.stride < 0 || pin.pixel_size < 1) return false;
    if (static_cast<std::int64_t>(pin.width) * pin.height > kLargest) return false;
    if (static_cast<std::int64_t>(pin.stride) * pin.height > kLargest) return false;
    const bool empty = pin.width == 0 || pin.height == 0;
    if (empty) return true;
    return pin.data != nullptr && pin.stride >= RowBytes(pin.width, pin.pixel_size);
}

// The two pins as a record holds them. The output image has the input's size.
inline PinGeometry InputPinOf(const filtersettings& f) {
    return {f.Width, f.Height, f.StrideIn, f.PixelSizeIn, f.DataIn};
}
inline PinGeometry OutputPinOf(const filtersettings& f) {
    return {f.Width, f.Height, f.StrideOut, f.PixelSizeOut, f.DataOut};
}

// The pin numbers of XmlToMyStruct's messages: 0 for the input pin, 2 for
// the output pin; -1 when both are usable.
inline std::int32_t UnusablePinNumber(const filtersettings& f) {
    if (!IsUsablePin(InputPinOf(f))) return 0;
    if (!IsUsablePin(OutputPinOf(f))) return 2;
    return -1;
}

// "XmlToMyStruct - <pin> - True" or "... - False", as XmlToMyStruct shows
// for a pin it cannot read.
inline std::u16string UnusablePinMessage(std::int32_t pin_number, bool creating) {
    std::u16string text = u"XmlToMyStruct - ";
    text += static_cast<char16_t>(u'0' + pin_number);
    text += creating ? u" - True" : u" - False";
    return text;
}

}  // namespace FilterSpace
