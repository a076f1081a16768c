#pragma once
// thin's commands, beside the pieces they are made of, so that tests run
// them in process as well as through the executable. Each prints what thin
// prints and answers thin's exit code: 0 done, 1 usage or other error, 2 an
// input could not be read, 130 interrupted.

#include <cstdint>

#include "options.h"
#include "plugin.h"

namespace thin {

// `processors` is what "every processor" means for the command: the count
// of processors it may use (FilterSpace::UsableProcessorCount), read once
// by Main.
//
// One input into one output (pages of a multi-page TIFF one after another),
// on --threads N threads or on `processors`.
int RunSingle(const Plugin& plugin, const Options& o, std::int32_t processors);
// Every input into the output folder, -j N at a time (default: `processors`
// divided by --threads); one line per file and a summary. A file that fails
// does not stop the others.
int RunBatch(const Plugin& plugin, const Options& o, std::int32_t processors);
// thin's version, then the plug-in's.
int ReportVersions(const Options& o);
// The whole command line, as main() hands it over.
int Main(int argc, char** argv);

}  // namespace thin
