// JPEG: the reader of grey and colour images, baseline and progressive,
// decoded a row at a time by JpegRows (jpeg_rows.cpp).

#include <cstdint>
#include <vector>

#include "jpeg_rows.h"
#include "read_support.h"

namespace thin {
namespace {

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

}  // namespace

// The bytes begin as a JPEG does: a start-of-image marker and another marker.
bool LooksLikeJpeg(std::span<const std::uint8_t> head) {
    return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

std::unique_ptr<ImageSource> OpenJpeg(FoundInput input, const ReadLimits&) {
    return OnePageSource(std::move(input), ReadJpeg);
}

}  // namespace thin
