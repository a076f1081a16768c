#pragma once
// What the TIFF reader and writer share: the open file's owner, and the
// errors. libtiff reports through one process-wide handler. thin keeps the
// last error and the first warning per thread, since batch mode reads and
// writes several files at once; a TIFF is read or written on one thread at a
// time.

#include <tiffio.h>

#include <memory>
#include <string>
#include <string_view>

namespace thin {

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Installs the handlers once.
void InstallTiffHandlers();
// Forgets this thread's error and warning.
void ClearTiffError();
// True when libtiff reported an error on this thread since ClearTiffError().
bool TiffFailed();
// The last error text of this thread, or `fallback` when there is none.
std::string TiffError(const char* fallback);
// The first warning since ClearTiffError(), or "" when there was none.
std::string TiffWarning();
// The first warning since ClearTiffError() that holds `text`, or "".
std::string TiffWarningAbout(std::string_view text);

}  // namespace thin
