#include "settings/text.h"

#include <array>
#include <limits>
#include <memory>
#include <stdexcept>

namespace FilterSpace {
namespace {

// The standard Base64 alphabet followed by a zero byte.
constexpr char Base64Enc[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each byte of a text: its index in Base64Enc, and 0 for
// every byte outside the alphabet. Built once at compile time: the table is
// the same for every call, and a shared table filled on each call would be a
// data race between threads.
constexpr std::array<std::uint8_t, 256> MakeBase64Dec() {
    std::array<std::uint8_t, 256> table{};
    for (std::uint8_t v = 0; v < 64; ++v) table[static_cast<unsigned char>(Base64Enc[v])] = v;
    return table;
}
constexpr std::array<std::uint8_t, 256> Base64Dec = MakeBase64Dec();

char LowByte(char16_t unit) {
    return static_cast<char>(static_cast<unsigned char>(unit & 0xFF));
}

}  // namespace

std::string StringTostring(const std::u16string& s) {
    std::string out(s.size(), '\0');
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = LowByte(s[i]);
    return out;
}

// Bytes of 0x80 and above become U+0080..U+00FF: the text is taken as
// Latin-1, so StringTostring gives back the original bytes.
std::u16string stringToString(std::string s) {
    std::u16string out(s.size(), u'\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(s[i]));
    return out;
}

char* StringToCharstring(const std::u16string& s) {
    std::unique_ptr<char[]> out(new char[s.size() + 1]);
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = LowByte(s[i]);
    out[s.size()] = '\0';
    return out.release();
}

std::string base64(const std::uint8_t* in, std::int32_t length) {
    std::string out;
    if (length <= 0) return out;
    const auto count = static_cast<std::size_t>(length);
    out.reserve((count + 2) / 3 * 4);
    for (std::size_t i = 0; i < count; i += 3) {
        const std::size_t left = count - i;
        const unsigned b0 = in[i];
        const unsigned b1 = left > 1 ? in[i + 1] : 0u;
        const unsigned b2 = left > 2 ? in[i + 2] : 0u;
        out.push_back(Base64Enc[b0 >> 2]);
        out.push_back(Base64Enc[((b0 & 3u) << 4) | (b1 >> 4)]);
        out.push_back(left > 1 ? Base64Enc[((b1 & 15u) << 2) | (b2 >> 6)] : '=');
        out.push_back(left > 2 ? Base64Enc[b2 & 63u] : '=');
    }
    return out;
}

// Decodes whole groups of four characters only; the 1 to 3 characters after
// the last whole group are ignored, padding is not removed, and characters
// outside the alphabet count as 0. The array still has (3 * L) / 4 bytes, so
// a text of 2 or 3 characters gives an array of 1 or 2 zero bytes and a
// length of 0.
void base64(std::string strdata, std::uint8_t*& data, std::int32_t& length) {
    const std::size_t text_length = strdata.size();
    if (text_length / 4 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 3) {
        throw std::length_error("Base64 text too long: its bytes would not fit a 32-bit length");
    }
    const std::size_t n = (3 * text_length) / 4;
    length = 0;
    if (n < 1) return;

    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[n]());
    const std::size_t groups = n / 3;
    const auto value_at = [&strdata](std::size_t pos) -> unsigned {
        return Base64Dec[static_cast<unsigned char>(strdata[pos])];
    };
    for (std::size_t k = 0; k < groups; ++k) {
        const unsigned c0 = value_at(4 * k);
        const unsigned c1 = value_at(4 * k + 1);
        const unsigned c2 = value_at(4 * k + 2);
        const unsigned c3 = value_at(4 * k + 3);
        out[3 * k] = static_cast<std::uint8_t>(((c0 << 2) | (c1 >> 4)) & 255u);
        out[3 * k + 1] = static_cast<std::uint8_t>(((c1 << 4) | (c2 >> 2)) & 255u);
        out[3 * k + 2] = static_cast<std::uint8_t>(((c2 << 6) | c3) & 255u);
    }
    data = out.release();
    length = static_cast<std::int32_t>(3 * groups);
}

}  // namespace FilterSpace
