#pragma once
// What the tests that run the exported plug-in share (tests/plugin/run, the
// band run's and the Leptonica tests): the plug-in loaded as a host loads it,
// a host's run set up as a host sets it up, images with several passes of work, and
// the reference run to compare with.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "plugin/run_driver.h"
#include "settings/filtersettings.h"
#include "support/host_tree.h"
#include "support/reference_pass.h"

namespace run_test {

// The exported entry points, found by name in the built plug-in.
struct Plugin {
    using ExecuteFilterFn = bool (*)(const std::uint8_t*);
    using LastErrorFn = const char* (*)();
    ExecuteFilterFn execute_filter = nullptr;
    LastErrorFn last_error = nullptr;

    static const Plugin& Get() {
        static const Plugin plugin = Load();
        return plugin;
    }

  private:
    static Plugin Load() {
        Plugin p;
        void* handle =
            ::dlopen(THINNING_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);  // kept for the process
        if (handle == nullptr) {
            ADD_FAILURE() << "cannot load " << THINNING_PLUGIN_PATH << ": " << ::dlerror();
            return p;
        }
        p.execute_filter =
            reinterpret_cast<ExecuteFilterFn>(::dlsym(handle, "ImageFilter_ExecuteFilter"));
        p.last_error = reinterpret_cast<LastErrorFn>(::dlsym(handle, "ImageFilter_LastError"));
        EXPECT_NE(p.execute_filter, nullptr);
        EXPECT_NE(p.last_error, nullptr);
        return p;
    }
};

inline bool ExecuteThroughExport(const host_tree::HostTree& tree) {
    const Plugin& plugin = Plugin::Get();
    if (plugin.execute_filter == nullptr) return false;
    const auto block = tree.Marshal();
    return plugin.execute_filter(block.get());
}

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (previous_) {
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A host's run: its input and output images, its three hook integers and the
// tree that describes them, built once the images are in place.
struct HostRun {
    host_tree::HostImage input;
    host_tree::HostImage output;
    host_tree::Hooks hooks;
    host_tree::HostTree tree;

    HostRun(host_tree::HostImage in, std::int32_t limit, std::int32_t ncore_enabled)
        : input(std::move(in)), output(input.width, input.height, input.stride) {
        // The output starts as something the run must overwrite.
        std::fill(output.bytes.begin(), output.bytes.end(), std::uint8_t{0x5A});
        tree.AddPin(u"InputImage0", input.Pin());
        tree.AddPin(u"OutputImage0", output.Pin());
        tree.SetHooks(hooks, ncore_enabled);
        tree.SetInt(u"FilteringIterationsLimit", limit);
    }
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;
};

// Filled disks of random centre and radius on a background, random bytes in
// the row padding: work for many passes.
inline host_tree::HostImage Disks(std::int32_t width, std::int32_t height, std::int32_t padding,
                                  std::uint32_t seed, int max_radius = 20) {
    host_tree::HostImage image(width, height, (width + 7) / 8 + padding);
    host_tree::FillRandom(image, seed ^ 0x5bd1e995U, 0.5);
    std::mt19937 rng(seed);
    reference::BitImage view(width, height, image.stride);
    view.bytes = image.bytes;
    // Background everywhere inside the width, then the disks.
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) view.SetObject(x, y, false);
    std::uniform_int_distribution<int> cx(0, std::max(0, width - 1)),
        cy(0, std::max(0, height - 1));
    std::uniform_int_distribution<int> radius(2, max_radius);
    const std::int64_t disks =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(width) * height / 1500);
    for (std::int64_t d = 0; d < disks; ++d) {
        const int x0 = cx(rng), y0 = cy(rng), r = radius(rng);
        for (int y = std::max(0, y0 - r); y <= std::min(height - 1, y0 + r); ++y)
            for (int x = std::max(0, x0 - r); x <= std::min(width - 1, x0 + r); ++x)
                if ((x - x0) * (x - x0) + (y - y0) * (y - y0) <= r * r) view.SetObject(x, y, true);
    }
    image.bytes = view.bytes;
    return image;
}

// Disks on the right, and on the left half the same with a sprinkle of
// flipped pixels: small details that settle within a pass or two beside
// areas that need many more.
inline host_tree::HostImage DisksAndNoise(std::int32_t width, std::int32_t height,
                                          std::int32_t padding, std::uint32_t seed,
                                          int max_radius = 20, double noise_share = 0.05) {
    host_tree::HostImage image = Disks(width, height, padding, seed, max_radius);
    std::mt19937 rng(seed * 2654435761U);
    std::bernoulli_distribution flip(noise_share);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width / 2; ++x) {
            if (!flip(rng)) continue;
            image.bytes[static_cast<std::size_t>(y) * image.stride + x / 8] ^=
                static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return image;
}

// A thread for every row, whatever the image's size: small images show
// what the band layout does with many threads.
inline constexpr FilterSpace::RunTuning kThreadForAnyImage{1};

// A run's record on the host's images, as ExecuteFilter builds it.
inline FilterSpace::filtersettings RecordFor(host_tree::HostImage& input,
                                             host_tree::HostImage& output, host_tree::Hooks& hooks,
                                             std::int32_t ncore) {
    FilterSpace::filtersettings f{};
    f.Width = input.width;
    f.Height = input.height;
    f.StrideIn = input.stride;
    f.StrideOut = output.stride;
    f.PixelSizeIn = f.PixelSizeOut = 1;
    f.ChannelCountIn = f.ChannelCountOut = 1;
    f.DataIn = input.data();
    f.DataOut = output.data();
    f.Processing_Size = &hooks.total;
    f.Processing_Ptr = &hooks.processed;
    f.nCoreKillSignal = &hooks.stop;
    f.nCoreEnabled = ncore;
    f.nCoreExecutionSize = 1;
    return f;
}

inline reference::BitImage AsReference(const host_tree::HostImage& image) {
    reference::BitImage view(image.width, image.height, image.stride);
    view.bytes = image.bytes;
    return view;
}

// Every object pixel of `after` was an object pixel of `before`.
inline bool OnlyRemoved(const host_tree::HostImage& before, const host_tree::HostImage& after) {
    const reference::BitImage a = AsReference(before), b = AsReference(after);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (b.IsObject(x, y) && !a.IsObject(x, y)) return false;
    return true;
}

}  // namespace run_test
