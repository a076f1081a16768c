#pragma once
// libtiff reports through one process-wide handler. thin keeps the last text
// per thread, since batch mode reads and writes several files at once.

#include <string>

namespace FilterSpace::Host {

// Installs the handlers once; warnings are dropped.
void InstallTiffHandlers();
void ClearTiffError();
// The last error text of this thread, or `fallback` when there is none.
std::string TiffError(const char* fallback);

}  // namespace FilterSpace::Host
