#include "tiff_errors.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

namespace FilterSpace::Host {
namespace {

thread_local std::string last_error;

void OnTiffError(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    last_error = (module != nullptr && *module) ? std::string(module) + ": " + text : std::string(text);
}

}  // namespace

void InstallTiffHandlers() {
    static const bool installed = [] {
        TIFFSetErrorHandler(OnTiffError);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)installed;
}

void ClearTiffError() { last_error.clear(); }

std::string TiffError(const char* fallback) { return last_error.empty() ? std::string(fallback) : last_error; }

}  // namespace FilterSpace::Host
