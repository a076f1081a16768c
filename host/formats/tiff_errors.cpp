/*
 * Keeps libtiff's messages in thread-local strings, to be looked up after a call. The handlers go
 * in once per process; ClearTiffError() must come before the work whose messages matter, or older
 * ones would count against it.
 */
#include "tiff_errors.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

namespace thin {
namespace {

thread_local std::string last_error;
thread_local std::string first_warning;
// Every warning since ClearTiffError(), one a line, as far as fits.
thread_local std::string all_warnings;
constexpr std::size_t kMaxWarningText = 16384;

std::string Format(const char* module, const char* format, va_list args) {
    // Longer messages are cut to 511 characters; the module prefix is added afterwards, uncut.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return (module != nullptr && *module) ? std::string(module) + ": " + text : std::string(text);
}

void OnTiffError(const char* module, const char* format, va_list args) {
    last_error = Format(module, format, args);
}

void OnTiffWarning(const char* module, const char* format, va_list args) {
    const std::string text = Format(module, format, args);
    if (first_warning.empty()) first_warning = text;
    // A warning that doesn't fit is dropped whole, and TiffWarningAbout() can't find it; a shorter
    // one may still fit later.
    if (all_warnings.size() + text.size() < kMaxWarningText) all_warnings += text + '\n';
}

}  // namespace

void InstallTiffHandlers() {
    static const bool installed = [] {
        TIFFSetErrorHandler(OnTiffError);
        TIFFSetWarningHandler(OnTiffWarning);
        return true;
    }();
    (void)installed;
}

void ClearTiffError() {
    last_error.clear();
    first_warning.clear();
    all_warnings.clear();
}

bool TiffFailed() {
    return !last_error.empty();
}

std::string TiffError(const char* fallback) {
    return last_error.empty() ? std::string(fallback) : last_error;
}

std::string TiffWarning() {
    return first_warning;
}

std::string TiffWarningAbout(std::string_view text) {
    std::size_t at = all_warnings.find(text);
    if (at == std::string::npos) return {};
    // Widens the match to its whole line. In "a: x\nb: y\n", "y" is found at 8 and the newline
    // before it at 4, so 4 characters from 5 give "b: y".
    const std::size_t start = all_warnings.rfind('\n', at);
    const std::size_t begin = start == std::string::npos ? 0 : start + 1;
    return all_warnings.substr(begin, all_warnings.find('\n', at) - begin);
}

}  // namespace thin
