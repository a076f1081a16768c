#pragma once
// Appending numbers to text in their shortest exact form. Internal to the
// analysis folder.

#include <charconv>
#include <cstdint>
#include <string>

namespace FilterSpace::Analysis::Detail {

inline void AppendNumber(std::string& out, double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

inline void AppendNumber(std::string& out, std::int64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

inline void AppendNumber(std::string& out, std::int32_t value) {
    AppendNumber(out, std::int64_t{value});
}

}  // namespace FilterSpace::Analysis::Detail
