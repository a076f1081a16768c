// Any bytes as number text, checked against a plain reference reading of the
// rule: optional ASCII white space, an optional sign, digits 0-9, optional
// white space, the value in range. The bytes are taken both as UTF-8 and as
// little-endian UTF-16 code units.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "settings/number_text.h"
#include "settings/utf8.h"

namespace {

bool IsSpace(char16_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of the text, or nothing when it is no signed decimal integer;
// magnitudes beyond 64 bits saturate, which is out of every range checked.
std::optional<__int128> Reference(const std::u16string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
    if (begin == end) return std::nullopt;
    __int128 magnitude = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        if (magnitude < (__int128(1) << 70)) magnitude = magnitude * 10 + (text[i] - '0');
    }
    return negative ? -magnitude : magnitude;
}

template <typename T, typename Parse, typename Format>
void Check(const std::u16string& text, Parse parse, Format format) {
    const std::optional<__int128> expected = Reference(text);
    const bool in_range = expected && *expected >= std::numeric_limits<T>::min() &&
                          *expected <= std::numeric_limits<T>::max();
    try {
        const T value = parse(text);
        if (!in_range || value != *expected) std::abort();
        if (parse(format(value)) != value) std::abort();
    } catch (const FilterSpace::ParseError& error) {
        if (in_range) std::abort();
        // The message names the text.
        if (std::string(error.what()).find(FilterSpace::PrintableUtf8(text)) == std::string::npos)
            std::abort();
    }
}

void CheckBoth(const std::u16string& text) {
    Check<std::int32_t>(text, FilterSpace::ParseInt32, FilterSpace::FormatInt32);
    Check<std::intptr_t>(text, FilterSpace::ParseAddress, FilterSpace::FormatAddress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckBoth(FilterSpace::FromUtf8(std::string(reinterpret_cast<const char*>(data), size)));
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    CheckBoth(units);
    return 0;
}
