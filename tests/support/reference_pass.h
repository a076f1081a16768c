#pragma once
// The thinning rule in its plainest form, pixel by pixel and window by window,
// with no tables and no tricks. It is the oracle every pass kernel is tested
// against; keep it obviously correct rather than fast.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace reference {

// A one-bit image: 0 bits are object pixels, the leftmost pixel is the most
// significant bit of its byte.
struct BitImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> bytes;

    BitImage() = default;
    BitImage(int w, int h, int s = -1)
        : width(w),
          height(h),
          stride(s < 0 ? (w + 7) / 8 : s),
          bytes(static_cast<std::size_t>(stride) * h, 0xFF) {}

    bool IsObject(int x, int y) const {
        return ((bytes[static_cast<std::size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1) == 0;
    }
    void SetObject(int x, int y, bool object) {
        std::uint8_t& b = bytes[static_cast<std::size_t>(y) * stride + x / 8];
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
        b = object ? static_cast<std::uint8_t>(b & ~bit) : static_cast<std::uint8_t>(b | bit);
    }
    int CountObjects() const {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) n += IsObject(x, y);
        return n;
    }
};

// Pixels beyond the edge repeat the edge.
inline bool ObjectClamped(const BitImage& img, int x, int y) {
    return img.IsObject(std::clamp(x, 0, img.width - 1), std::clamp(y, 0, img.height - 1));
}

// Neighbourhood code of the window centred at (cx, cy), the centre first moved
// into the image. Bit 7..0: NW, N, NE, W, E, SW, S, SE; 1 = object.
inline int WindowCode(const BitImage& img, int cx, int cy) {
    cx = std::clamp(cx, 0, img.width - 1);
    cy = std::clamp(cy, 0, img.height - 1);
    static const int offsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                      {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    int code = 0;
    for (int k = 0; k < 8; ++k)
        if (ObjectClamped(img, cx + offsets[k][0], cy + offsets[k][1])) code |= 0x80 >> k;
    return code;
}

inline bool Bit(int code, int weight) {
    return (code & weight) != 0;
}

// Object neighbours in ring order N, NW, W, SW, S, SE, E, NE.
inline int Transitions(int code) {
    const bool ring[8] = {Bit(code, 64), Bit(code, 128), Bit(code, 16), Bit(code, 4),
                          Bit(code, 2),  Bit(code, 1),   Bit(code, 8),  Bit(code, 32)};
    int t = 0;
    for (int k = 0; k < 8; ++k) t += !ring[k] && ring[(k + 1) % 8];
    return t;
}

inline int Neighbours(int code) {
    int n = 0;
    for (int k = 0; k < 8; ++k) n += (code >> k) & 1;
    return n;
}

inline bool NotAllNorthWestSouth(int code) {
    return !(Bit(code, 64) && Bit(code, 16) && Bit(code, 2));
}
inline bool NotAllNorthWestEast(int code) {
    return !(Bit(code, 64) && Bit(code, 16) && Bit(code, 8));
}

inline bool Removable(const BitImage& img, int x, int y) {
    if (!img.IsObject(x, y)) return false;
    const int c = WindowCode(img, x, y);
    if (Transitions(c) != 1) return false;
    const int n = Neighbours(c);
    if (n < 2 || n > 6) return false;
    if (Transitions(WindowCode(img, x, y - 1)) == 1 && !NotAllNorthWestEast(c)) return false;
    if (Transitions(WindowCode(img, x - 1, y)) == 1 && !NotAllNorthWestSouth(c)) return false;
    return true;
}

// One pass over the rectangle (sx, sy, w, h) of `in` (sx a multiple of 8)
// into `dest`, whose row r starts at dest + r * dest_stride: the row's bytes
// are copied whole, then removable pixels are set to background. Returns the
// number of pixels removed (0 for a retired slot, which only copies).
inline int Pass(const BitImage& in, int sx, int sy, int w, int h, std::uint8_t* dest,
                int dest_stride, bool retired = false) {
    int removed = 0;
    const int row_bytes = (w + 7) / 8;
    for (int r = 0; r < h; ++r) {
        const int y = sy + r;
        std::uint8_t* out = dest + static_cast<std::ptrdiff_t>(r) * dest_stride;
        std::memcpy(out, &in.bytes[static_cast<std::size_t>(y) * in.stride + sx / 8], row_bytes);
        if (retired) continue;
        for (int c = 0; c < w; ++c) {
            if (Removable(in, sx + c, y)) {
                out[c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
                ++removed;
            }
        }
    }
    return removed;
}

// One pass over the whole image; returns the removed count.
inline int WholePass(BitImage& img) {
    const BitImage before = img;
    return Pass(before, 0, 0, img.width, img.height, img.bytes.data(), img.stride);
}

// Passes until one removes nothing, or `limit` passes when limit > 0 (none
// when negative). Returns the removed count of every pass made.
inline std::vector<int> Run(BitImage& img, int limit = 0) {
    std::vector<int> removed;
    if (limit < 0) return removed;
    while (limit == 0 || static_cast<int>(removed.size()) < limit) {
        removed.push_back(WholePass(img));
        if (removed.back() == 0) break;
    }
    return removed;
}

}  // namespace reference
