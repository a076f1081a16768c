#include "thinning_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <utility>

#include "host_tree.h"
#include "interrupt.h"

namespace FilterSpace::Host {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(50);
constexpr auto kRedraw = std::chrono::milliseconds(200);

// The two counters the plug-in keeps up to date while a pass runs.
struct ProgressHooks {
    alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t total = 0;
    alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t processed = 0;

    int Percent() {
        const std::int64_t size = std::atomic_ref<std::int32_t>(total).load(std::memory_order_relaxed);
        const std::int64_t done = std::atomic_ref<std::int32_t>(processed).load(std::memory_order_relaxed);
        if (size <= 0) return 0;
        return static_cast<int>(std::clamp<std::int64_t>(done * 100 / size, 0, 100));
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
TreeNode InitialTree(const BitImage& input, const std::uint8_t* pixels, std::int32_t limit) {
    TreeNode root;
    TreeNode pin = MakeBitImagePin(u"Input", {input.width, input.height, input.stride, pixels});
    pin.name = u"InputImage0";
    root.children.push_back(std::move(pin));
    root.SetInt(u"FilteringIterationsLimit", limit);
    return root;
}

Settings CreateSettings(const Plugin& plugin, const BitImage& input, const std::uint8_t* pixels,
                        const RunOptions& options) {
    const std::vector<std::uint8_t> request = Marshal(InitialTree(input, pixels, options.iterations));
    const Plugin::OwnedBlock block = plugin.CreateFilterSettings(request, !options.dialog);
    if (!block) {
        const std::string why = plugin.LastError();
        if (options.dialog) throw SettingsCancelled(why.empty() ? "the settings dialog was cancelled" : why);
        throw RunError("the plug-in made no settings" + (why.empty() ? std::string() : ": " + why));
    }
    Settings settings;
    try {
        settings.tree = DemarshalOwnedBlock(block.get());
        const PinGeometry out = ReadPin(RequirePin(settings.tree, u"OutputImage0"));
        if (out.data == nullptr || out.data == pixels)
            throw RunError("the plug-in's settings name no output buffer of their own");
        // From here the buffer is ours to give back, whatever else goes wrong.
        settings.output = plugin.Adopt(static_cast<std::uint8_t*>(const_cast<void*>(out.data)));
        if (out.width != input.width || out.height != input.height || out.stride != input.stride)
            throw RunError("the plug-in's output image is " + std::to_string(out.width) + " x " +
                           std::to_string(out.height) + " with " + std::to_string(out.stride) +
                           " bytes a row, not the input's layout");
        settings.limit = settings.tree.Find(u"FilteringIterationsLimit") != nullptr
                             ? RequireInt(settings.tree, u"FilteringIterationsLimit")
                             : options.iterations;
    } catch (const TreeError& e) {
        throw RunError(std::string("the plug-in's settings cannot be read: ") + e.what());
    }
    return settings;
}

// The passes, one ExecuteFilter call each, alternating between the two
// buffers. Runs on the worker thread.
class PassLoop {
public:
    PassLoop(const Plugin& plugin, Settings& settings, std::uint8_t* first, const BitImage& input,
             const RunOptions& options, ProgressHooks& hooks, StopFlag& stop)
        : plugin_(plugin), settings_(settings), input_(input), options_(options), hooks_(hooks), stop_(stop),
          source_(first), target_(settings.output.get()) {}

    std::atomic<int> current_pass{0};

    // Returns the pixels of the last pass's output.
    const std::uint8_t* Run(RunResult& result) {
        result.objects_before = CountObjectPixels(source_, input_.width, input_.height, input_.stride);
        const std::int32_t limit = settings_.limit;
        const std::size_t bytes = static_cast<std::size_t>(input_.stride) * static_cast<std::size_t>(input_.height);
        while (limit >= 0 && (limit == 0 || result.passes < limit)) {
            if (InterruptRequested()) {
                result.interrupted = true;
                break;
            }
            current_pass.store(result.passes + 1);
            RunOnePass();
            ++result.passes;
            // A pass only ever removes pixels, so an unchanged image means
            // it removed none: the skeleton is reached. Comparing is much
            // cheaper than counting.
            const bool changed = std::memcmp(source_, target_, bytes) != 0;
            std::swap(source_, target_);
            if (InterruptRequested()) result.interrupted = true;
            if (result.interrupted || !changed) break;
        }
        result.objects_after = CountObjectPixels(source_, input_.width, input_.height, input_.stride);
        return source_;
    }

private:
    void RunOnePass() {
        TreeNode& tree = settings_.tree;
        RequirePin(tree, u"InputImage0").SetAddress(u"Data", source_);
        RequirePin(tree, u"OutputImage0").SetAddress(u"Data", target_);
        tree.SetInt(u"FilteringIterationsLimit", 1);
        tree.SetAddress(u"Processing_Size", &hooks_.total);
        tree.SetAddress(u"Processing_Ptr", &hooks_.processed);
        tree.SetAddress(u"nCore!KillSignal", stop_.Hook());
        tree.SetInt(u"nCore!Enabled", options_.multi_core ? 1 : 0);
        // Only asked for by name: a tree without the key runs the filter's own rule.
        if (options_.preserve_topology) tree.SetInt(u"Thinning!PreserveTopology", 1);
        const std::vector<std::uint8_t> block = Marshal(tree);
        if (!plugin_.ExecuteFilter(block)) {
            const std::string why = plugin_.LastError();
            throw RunError("the plug-in's run failed" + (why.empty() ? std::string() : ": " + why));
        }
    }

    const Plugin& plugin_;
    Settings& settings_;
    const BitImage& input_;
    const RunOptions& options_;
    ProgressHooks& hooks_;
    StopFlag& stop_;
    std::uint8_t* source_;
    std::uint8_t* target_;
};

void DrawProgress(int pass, std::int32_t limit, int percent, double seconds) {
    char most[32] = "";
    if (limit > 0) std::snprintf(most, sizeof most, " of at most %d", limit);
    char line[128];
    const int n = std::snprintf(line, sizeof line, "\rthin: pass %d%s, %3d%% of the pass, %.1f s\x1b[K", pass, most,
                                percent, seconds);
    if (n > 0) [[maybe_unused]] auto w = ::write(STDERR_FILENO, line, static_cast<std::size_t>(n));
}

void ClearProgress() {
    static const char kClear[] = "\r\x1b[K";
    [[maybe_unused]] auto w = ::write(STDERR_FILENO, kClear, sizeof kClear - 1);
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

RunResult ThinImage(const Plugin& plugin, const BitImage& input, const RunOptions& options) {
    // The first buffer is thin's copy of the input; the host's input image
    // itself is never handed over.
    std::vector<std::uint8_t> first = input.bits;
    Settings settings = CreateSettings(plugin, input, first.data(), options);

    ProgressHooks hooks;
    StopFlag stop;
    PassLoop loop(plugin, settings, first.data(), input, options, hooks, stop);
    RunResult result;
    const Clock::time_point start = Clock::now();
    auto worker = std::async(std::launch::async, [&] { return loop.Run(result); });

    Clock::time_point drawn = start;
    bool drew = false;
    while (worker.wait_for(kTick) != std::future_status::ready) {
        // The plug-in clears the flag at the end of every call, so an
        // interrupt between two passes is raised again here.
        if (InterruptRequested()) stop.Raise();
        if (options.progress && Clock::now() - drawn >= kRedraw) {
            DrawProgress(loop.current_pass.load(), settings.limit, hooks.Percent(), SecondsSince(start));
            drawn = Clock::now();
            drew = true;
        }
    }
    if (drew) ClearProgress();
    const std::uint8_t* last = worker.get();
    result.seconds = SecondsSince(start);
    result.skeleton = input;
    std::memcpy(result.skeleton.bits.data(), last, result.skeleton.bits.size());
    return result;
}

}  // namespace FilterSpace::Host
