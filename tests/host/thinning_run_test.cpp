// The host library's run, as thin and the Python module call it: the
// caller's stop flag reaches the plug-in, and the observer that watches the
// run sees where it is and can end it by throwing.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host_support.h"
#include "plugin.h"
#include "thinning_run.h"

namespace {

using namespace host_test;

std::unique_ptr<thin::Plugin> LoadPlugin() {
    return thin::Plugin::Load(fs::path(THINNING_PLUGIN_PATH));
}

// Keeps what each look saw; throws at the first look when asked to.
class Recorder : public thin::RunObserver {
  public:
    explicit Recorder(bool throw_at_first_look = false) : throws_(throw_at_first_look) {}
    void Look(const thin::RunProgress& progress) override {
        seen.push_back(progress);
        if (throws_) throw std::logic_error("the observer ends the run");
    }
    std::vector<thin::RunProgress> seen;

  private:
    bool throws_;
};

bool SamePixels(const thin::PluginOutput& output, const BitImage& image) {
    return std::memcmp(output.pixels.get(), image.bits.data(), image.bits.size()) == 0;
}

// Both ways a run goes: on the calling thread (too small to watch) and on a
// worker thread watched by the calling thread.
TEST(ThinningRun, AStopRaisedBeforeTheRunEndsItBeforeTheSkeleton) {
    const auto plugin = LoadPlugin();
    struct Case {
        const char* what;
        int side;
        bool on_calling_thread;  // looked at once, before the run
    };
    for (const Case& c :
         {Case{"on the calling thread", 60, true}, Case{"on a worker thread", 400, false}}) {
        const BitImage image = Rectangle(c.side, c.side, 2);
        thin::RunOptions options;
        options.threads = 1;
        options.multi_core = false;

        thin::RunStop unraised;
        const thin::PluginOutput full = thin::RunPlugin(*plugin, image, options, unraised);
        EXPECT_FALSE(full.stopped) << c.what;
        ASSERT_GT(full.passes, 2) << c.what;

        thin::RunStop stop;
        stop.Raise();
        Recorder recorder;
        const thin::PluginOutput stopped =
            thin::RunPlugin(*plugin, image, options, stop, &recorder);
        EXPECT_TRUE(stopped.stopped) << c.what;
        EXPECT_LT(stopped.passes, full.passes) << c.what;
        EXPECT_FALSE(std::memcmp(stopped.pixels.get(), full.pixels.get(), image.bits.size()) == 0)
            << c.what;
        EXPECT_FALSE(SamePixels(full, image)) << c.what;
        if (c.on_calling_thread) {
            EXPECT_EQ(recorder.seen.size(), 1u) << c.what;
        }
    }
}

// A large square takes about a thousand passes, so the run is still going
// at the first look; the throw stops it, and the library waits for the
// plug-in before it passes the exception on.
TEST(ThinningRun, ALookThatThrowsStopsTheRunAndPassesTheExceptionOn) {
    const auto plugin = LoadPlugin();
    const BitImage image = Rectangle(2040, 2040, 4);
    thin::RunOptions options;
    options.threads = 1;
    options.multi_core = false;
    options.iterations = 5000;
    thin::RunStop stop;
    Recorder recorder(true);
    EXPECT_THROW(thin::RunPlugin(*plugin, image, options, stop, &recorder), std::logic_error);
    EXPECT_TRUE(stop.Raised());
    ASSERT_EQ(recorder.seen.size(), 1u);
    const thin::RunProgress& p = recorder.seen.front();
    EXPECT_EQ(p.limit, 5000);
    EXPECT_GE(p.pass, 1);
    EXPECT_LT(p.pass, 1020);
    EXPECT_GE(p.percent, 0);
    EXPECT_LE(p.percent, 100);
    EXPECT_GE(p.seconds, 0.0);
}

}  // namespace
