#pragma once
// Text and Base64 helpers: moving text between the UTF-16 strings of the
// settings tree and 8-bit strings, and raw bytes to and from Base64 text.

#include <cstdint>
#include <string>

namespace FilterSpace {

// Each code unit becomes its low 8 bits.
std::string StringTostring(const std::u16string& s);
// Each byte becomes one code unit of the same value (Latin-1).
std::u16string stringToString(std::string s);
// A new zero-terminated array (new char[]); the caller releases it with delete[].
char* StringToCharstring(const std::u16string& s);

// Standard Base64 (RFC 4648) of `length` bytes at `in`, with padding.
std::string base64(const std::uint8_t* in, std::int32_t length);
// Decodes whole groups of four characters without validation: characters
// outside the alphabet (padding included) count as 0. When the text holds at
// least two characters, `data` receives a new array (new std::uint8_t[]).
void base64(std::string strdata, std::uint8_t*& data, std::int32_t& length);

}  // namespace FilterSpace
