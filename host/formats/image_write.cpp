// Writing the one-bit result: the format by name or extension, and the
// dispatch to each format's writer (png.cpp, tiff_write.cpp, netpbm.cpp).
// Every file is staged as output_file.h says: under a temporary name beside
// its destination and renamed into place once complete, so a failed or
// interrupted write never leaves a partial image under the real name.

#include <algorithm>
#include <cctype>

#include "image_io.h"
#include "write_support.h"

namespace thin {
namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

void PrepareRow(const BitImage& image, std::int32_t y, bool flip, std::vector<std::uint8_t>& row) {
    const auto src = image.Row(y);
    const auto bytes = static_cast<std::size_t>(RowBytes(image.width));
    row.assign(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(bytes));
    if (flip)
        for (auto& b : row) b = static_cast<std::uint8_t>(~b);
    if (image.width % 8 != 0)
        row.back() &= static_cast<std::uint8_t>(0xFF << (8 - image.width % 8));
}

void WriteAtomically(const std::filesystem::path& path, const Encoder& write) {
    OutputFile output(path);
    write(output);
    output.Commit();
}

std::optional<ImageFormat> FormatFromName(const std::string& name) {
    const std::string lower = Lower(name);
    if (lower == "png") return ImageFormat::Png;
    if (lower == "tif" || lower == "tiff") return ImageFormat::Tiff;
    if (lower == "pbm") return ImageFormat::Pbm;
    return std::nullopt;
}

std::optional<ImageFormat> FormatFromExtension(const std::filesystem::path& path) {
    const std::string ext = Lower(path.extension().string());
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".tif" || ext == ".tiff") return ImageFormat::Tiff;
    if (ext == ".pbm") return ImageFormat::Pbm;
    return std::nullopt;
}

void WriteBitImage(const std::filesystem::path& path, const BitImage& image, ImageFormat format,
                   bool object_is_white) {
    // Our bits say 0 = object. PNG grey says 0 = black; TIFF (white is zero)
    // and PBM say 1 = black.
    switch (format) {
        case ImageFormat::Png:
            WritePngImage(path, image, object_is_white);
            return;
        case ImageFormat::Tiff:
            WriteAtomically(
                path, [&](OutputFile& output) { WriteTiffFile(output, image, !object_is_white); });
            return;
        case ImageFormat::Pbm:
            WriteAtomically(
                path, [&](OutputFile& output) { WritePbmFile(output, image, !object_is_white); });
            return;
    }
}

}  // namespace thin
