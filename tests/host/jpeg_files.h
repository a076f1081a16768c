#pragma once
// JPEG files for the reader tests, encoded here with libjpeg in memory:
// grey or colour pixels as given, baseline or progressive, and the hostile
// variants the tests cut, patch or stretch them into.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bit_image.h"

namespace host_test {

struct JpegEncoding {
    int quality = 95;
    bool progressive = false;
    // A scan script instead of libjpeg's own (progressive only).
    std::vector<jpeg_scan_info> scans;
};

// `samples` holds width x height pixels of `components` (1 grey, 3 RGB) bytes.
inline std::string JpegBytes(int width, int height, int components,
                             const std::vector<std::uint8_t>& samples,
                             const JpegEncoding& how = {}) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);  // a fixture that cannot be made ends the test run
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, how.quality, TRUE);
    if (how.progressive) jpeg_simple_progression(&cinfo);
    if (!how.scans.empty()) {
        cinfo.scan_info = how.scans.data();
        cinfo.num_scans = static_cast<int>(how.scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row;
    const auto row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const auto* first = samples.data() + cinfo.next_scanline * row_bytes;
        row.assign(first, first + row_bytes);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// A grey JPEG of the image: object pixels black, the rest white.
inline std::string JpegOf(const thin::BitImage& image, const JpegEncoding& how = {}) {
    std::vector<std::uint8_t> grey;
    for (std::int32_t y = 0; y < image.height; ++y)
        for (std::int32_t x = 0; x < image.width; ++x)
            grey.push_back(image.IsObject(x, y) ? 0 : 255);
    return JpegBytes(image.width, image.height, 1, grey, how);
}

// Where the first marker `code` (0xC0 baseline, 0xC2 progressive start of
// frame, 0xDA start of scan) begins, or npos.
inline std::size_t JpegMarker(const std::string& jpeg, unsigned char code) {
    return jpeg.find(std::string{'\xFF', static_cast<char>(code)});
}

// The same file with its frame header claiming width x height.
inline std::string JpegClaiming(std::string jpeg, std::uint16_t width, std::uint16_t height) {
    std::size_t at = JpegMarker(jpeg, 0xC0);
    if (at == std::string::npos) at = JpegMarker(jpeg, 0xC2);
    // FF Cn, length (2), precision (1), height (2), width (2).
    jpeg[at + 5] = static_cast<char>(height >> 8);
    jpeg[at + 6] = static_cast<char>(height & 0xFF);
    jpeg[at + 7] = static_cast<char>(width >> 8);
    jpeg[at + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// A grey progressive scan script of 1 + 63 x 10 scans: the DC, then every
// AC coefficient on its own, its first scan at a tenth of its precision and
// nine refinements. Valid, and far more scans than any encoder writes.
inline std::vector<jpeg_scan_info> ManyGreyScans() {
    std::vector<jpeg_scan_info> scans;
    scans.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k <= 63; ++k) {
        scans.push_back({1, {0, 0, 0, 0}, k, k, 0, 9});
        for (int al = 8; al >= 0; --al) scans.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
    }
    return scans;
}

}  // namespace host_test
