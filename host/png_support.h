#pragma once
// What the PNG reader and writer share: libpng's error plumbing and an owning
// FILE handle for its stdio-based I/O.

#include <png.h>

#include <cstdio>
#include <memory>

namespace thin {

// libpng reports errors by longjmp. Every function that calls into libpng
// after a setjmp keeps only trivially destructible locals, and the error
// text lands in this plain structure.
struct PngErrorText {
    char text[256] = "";
    char warning[256] = "";  // the first warning, which often says why an error followed
};

[[noreturn]] inline void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message);
    png_longjmp(png, 1);
}

inline void OnPngWarning(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    if (error->warning[0] == '\0')
        std::snprintf(error->warning, sizeof error->warning, "%s", message);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace thin
