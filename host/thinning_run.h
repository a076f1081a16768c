#pragma once
// One image through the plug-in: settings creation on the calling thread
// (where the settings dialog may open), then the run on a worker thread
// while the calling thread shows progress and watches for Ctrl-C.
//
// The run is one ExecuteFilter call. The plug-in counts the passes it has
// made into the host's pass counter ("Processing_Passes"), which gives the
// exact pass numbers for the progress line and --stats; an interrupt raises
// the run's stop flag, and the plug-in ends the run within the current pass.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bit_image.h"
#include "host_tree.h"
#include "plugin.h"

namespace thin {

// The plug-in refused the settings or failed a run; the message says why.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The user closed the settings dialog without choosing.
class SettingsCancelled : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct RunOptions {
    std::int32_t iterations = 0;      // most passes; 0 = until a pass removes nothing
    bool multi_core = true;           // "nCore!Enabled"
    std::int32_t threads = 0;         // "nCore!Threads": most threads; 0 = the plug-in's own count
    bool watch_threads = false;       // count the run's threads (the process runs nothing else)
    std::string rule = kDefaultRule;  // a rule the plug-in lists, by its name (see SetRuleKeys)
    bool dialog = false;              // let the user choose the limit in the plug-in's dialog
    bool progress = false;            // draw the progress line on standard error
};

struct RunResult {
    BitImage skeleton;
    std::int32_t passes = 0;  // passes made, the last one included
    std::int64_t objects_before = 0;
    std::int64_t objects_after = 0;
    double seconds = 0;        // wall time of the passes
    bool interrupted = false;  // stopped by Ctrl-C; `skeleton` is what was done so far
    // With watch_threads: the most threads the run was seen to use (the
    // process's threads while it ran, beyond those before it), or none when
    // it ended before the first look.
    std::optional<std::int32_t> threads_seen;
};

// Asks for `rule` in a request tree: no key for the filter's own rule (a
// tree without rule keys runs it), "Thinning!PreserveTopology" for the
// topology rule, which every plug-in knows by that key, and "Thinning!Rule"
// for any other.
void SetRuleKeys(TreeNode& tree, std::string_view rule);

// Throws RunError or SettingsCancelled.
RunResult ThinImage(const Plugin& plugin, const BitImage& input, const RunOptions& options);

}  // namespace thin
