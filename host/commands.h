#pragma once
// thin's commands, beside the pieces they are made of, so that tests run
// them in process as well as through the executable. Each prints what thin
// prints and answers thin's exit code: 0 done, 1 usage or other error, 2 an
// input could not be read, 130 interrupted.

#include "options.h"
#include "plugin.h"

namespace thin {

// One input into one output (pages of a multi-page TIFF one after another).
int RunSingle(const Plugin& plugin, const Options& o);
// Every input into the output folder, several at a time; one line per file
// and a summary. A file that fails does not stop the others.
int RunBatch(const Plugin& plugin, const Options& o);
// thin's version, then the plug-in's.
int ReportVersions(const Options& o);
// The whole command line, as main() hands it over.
int Main(int argc, char** argv);

}  // namespace thin
