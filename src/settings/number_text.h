#pragma once
// Numbers stored as text in the settings tree. Every caller that reads or
// writes an integer or an address in a node value goes through these four
// functions, so there is exactly one rule for what a valid number is.
//
// Integers: optional white space, an optional sign, one or more digits 0-9,
// optional white space; the value must fit a signed 32-bit integer.
// Addresses: the signed decimal form of the pointer-width bit pattern
// (std::intptr_t), so an address at or above half the address space reads
// back as a negative number with the same bits. On a 32-bit build this is
// exactly the 32-bit form.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace FilterSpace {

// The one error type for text that is not a valid number. The message names
// the offending text.
class ParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws ParseError (invalid format or out of range).
std::int32_t ParseInt32(std::u16string_view text);
std::u16string FormatInt32(std::int32_t value);

// Throws ParseError (invalid format or out of the std::intptr_t range).
std::intptr_t ParseAddress(std::u16string_view text);
std::u16string FormatAddress(std::intptr_t value);

inline std::intptr_t AddressOf(const void* p) {
    return reinterpret_cast<std::intptr_t>(p);
}
template <typename T>
inline T* PointerFrom(std::intptr_t address) {
    return reinterpret_cast<T*>(address);
}

}  // namespace FilterSpace
