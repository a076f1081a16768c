// The Python package's conversion between strided NumPy elements and the
// plug-in's one-bit image, on arrays the fuzzer lays out: every element
// kind and size, any width and height, row and column steps that are
// negative, zero or not multiples of the element size, over a buffer that
// holds exactly the elements the steps reach. The packed bits must say, for
// every element, what a plain reading of it says; the bits past the width
// must be background; unpacking must give the elements back as bools. Any
// difference aborts; a read or write outside the buffers is the sanitizer's.
//
// Input: a few bytes of layout (kind and size, width, height, steps), then
// the bytes of the elements; when the input has fewer bytes than the
// buffer, they repeat.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pixel_packing.h"

namespace {

using FilterSpace::Python::ElementKind;
using FilterSpace::Python::ElementLayout;
using FilterSpace::Python::StridedArray;

// A plain reading of one element: is it non-zero?
bool NonZero(const std::byte* p, const ElementLayout& layout) {
    if (layout.kind == ElementKind::LongDouble) {
        long double v;
        std::memcpy(&v, p, sizeof v);
        return v != 0.0L;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, p, layout.size);  // little-endian: the value's low bytes
    if (layout.kind == ElementKind::Float) {
        const std::uint64_t sign = std::uint64_t{1} << (8 * layout.size - 1);
        bits &= ~sign;  // -0.0 is zero; NaN is not
    }
    return bits != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    static const ElementLayout kLayouts[] = {
        {ElementKind::Integer, 1}, {ElementKind::Integer, 2},
        {ElementKind::Integer, 4}, {ElementKind::Integer, 8},
        {ElementKind::Float, 2},   {ElementKind::Float, 4},
        {ElementKind::Float, 8},   {ElementKind::LongDouble, sizeof(long double)},
    };
    const ElementLayout layout = kLayouts[in.ConsumeIntegralInRange<std::size_t>(0, 7)];
    if (!FilterSpace::Python::Supported(layout)) std::abort();
    const auto width = in.ConsumeIntegralInRange<std::int64_t>(1, 300);
    const auto height = in.ConsumeIntegralInRange<std::int64_t>(1, 40);
    const auto item = static_cast<std::int64_t>(layout.size);
    // Steps in bytes: any within a few elements either way, zero included.
    const std::int64_t column_step = in.ConsumeIntegralInRange<std::int64_t>(-3 * item, 3 * item);
    const std::int64_t row_step =
        in.ConsumeIntegralInRange<std::int64_t>(-2 * width * item - 16, 2 * width * item + 16);
    const std::int32_t padding = in.ConsumeIntegralInRange<std::int32_t>(0, 3);
    const std::vector<std::uint8_t> fill = in.ConsumeRemainingBytes<std::uint8_t>();

    // The buffer spans the lowest to the highest byte the steps reach.
    const std::int64_t lowest = std::min<std::int64_t>(0, (width - 1) * column_step) +
                                std::min<std::int64_t>(0, (height - 1) * row_step);
    const std::int64_t highest = std::max<std::int64_t>(0, (width - 1) * column_step) +
                                 std::max<std::int64_t>(0, (height - 1) * row_step) + item;
    std::vector<std::byte> buffer(static_cast<std::size_t>(highest - lowest));
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = fill.empty() ? std::byte{0} : std::byte{fill[i % fill.size()]};

    StridedArray a;
    a.base = buffer.data() - lowest;
    a.width = width;
    a.height = height;
    a.row_step = row_step;
    a.column_step = column_step;
    a.layout = layout;
    const auto stride = static_cast<std::int32_t>((width + 7) / 8) + padding;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride * height), 0x5A);
    FilterSpace::Python::PackObjects(a, bits.data(), stride);

    std::vector<std::uint8_t> bools_storage(static_cast<std::size_t>(width * height));
    auto* bools = reinterpret_cast<bool*>(bools_storage.data());
    FilterSpace::Python::UnpackObjects(bits.data(), stride, height, width, bools);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bits.data() + y * stride;
        for (std::int64_t x = 0; x < 8 * stride; ++x) {
            const bool background = ((row[x / 8] >> (7 - x % 8)) & 1) != 0;
            if (x >= width) {
                if (!background) std::abort();  // padding and tail are background
                continue;
            }
            const bool object = NonZero(a.base + y * row_step + x * column_step, layout);
            if (object == background) std::abort();
            if (bools[y * width + x] != object) std::abort();
        }
    }
    return 0;
}
