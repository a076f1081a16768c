#include "thinning_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include "host_tree.h"
#include "thinning_filter.h"

namespace thin {
namespace {

using Clock = std::chrono::steady_clock;
// The first look at a run comes early, so that short runs are counted too.
constexpr auto kFirstLook = std::chrono::milliseconds(5);

// Images of at most this many pixels are thinned on the calling thread: the
// run is over long before a first look at its progress, and a page of a long
// multi-page file would otherwise pay a thread's start and end for it.
constexpr std::int64_t kPixelsWorthAWatcher = std::int64_t{1} << 16;

// The counters the plug-in keeps up to date while it runs: the pixels of a
// pass and of the current pass done so far, and the passes made.
struct ProgressHooks {
    alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t total = 0;
    alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t processed = 0;
    alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t passes = 0;

    static std::int32_t Load(std::int32_t& hook) {
        return std::atomic_ref<std::int32_t>(hook).load(std::memory_order_relaxed);
    }
    int Percent() {
        const std::int64_t size = Load(total);
        const std::int64_t done = Load(processed);
        if (size <= 0) return 0;
        return static_cast<int>(std::clamp<std::int64_t>(done * 100 / size, 0, 100));
    }
    // The pass that runs now: the one after those made.
    int CurrentPass(std::int32_t limit) {
        const int next = Load(passes) + 1;
        return limit > 0 ? std::min(next, static_cast<int>(limit)) : next;
    }
};

// What settings creation handed back: the completed tree and the output
// buffer the plug-in allocated for it.
struct Settings {
    TreeNode tree;
    Plugin::OwnedBlock output;
    std::int32_t limit = 0;
};

TreeNode& RequirePin(TreeNode& tree, std::u16string_view name) {
    TreeNode* pin = tree.Find(name);
    if (pin == nullptr) throw RunError("the plug-in's settings have no \"" + ToUtf8(name) + "\"");
    return *pin;
}

// The tree a host sends before a run: the input image and the limit. The
// plug-in adds the output image and its buffer.
TreeNode InitialTree(const BitImage& input, const std::uint8_t* pixels, std::int32_t limit,
                     std::string_view rule) {
    TreeNode root;
    TreeNode pin = MakeBitImagePin(u"Input", {input.width, input.height, input.stride, pixels});
    pin.name = u"" THINNING_KEY_INPUT_IMAGE;
    root.children.push_back(std::move(pin));
    root.SetInt(u"" THINNING_KEY_ITERATIONS_LIMIT, limit);
    SetRuleKeys(root, rule);
    return root;
}

Settings CreateSettings(const Plugin& plugin, const BitImage& input, const std::uint8_t* pixels,
                        const RunOptions& options) {
    const std::vector<std::uint8_t> request =
        Marshal(InitialTree(input, pixels, options.iterations, options.rule));
    const Plugin::OwnedBlock block = plugin.CreateFilterSettings(request, !options.dialog);
    if (!block) {
        const std::string why = plugin.LastError();
        if (options.dialog)
            throw SettingsCancelled(why.empty() ? "the settings dialog was cancelled" : why);
        throw RunError("the plug-in made no settings" + (why.empty() ? std::string() : ": " + why));
    }
    Settings settings;
    try {
        settings.tree = DemarshalOwnedBlock(block.get());
        const PinGeometry out = ReadPin(RequirePin(settings.tree, u"" THINNING_KEY_OUTPUT_IMAGE));
        if (out.data == nullptr || out.data == pixels)
            throw RunError("the plug-in's settings name no output buffer of their own");
        // From here the buffer is ours to give back, whatever else goes wrong.
        settings.output = plugin.Adopt(static_cast<std::uint8_t*>(const_cast<void*>(out.data)));
        if (out.width != input.width || out.height != input.height || out.stride != input.stride)
            throw RunError("the plug-in's output image is " + std::to_string(out.width) + " x " +
                           std::to_string(out.height) + " with " + std::to_string(out.stride) +
                           " bytes a row, not the input's layout");
        settings.limit = settings.tree.Find(u"" THINNING_KEY_ITERATIONS_LIMIT) != nullptr
                             ? RequireInt(settings.tree, u"" THINNING_KEY_ITERATIONS_LIMIT)
                             : options.iterations;
    } catch (const TreeError& e) {
        throw RunError(std::string("the plug-in's settings cannot be read: ") + e.what());
    }
    return settings;
}

// The whole run, one ExecuteFilter call: the plug-in makes the passes and
// counts them into the hook. Runs on the worker thread.
void RunPasses(const Plugin& plugin, Settings& settings, const std::uint8_t* input,
               const RunOptions& options, ProgressHooks& hooks, RunStop& stop) {
    TreeNode& tree = settings.tree;
    RequirePin(tree, u"" THINNING_KEY_INPUT_IMAGE).SetAddress(u"" THINNING_KEY_DATA, input);
    RequirePin(tree, u"" THINNING_KEY_OUTPUT_IMAGE)
        .SetAddress(u"" THINNING_KEY_DATA, settings.output.get());
    tree.SetInt(u"" THINNING_KEY_ITERATIONS_LIMIT, settings.limit);
    tree.SetAddress(u"" THINNING_KEY_PROCESSING_SIZE, &hooks.total);
    tree.SetAddress(u"" THINNING_KEY_PROCESSING_PTR, &hooks.processed);
    tree.SetAddress(u"" THINNING_KEY_PROCESSING_PASSES, &hooks.passes);
    tree.SetAddress(u"" THINNING_KEY_KILL_SIGNAL, stop.Hook());
    tree.SetInt(u"" THINNING_KEY_NCORE_ENABLED, options.multi_core ? 1 : 0);
    if (options.threads > 0) tree.SetInt(u"" THINNING_KEY_NCORE_THREADS, options.threads);
    SetRuleKeys(tree, options.rule);
    const std::vector<std::uint8_t> block = Marshal(tree);
    if (!plugin.ExecuteFilter(block)) {
        // A run that makes no pass (a negative limit) answers false too.
        if (settings.limit < 0) return;
        const std::string why = plugin.LastError();
        throw RunError("the plug-in's run failed" + (why.empty() ? std::string() : ": " + why));
    }
}

// The threads of this process now, from /proc (0 where it cannot be read).
std::int32_t ProcessThreads() {
    std::error_code ec;
    std::int32_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++count;
    return ec ? 0 : count;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

void SetRuleKeys(TreeNode& tree, std::string_view rule) {
    if (rule.empty() || rule == kDefaultRule) return;
    if (rule == "topology") {
        tree.SetInt(u"" THINNING_KEY_PRESERVE_TOPOLOGY, 1);
        return;
    }
    // Rule names are ASCII.
    tree.Set(u"" THINNING_KEY_RULE, std::u16string(rule.begin(), rule.end()));
}

void RunWatched(const std::function<void()>& work, RunStop& stop, std::chrono::milliseconds tick,
                const std::function<void()>& look) {
    auto worker = std::async(std::launch::async, work);
    try {
        for (auto wait = std::min<std::chrono::milliseconds>(kFirstLook, tick);
             worker.wait_for(wait) != std::future_status::ready; wait = tick) {
            // A stop raised before the run set its flag is passed on.
            stop.Renew();
            look();
        }
    } catch (...) {
        stop.Raise();
        worker.wait();
        throw;
    }
    worker.get();
}

PluginOutput RunPlugin(const Plugin& plugin, const BitImage& input, const RunOptions& options,
                       RunStop& stop, RunObserver* observer) {
    // The plug-in only reads the input image: it gets the caller's own pixels.
    Settings settings = CreateSettings(plugin, input, input.bits.data(), options);

    ProgressHooks hooks;
    PluginOutput output;
    // The run's threads: the worker that calls the plug-in and those the
    // plug-in starts, which live as long as the run.
    const std::int32_t threads_before = options.watch_threads ? ProcessThreads() : 0;
    const Clock::time_point start = Clock::now();
    const auto progress = [&] {
        return RunProgress{hooks.CurrentPass(settings.limit), settings.limit, hooks.Percent(),
                           SecondsSince(start)};
    };
    const auto run = [&] { RunPasses(plugin, settings, input.bits.data(), options, hooks, stop); };
    if (static_cast<std::int64_t>(input.width) * input.height > kPixelsWorthAWatcher) {
        const auto tick = observer ? observer->Tick() : std::chrono::milliseconds(50);
        RunWatched(run, stop, tick, [&] {
            if (options.watch_threads && threads_before > 0) {
                const std::int32_t seen = ProcessThreads() - threads_before;
                if (seen > 0 && seen > output.threads_seen.value_or(0)) output.threads_seen = seen;
            }
            if (observer) observer->Look(progress());
        });
    } else {
        if (observer) observer->Look(progress());
        stop.Renew();
        run();
    }
    output.seconds = SecondsSince(start);
    output.passes = ProgressHooks::Load(hooks.passes);
    output.stopped = stop.Raised();
    output.pixels = std::move(settings.output);
    return output;
}

RunResult ThinImage(const Plugin& plugin, const BitImage& input, const RunOptions& options,
                    RunStop& stop, RunObserver* observer) {
    RunResult result;
    result.objects_before = CountObjectPixels(input);
    const PluginOutput output = RunPlugin(plugin, input, options, stop, observer);
    result.passes = output.passes;
    result.seconds = output.seconds;
    result.interrupted = output.stopped;
    result.threads_seen = output.threads_seen;
    // The output buffer has the input's layout.
    result.skeleton.width = input.width;
    result.skeleton.height = input.height;
    result.skeleton.stride = input.stride;
    result.skeleton.bits.assign(output.pixels.get(), output.pixels.get() + input.bits.size());
    result.objects_after = CountObjectPixels(result.skeleton);
    return result;
}

}  // namespace thin
