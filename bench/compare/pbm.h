// Reads a binary PBM (P4) file: rows of (width + 7) / 8 bytes, a 1 bit is a
// black pixel, the leftmost pixel in the most significant bit. The benchmark
// images are black objects on white.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace peers {

struct Pbm {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rows;  // (width + 7) / 8 bytes per row
    int stride() const { return (width + 7) / 8; }
    bool Black(int x, int y) const {
        return (rows[static_cast<std::size_t>(y) * stride() + x / 8] >> (7 - x % 8)) & 1;
    }
};

inline Pbm ReadPbm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Pbm pbm;
    in >> magic >> pbm.width >> pbm.height;
    if (!in || magic != "P4" || pbm.width <= 0 || pbm.height <= 0)
        throw std::runtime_error(path + ": not a binary PBM file");
    in.get();  // the single white-space character after the header
    pbm.rows.resize(static_cast<std::size_t>(pbm.stride()) * pbm.height);
    in.read(reinterpret_cast<char*>(pbm.rows.data()),
            static_cast<std::streamsize>(pbm.rows.size()));
    if (!in) throw std::runtime_error(path + ": truncated PBM file");
    return pbm;
}

// Writes a binary PBM file of `width` x `height` pixels; black(x, y) tells
// which are black (object) pixels.
template <class Black>
bool WritePbm(const std::string& path, int width, int height, Black black) {
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << width << ' ' << height << '\n';
    std::vector<char> row(static_cast<std::size_t>((width + 7) / 8));
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < width; ++x)
            if (black(x, y))
                row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    out.close();
    return static_cast<bool>(out);
}

}  // namespace peers
