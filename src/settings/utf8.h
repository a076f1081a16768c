#pragma once
// UTF-16 <-> UTF-8 conversion for the places where tree text meets 8-bit
// text that is meant to be read by people: error messages and the XML text
// form.
//
// Lone surrogates are carried through as their three-byte form (as WTF-8
// does), so every UTF-16 string survives a round trip unchanged. Decoding
// never fails: a byte that does not start a well-formed sequence becomes
// U+FFFD and decoding resumes at the next byte.

#include <string>
#include <string_view>

namespace FilterSpace {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// The text as UTF-8 for a message: control characters (U+0000-U+001F and
// U+007F) appear as \xNN, so that a zero code unit cannot cut the message
// short and a line break cannot split it.
std::string PrintableUtf8(std::u16string_view text);

}  // namespace FilterSpace
