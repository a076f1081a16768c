/*
 * Collects libtiff's printf-style messages as text, separately for each thread: the handlers write
 * it, and callers clear it before an operation and ask afterwards. A success resets nothing, so
 * without that clear an old error would still count as a failure.
 */
#include "tiff_errors.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

namespace thin {
namespace {

thread_local std::string last_error;
thread_local std::string first_warning;

std::string Format(const char* module, const char* format, va_list args) {
    // A longer message is cut to 511 characters and stays terminated.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return (module != nullptr && *module) ? std::string(module) + ": " + text : std::string(text);
}

void OnTiffError(const char* module, const char* format, va_list args) {
    last_error = Format(module, format, args);
}

void OnTiffWarning(const char* module, const char* format, va_list args) {
    // Keeps the earliest warning since the last clear, whereas a later error replaces an earlier
    // one.
    if (first_warning.empty()) first_warning = Format(module, format, args);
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

}  // namespace thin
