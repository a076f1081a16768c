#include "settings/number_text.h"

#include <limits>
#include <type_traits>

#include "settings/utf8.h"

namespace FilterSpace {
namespace {

// The white space allowed around a number: the ASCII space characters of the
// "C" locale (space, tab, line feed, vertical tab, form feed, carriage return).
bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

std::u16string_view TrimSpaces(std::u16string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

[[noreturn]] void ThrowInvalid(std::u16string_view text, const char* what) {
    throw ParseError(std::string("not a valid ") + what + ": \"" + PrintableUtf8(text) + "\"");
}

[[noreturn]] void ThrowOutOfRange(std::u16string_view text, const char* what) {
    throw ParseError(std::string("out of range for ") + what + ": \"" + PrintableUtf8(text) + "\"");
}

// Parses [space][sign]digits[space] into a value within [Min, Max] of the
// signed type T. The magnitude is accumulated unsigned and checked digit by
// digit, so no intermediate ever overflows.
template <typename T>
T ParseSigned(std::u16string_view original, const char* what) {
    using Unsigned = std::make_unsigned_t<T>;
    std::u16string_view text = TrimSpaces(original);
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    if (text.empty()) ThrowInvalid(original, what);

    const Unsigned limit = negative ? Unsigned(Unsigned(std::numeric_limits<T>::max()) + 1u)
                                    : Unsigned(std::numeric_limits<T>::max());
    Unsigned magnitude = 0;
    bool outOfRange = false;
    for (const char16_t c : text) {
        if (!IsDigit(c)) ThrowInvalid(original, what);
        const auto digit = static_cast<Unsigned>(c - u'0');
        if (outOfRange || magnitude > (limit - digit) / 10u) {
            outOfRange = true;  // keep scanning: a later bad character is a format error
        } else {
            magnitude = static_cast<Unsigned>(magnitude * 10u + digit);
        }
    }
    if (outOfRange) ThrowOutOfRange(original, what);
    if (!negative) return static_cast<T>(magnitude);
    // -magnitude in the unsigned type, then back: exact for the whole range.
    return static_cast<T>(static_cast<Unsigned>(Unsigned(0) - magnitude));
}

template <typename T>
std::u16string FormatSigned(T value) {
    using Unsigned = std::make_unsigned_t<T>;
    const bool negative = value < 0;
    Unsigned magnitude = negative
                             ? static_cast<Unsigned>(Unsigned(0) - static_cast<Unsigned>(value))
                             : static_cast<Unsigned>(value);
    char16_t digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    std::u16string out;
    out.reserve(count + 1);
    if (negative) out.push_back(u'-');
    while (count > 0) out.push_back(digits[--count]);
    return out;
}

}  // namespace

std::int32_t ParseInt32(std::u16string_view text) {
    return ParseSigned<std::int32_t>(text, "32-bit integer");
}

std::u16string FormatInt32(std::int32_t value) {
    return FormatSigned(value);
}

std::intptr_t ParseAddress(std::u16string_view text) {
    return ParseSigned<std::intptr_t>(text, "address");
}

std::u16string FormatAddress(std::intptr_t value) {
    return FormatSigned(value);
}

}  // namespace FilterSpace
