#pragma once
// Resuming a batch by what made each output. Beside the outputs of every
// input, `thin -o DIR` (and thinning.batch, which runs the same code) keeps
// a small text record, DIR/NAME-skeleton.thin, that says what made them:
// the input (absolute path, size, modification time), every option that
// changes their bytes or which files there are, the plug-in's version, and
// each output file by inode, size and modification time. A later run into
// the same folder redoes exactly the inputs whose record differs from what
// it would write now, or whose outputs are not the files the record names.
//
// Crash safety without a database: the outputs of an input are finished
// under temporary names first, then the record naming them goes into
// place, then the outputs. A record that names files not (yet) under their
// names is no record, so at any moment each output is either absent or
// complete with a record that vouches for it. Before an input is redone its
// old outputs and record are removed. Temporary files left behind by a
// process that died (SIGKILL, a lost machine) are removed by the next run
// into the folder: each is locked while its process holds it open.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "options.h"

namespace thin {

// One line of a record: a key and its value.
using RecordField = std::pair<std::string, std::string>;

// The outputs batch mode writes for `input` with these options: the
// skeleton first, then the graph and the centrelines where asked for.
std::vector<std::filesystem::path> BatchOutputs(const Options& o,
                                                const std::filesystem::path& input);
// Where the record of `input`'s outputs is kept.
std::filesystem::path RecordPath(const std::filesystem::path& dir,
                                 const std::filesystem::path& input);

// What a record of `input` made now must say before it names the outputs:
// the input's identity, the settings and the plug-in's version (the
// filter's version as the plug-in reports it). An input that cannot be
// looked at gets no size or time, so it never matches a record.
std::vector<RecordField> RecordHead(const Options& o, const std::filesystem::path& input,
                                    const std::string& plugin_version);

// Why `input` must be thinned (again), as a short phrase: "new", "no
// record", "input changed", "plug-in version changed", "threshold
// changed" (every setting that differs, by name), "output missing or
// changed"; "" when its outputs are up to date.
std::string RedoReason(const Options& o, const std::filesystem::path& input,
                       const std::string& plugin_version);

// Removes `input`'s record, then its outputs: those the record names and
// those this run will write. Missing files are fine.
void RemoveOldOutputs(const Options& o, const std::filesystem::path& input);

// Writes the record for the outputs staged (not yet in place) in `staged`,
// then puts those in place. Throws OutputError.
class StagedOutputs;
void CommitWithRecord(const std::filesystem::path& record, const std::vector<RecordField>& head,
                      StagedOutputs& staged);

// Removes the temporary files (".NAME.partial-...") in `dir` that no
// running process holds; answers how many it removed.
int RemoveAbandonedPartials(const std::filesystem::path& dir);

}  // namespace thin
