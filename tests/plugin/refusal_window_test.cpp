// Where a refused tree is reported. A run may be started by a batch host with
// nobody at the screen: unless the host runs a Qt application of its own, the
// message goes to stderr and ImageFilter_LastError instead of a modal box
// that nobody closes. A Qt host still gets the box, and a call that shows the
// settings dialog may show a box as well.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/create_settings_fixture.h"
#include "plugin/image_filter.h"
#include "plugin/plugin_library.h"
#include "support/gui_capture.h"
#include "support/host_tree.h"

#ifdef THINNING_HAVE_QT
#include <QCoreApplication>

#include "support/settings_dialog_driver.h"
#endif

namespace FilterSpace::plugin_test {
namespace {

// A 64-row input over a 10-row output buffer: writing the input's rows would
// run 432 bytes past the output.
struct ShortOutput {
    host_tree::HostImage input{64, 64};
    host_tree::HostImage output{64, 10};
    host_tree::Hooks hooks;
    host_tree::HostTree tree;
    ShortOutput() {
        tree.AddPin(u"InputImage0", input.Pin());
        tree.AddPin(u"OutputImage0", output.Pin());
        tree.SetHooks(hooks, 1);
    }
};

constexpr const char* kMessage = "XmlToMyStruct - 2 - False";
constexpr const char* kReason =
    "XmlToMyStruct - 2 - False: the \"OutputImage0\" pin has 10 rows, fewer than the input image "
    "(64)";

#ifdef THINNING_HAVE_QT

// The process has no QApplication, yet a display is there (the suites run on
// the offscreen platform): the plug-in could make an application for a box,
// and must not.
TEST(RefusalWindow, RunInAHostWithoutQtWritesStderrAndOpensNoWindow) {
    if (QCoreApplication::instance() != nullptr) {
        GTEST_SKIP() << "another test left an application behind";
    }
    ShortOutput host;
    const MarshalledBlock block = host.tree.Marshal();
    testing_support::ModalBoxWatcher watcher;
    testing_support::StderrCapture err;
    std::string why_not;
    EXPECT_FALSE(ImageFilter::ExecuteFilter(block.get(), 1, why_not));
    EXPECT_TRUE(watcher.Seen().empty());
    EXPECT_EQ(watcher.Others(), 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(err.Text(), std::string(kMessage) + "\n");
    EXPECT_EQ(why_not, kReason);
    EXPECT_EQ(host.hooks.total, -7) << "a refused run touches no hook";
}

// Through the loaded plug-in, on the host's own application.
TEST(RefusalWindow, RunInAQtHostShowsTheBoxAndLeavesTheReason) {
    uitest::TestApplication();
    ASSERT_TRUE(Plugin().loaded()) << PluginLibrary::LoadError();
    ShortOutput host;
    const MarshalledBlock block = host.tree.Marshal();
    bool result = true;
    const auto messages =
        testing_support::MessagesDuring([&] { result = Plugin().ExecuteFilter(block.get()); });
    EXPECT_FALSE(result);
    EXPECT_EQ(messages, std::vector<std::string>{kMessage});
    EXPECT_EQ(std::string(Plugin().LastError()),
              std::string("ImageFilter_ExecuteFilter: ") + kReason);
    EXPECT_TRUE(host.output.bytes == std::vector<std::uint8_t>(host.output.bytes.size(), 0xFF));
}

// The user asked for the dialog, so a box may open: on the host's
// application, or on one made for it.
TEST(RefusalWindow, InteractiveSettingsCreationStillShowsTheBox) {
    uitest::TestApplication();
    ASSERT_TRUE(Plugin().loaded()) << PluginLibrary::LoadError();
    HostSetup setup;
    setup.tree.root().children.front().Remove(u"Stride");  // the input pin
    const MarshalledBlock block = setup.tree.Marshal();
    std::uint8_t* result = nullptr;
    const auto messages = testing_support::MessagesDuring(
        [&] { result = Plugin().CreateFilterSettings(block.get(), false); });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(messages, std::vector<std::string>{"XmlToMyStruct - 0 - True"});
    EXPECT_EQ(std::string(Plugin().LastError()),
              "ImageFilter_CreateFilterSettings: XmlToMyStruct - 0 - True: the \"InputImage0\" pin "
              "has no \"Stride\"");
}

#endif  // THINNING_HAVE_QT

}  // namespace
}  // namespace FilterSpace::plugin_test
