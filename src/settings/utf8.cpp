/*
 * Converts between UTF-16 and UTF-8 one code point at a time. ToUtf8 joins surrogate pairs itself
 * and hands each code point to AppendUtf8, while FromUtf8 loops over DecodeOne and AppendUtf16,
 * moving on by the byte count DecodeOne reports. PrintableUtf8 runs ToUtf8 first and then escapes
 * control bytes in the result. No state is kept between calls.
 */
#include "settings/utf8.h"

#include <cstdint>

namespace FilterSpace {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The size of cp picks the form: U+20AC takes the three-byte branch and gives E2 82 AC. Lone
// surrogates take that branch too.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The 20 bits left after the subtraction split into two halves: U+1F600 leaves 0xF600,
        // giving D83D and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Length of the sequence a lead byte announces and the bits it carries;
// 0 for a byte that cannot start a sequence.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong two-byte forms, so DecodeOne needs its overlong check
    // for lengths 3 and 4 only.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Decodes the sequence at text[pos]; returns the code point or kReplacement
// and sets `used` to the bytes consumed (at least 1).
char32_t DecodeOne(std::string_view text, std::size_t pos, std::size_t& used) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const int length = SequenceLength(lead);
    // Set before any check, so each rejection consumes one byte and the loop in FromUtf8 still
    // advances.
    used = 1;
    if (length == 1) return lead;
    if (length == 0 || pos + static_cast<std::size_t>(length) > text.size()) return kReplacement;
    // Strips the length marker: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    char32_t cp = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (next & 0x3F);
    }
    // Reject overlong forms and values beyond Unicode; surrogates are kept.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    // Lead F4 can still overshoot: F4 90 80 80 decodes to 0x110000.
    if (overlong || cp > 0x10FFFF) return kReplacement;
    used = static_cast<std::size_t>(length);
    return cp;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            const char32_t low = text[i + 1];
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    // Enough for any input, since one to three bytes yield one unit and four bytes yield two.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t used = 1;
        AppendUtf16(out, DecodeOne(text, pos, used));
        pos += used;
    }
    return out;
}

std::string PrintableUtf8(std::u16string_view text) {
    const std::string utf8 = ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : utf8) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the control test
        // below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace FilterSpace
