// A host's whole road through the loaded plug-in: settings creation (silent,
// or with the user choosing in the dialog), then a run on the tree it
// returned, into the output buffer the plug-in made.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "plugin/create_settings_fixture.h"
#include "plugin/plugin_library.h"
#include "settings/number_text.h"
#include "settings/xml_node.h"
#include "support/host_tree.h"

#ifdef THINNING_HAVE_QT
#include "support/settings_dialog_driver.h"
#endif

namespace FilterSpace::plugin_test {
namespace {

constexpr std::int32_t kWidth = 45;
constexpr std::int32_t kHeight = 30;
constexpr std::int32_t kStride = 8;

// Thick strokes that need many passes: a filled block, a bar and a ring.
host_tree::HostImage ThickShapes() {
    host_tree::HostImage image(kWidth, kHeight, kStride);
    const auto object = [&](int x, int y) {
        image.bytes[static_cast<std::size_t>(y * kStride + x / 8)] &=
            static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
    };
    for (int y = 3; y < 27; ++y) {
        for (int x = 2; x < 20; ++x) object(x, y);
    }
    for (int y = 5; y < 12; ++y) {
        for (int x = 22; x < 43; ++x) object(x, y);
    }
    for (int y = 15; y < 28; ++y) {
        for (int x = 24; x < 42; ++x) {
            const bool hole = y > 18 && y < 24 && x > 28 && x < 37;
            if (!hole) object(x, y);
        }
    }
    return image;
}

// The pixel bits of each row; what lies in the padding is no result.
std::vector<std::vector<bool>> Pixels(const std::uint8_t* data) {
    std::vector<std::vector<bool>> rows(kHeight, std::vector<bool>(kWidth));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            rows[y][x] = (data[y * kStride + x / 8] >> (7 - x % 8)) & 1;
        }
    }
    return rows;
}

// The same run as a host does it with an output buffer of its own.
std::vector<std::vector<bool>> RunWithOwnOutput(const host_tree::HostImage& input,
                                                std::int32_t limit) {
    host_tree::HostImage output(kWidth, kHeight, kStride);
    host_tree::Hooks hooks;
    host_tree::HostTree tree;
    tree.AddPin(u"InputImage0", input.Pin());
    tree.AddPin(u"OutputImage0", output.Pin());
    tree.SetHooks(hooks, 0);
    tree.SetInt(u"FilteringIterationsLimit", limit);
    const MarshalledBlock block = tree.Marshal();
    EXPECT_TRUE(Plugin().ExecuteFilter(block.get())) << Plugin().LastError();
    return Pixels(output.bytes.data());
}

struct RunResult {
    std::vector<std::vector<bool>> pixels;
    std::int32_t limit = -1;
    host_tree::Hooks hooks;
};

// Creates the settings for a tree without an output pin (`create` makes the
// call), runs the filter on the returned tree and gives back what the output
// buffer then holds.
RunResult CreateSettingsThenRun(const host_tree::HostImage& input, std::int32_t limit,
                                const std::function<std::uint8_t*(const std::uint8_t*)>& create) {
    RunResult run;
    host_tree::HostTree tree;
    tree.AddPin(u"InputImage0", input.Pin());
    tree.SetHooks(run.hooks, 1);
    tree.SetInt(u"FilteringIterationsLimit", limit);
    const MarshalledBlock block = tree.Marshal();

    const PluginLibrary::Owned settings = Plugin().Own(create(block.get()));
    if (settings == nullptr) {
        ADD_FAILURE() << "no settings: " << Plugin().LastError();
        return run;
    }
    const xml_node returned(settings.get());
    returned.XmlGetChildValueByName(u"FilteringIterationsLimit", run.limit);
    const PluginLibrary::Owned output =
        Plugin().Own(PointerFrom<std::uint8_t>(PinData(returned, u"OutputImage0")));
    EXPECT_NE(output, nullptr);
    EXPECT_TRUE(Plugin().ExecuteFilter(settings.get())) << Plugin().LastError();
    if (output != nullptr) run.pixels = Pixels(output.get());
    return run;
}

class CreateThenExecute : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Plugin().loaded()) << PluginLibrary::LoadError(); }
};

TEST_F(CreateThenExecute, SilentSettingsRunIntoThePluginsOutputBuffer) {
    const host_tree::HostImage input = ThickShapes();
    const std::vector<std::uint8_t> input_before = input.bytes;
    for (const std::int32_t limit : {0, 1, 3}) {
        SCOPED_TRACE(limit);
        const RunResult run = CreateSettingsThenRun(input, limit, [](const std::uint8_t* fs) {
            return Plugin().CreateFilterSettings(fs, true);
        });
        EXPECT_EQ(run.limit, limit);
        EXPECT_EQ(run.pixels, RunWithOwnOutput(input, limit));
        EXPECT_NE(run.pixels, Pixels(input.bytes.data())) << "the run thinned nothing";
        EXPECT_EQ(run.hooks.total, kWidth * kHeight);
        EXPECT_EQ(run.hooks.processed, kWidth * kHeight);
        EXPECT_EQ(run.hooks.stop, 0);
    }
    EXPECT_EQ(input.bytes, input_before);  // the host's input stays as it was
    // One pass and a skeleton are different results, so the limit reached the run.
    EXPECT_NE(RunWithOwnOutput(input, 1), RunWithOwnOutput(input, 0));
}

#ifdef THINNING_HAVE_QT

TEST_F(CreateThenExecute, LimitChosenInTheDialogIsTheOneTheRunUses) {
    uitest::TestApplication();
    const host_tree::HostImage input = ThickShapes();
    for (const std::int32_t chosen : {1, 2, 0}) {
        SCOPED_TRACE(chosen);
        uitest::DialogDriver driver([chosen](QWidget& d) {
            uitest::MoveSliderWithKeys(d, chosen);
            uitest::ClickButton(d, "ButtonApply");
        });
        const RunResult run = CreateSettingsThenRun(input, 9, [](const std::uint8_t* fs) {
            return Plugin().CreateFilterSettings(fs, false);
        });
        EXPECT_TRUE(driver.ran());
        EXPECT_FALSE(driver.timed_out());
        EXPECT_EQ(run.limit, chosen);
        EXPECT_EQ(run.pixels, RunWithOwnOutput(input, chosen));
    }
}

#endif  // THINNING_HAVE_QT

}  // namespace
}  // namespace FilterSpace::plugin_test
