#pragma once
// One image in memory through the plug-in, for thin and the Python module
// alike: settings creation on the calling thread (where the settings dialog
// may open), then the run on a worker thread while the calling thread looks
// at it every tick (progress, Ctrl-C) through an observer.
//
// The run is one ExecuteFilter call. The plug-in counts the passes it has
// made into the host's pass counter ("Processing_Passes"), which gives the
// exact pass numbers for a progress line and --stats; the caller's stop
// flag ("nCore!KillSignal") ends the run within the current pass.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bit_image.h"
#include "host_tree.h"
#include "plugin.h"
#include "run_stop.h"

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
};

// Where a run is, from the plug-in's counters.
struct RunProgress {
    std::int32_t pass = 1;   // the pass running now, from 1 (at most the limit)
    std::int32_t limit = 0;  // the most passes; 0 = until a pass removes nothing
    int percent = 0;         // of the current pass
    double seconds = 0;      // since the run started
};

// The calling thread's part while a run goes on. Look is called on the
// thread that started the run: about every Tick() while the run goes on on
// its worker thread, and once before a run too small to be worth a worker
// (it runs on the calling thread, over before a first look would come).
// Look may throw: the run is then stopped, waited for, and the exception
// passed on.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    virtual std::chrono::milliseconds Tick() const { return std::chrono::milliseconds(50); }
    virtual void Look(const RunProgress& progress) = 0;
};

// What the plug-in made of an image: its output buffer, in the input's
// layout (width, height, stride).
struct PluginOutput {
    Plugin::OwnedBlock pixels;
    std::int32_t passes = 0;  // passes made, the last one included
    double seconds = 0;       // wall time of the passes
    bool stopped = false;     // the stop flag was raised; `pixels` are what was done so far
    // With watch_threads: as RunResult::threads_seen.
    std::optional<std::int32_t> threads_seen;
};

struct RunResult {
    BitImage skeleton;
    std::int32_t passes = 0;  // passes made, the last one included
    std::int64_t objects_before = 0;
    std::int64_t objects_after = 0;
    double seconds = 0;        // wall time of the passes
    bool interrupted = false;  // the stop flag was raised; `skeleton` is what was done so far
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

// Runs `work` on a thread of its own while the calling thread calls `look`,
// soon after the start and then every `tick`, renewing a raised `stop` on
// each look. A look that throws raises `stop`, waits for `work` to end and
// passes the exception on; so does `work`'s own exception once it ended.
// The one loop that watches a run and, in Python, the analysis too.
void RunWatched(const std::function<void()>& work, RunStop& stop, std::chrono::milliseconds tick,
                const std::function<void()>& look);

// `input` through the plug-in, leaving it as it is. `observer` may be null.
// Throws RunError or SettingsCancelled, or what the observer throws.
PluginOutput RunPlugin(const Plugin& plugin, const BitImage& input, const RunOptions& options,
                       RunStop& stop, RunObserver* observer = nullptr);

// RunPlugin with the skeleton as an image of its own and the object pixels
// counted before and after.
RunResult ThinImage(const Plugin& plugin, const BitImage& input, const RunOptions& options,
                    RunStop& stop, RunObserver* observer = nullptr);

}  // namespace thin
