// thin's commands run in process: a batch thins each file as a single run
// thins it, and one unreadable input neither stops the others nor passes
// for success.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "commands.h"
#include "host_support.h"
#include "image_io.h"
#include "plugin.h"

namespace {

using namespace host_test;

TEST(Commands, VersionNumbersReadAsMajorMinorPatch) {
    struct Case {
        std::int32_t encoded;
        bool with_patch;
        const char* text;
    };
    for (const Case& c :
         {Case{1000000, true, "1.0.0"}, Case{1020000, false, "1.2"}, Case{1020003, false, "1.2.3"},
          Case{2150007, true, "2.15.7"}, Case{990000, true, "0.99.0"}})
        EXPECT_EQ(thin::VersionText(c.encoded, c.with_patch), c.text) << c.encoded;
}

TEST(Commands, ABatchThinsEachFileAsASingleRunAndReportsTheUnreadableOne) {
    ScratchDir dir;
    WriteFile(dir / "bar.pbm", PbmBytes(Rectangle(9, 7, 2)));
    WriteFile(dir / "broken.pbm", "P4\n8 8\n");  // the header promises pixels the file lacks
    const std::unique_ptr<thin::Plugin> plugin = thin::Plugin::Load(fs::path(THINNING_PLUGIN_PATH));

    thin::Options single;
    single.quiet = true;
    single.inputs = {dir / "bar.pbm"};
    single.output = dir / "single.pbm";
    ASSERT_EQ(thin::RunSingle(*plugin, single, 2), 0);

    thin::Options batch;
    batch.quiet = true;
    batch.jobs = 2;
    batch.output_dir = dir / "out";
    batch.inputs = {dir / "bar.pbm", dir / "broken.pbm"};
    EXPECT_EQ(thin::RunBatch(*plugin, batch, 2), 2);  // an input could not be read

    ASSERT_TRUE(fs::exists(dir / "out" / "bar-skeleton.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "broken-skeleton.png"));
    const thin::Binarization how{};
    EXPECT_EQ(ToText(thin::ReadImage(dir / "out" / "bar-skeleton.png", how)),
              ToText(thin::ReadImage(dir / "single.pbm", how)));
}

}  // namespace
