// Settings creation that shows the dialog: the plug-in is loaded with dlopen
// and opens its dialog on this program's QApplication, the host's; the test
// drives it with keys and clicks like the user.

#ifdef THINNING_HAVE_QT

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollBar>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/create_settings_fixture.h"
#include "plugin/plugin_library.h"
#include "settings/number_text.h"
#include "settings/xml_node.h"
#include "support/host_tree.h"
#include "support/settings_dialog_driver.h"

namespace FilterSpace::plugin_test {
namespace {

using uitest::ClickButton;
using uitest::ClickCloseBox;
using uitest::Control;
using uitest::DialogDriver;
using uitest::MoveSliderWithKeys;
using uitest::PressKey;

class CreateFilterSettingsDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Plugin().loaded()) << PluginLibrary::LoadError();
        host_app_ = &uitest::TestApplication();
    }
    void TearDown() override {
        // The plug-in used the host's application and made none of its own.
        EXPECT_EQ(QCoreApplication::instance(), host_app_);
    }

    // An interactive call on `setup`'s tree while `script` drives the dialog.
    PluginLibrary::Owned CreateWithDialog(HostSetup& setup,
                                          const std::function<void(QWidget&)>& script) {
        const MarshalledBlock block = setup.tree.Marshal();
        DialogDriver driver(script);
        PluginLibrary::Owned result =
            Plugin().Own(Plugin().CreateFilterSettings(block.get(), false));
        EXPECT_TRUE(driver.ran()) << "the settings dialog did not appear";
        EXPECT_FALSE(driver.timed_out()) << "the settings dialog stayed open";
        return result;
    }

    // Releases the output buffer that a returned tree names as its own.
    static void ReleaseNewOutput(const std::uint8_t* block) {
        const xml_node returned(block);
        Plugin().ReleaseBlock(PointerFrom<std::uint8_t>(PinData(returned, u"OutputImage0")));
    }

    QApplication* host_app_ = nullptr;
};

// The host's tree with the limit `limit` in the middle and an output pin that
// shares the input's pixels.
struct SharedOutputSetup : HostSetup {
    explicit SharedOutputSetup(std::int32_t limit) {
        tree.SetInt(u"FilteringIterationsLimit", limit);
        tree.AddPin(u"OutputImage0", input.Pin());
        tree.root().Add(u"Trailer", u"t");
    }

    // What the plug-in should return: the limit set to `limit` in its place,
    // the old output pin gone and the new one, over `data`, at the end.
    std::vector<std::string> Expected(std::int32_t limit, std::intptr_t data) {
        thin::TreeNode* node = tree.root().Find(u"FilteringIterationsLimit");
        const std::u16string old_value = node->value;
        node->value = FormatInt32(limit);
        std::vector<std::string> expected =
            Concat(ListingWithout(tree, u"OutputImage0"),
                   NewOutputPinListing(input.width, input.height, input.stride, data));
        node->value = old_value;
        return expected;
    }
};

TEST_F(CreateFilterSettingsDialog, ApplyAfterMovingTheSliderWritesTheChosenLimit) {
    SharedOutputSetup setup(3);
    QString title;
    QString label;
    const auto result = CreateWithDialog(setup, [&](QWidget& d) {
        title = d.windowTitle();
        MoveSliderWithKeys(d, 12);
        label = Control<QLabel>(d, "LabelIterations")->text();
        ClickButton(d, "ButtonApply");
    });
    ASSERT_NE(result, nullptr) << Plugin().LastError();
    EXPECT_EQ(title, QStringLiteral("Vékonyítás (Thinning, border, skeleton)"));
    EXPECT_EQ(label, QStringLiteral("Aktuális beállítás: Vékonyítás (max. 12 iteráció)"));
    const xml_node returned(result.get());
    EXPECT_EQ(Listing(returned), setup.Expected(12, PinData(returned, u"OutputImage0")));
    ReleaseNewOutput(result.get());
}

TEST_F(CreateFilterSettingsDialog, ApplyWithTheKeyboardWithoutTouchingKeepsTheLimit) {
    SharedOutputSetup setup(7);
    int opened_at = -1;
    const auto result = CreateWithDialog(setup, [&](QWidget& d) {
        opened_at = Control<QScrollBar>(d, "HScrollBarIterations")->value();
        PressKey(Qt::Key_Escape);  // does nothing
        PressKey(Qt::Key_Return);  // on Apply, which has the focus
    });
    ASSERT_NE(result, nullptr) << Plugin().LastError();
    EXPECT_EQ(opened_at, 7);
    const xml_node returned(result.get());
    EXPECT_EQ(Listing(returned), setup.Expected(7, PinData(returned, u"OutputImage0")));
    ReleaseNewOutput(result.get());
}

TEST_F(CreateFilterSettingsDialog, LimitBeyondTheSliderIsWrittenBackClamped) {
    for (const auto& [limit, shown] : {std::pair{99, 40}, std::pair{-5, 0}}) {
        SCOPED_TRACE(limit);
        SharedOutputSetup setup(limit);
        const auto result =
            CreateWithDialog(setup, [](QWidget& d) { ClickButton(d, "ButtonApply"); });
        ASSERT_NE(result, nullptr) << Plugin().LastError();
        const xml_node returned(result.get());
        EXPECT_EQ(Listing(returned), setup.Expected(shown, PinData(returned, u"OutputImage0")));
        ReleaseNewOutput(result.get());
    }
}

TEST_F(CreateFilterSettingsDialog, CancelOrCloseBoxAfterMovingTheSliderGivesNoSettings) {
    const std::vector<std::pair<const char*, std::function<void(QWidget&)>>> endings = {
        {"Cancel", [](QWidget& d) { ClickButton(d, "ButtonCancel"); }},
        {"Enter on Cancel",
         [](QWidget&) {
             PressKey(Qt::Key_Backtab);
             PressKey(Qt::Key_Return);
         }},
        {"close box", [](QWidget& d) { ClickCloseBox(d); }},
    };
    for (const auto& [name, ending] : endings) {
        SCOPED_TRACE(name);
        SharedOutputSetup setup(0);
        const auto result = CreateWithDialog(setup, [&, ending = ending](QWidget& d) {
            MoveSliderWithKeys(d, 5);
            ending(d);
        });
        EXPECT_EQ(result, nullptr);
        // A cancel is the user's answer, not a failure.
        EXPECT_STREQ(Plugin().LastError(), "");
    }
}

TEST_F(CreateFilterSettingsDialog, TreeWithoutOutputPinGetsOneAfterApply) {
    HostSetup setup;
    const auto result = CreateWithDialog(setup, [](QWidget& d) {
        MoveSliderWithKeys(d, 2);
        ClickButton(d, "ButtonApply");
    });
    ASSERT_NE(result, nullptr) << Plugin().LastError();
    const xml_node returned(result.get());
    const std::intptr_t data = PinData(returned, u"OutputImage0");
    EXPECT_EQ(Listing(returned),
              Concat(Concat(Listing(setup.tree),
                            NewOutputPinListing(setup.input.width, setup.input.height,
                                                setup.input.stride, data)),
                     {"  FilteringIterationsLimit [] = 2"}));
    ReleaseNewOutput(result.get());
}

}  // namespace
}  // namespace FilterSpace::plugin_test

#endif  // THINNING_HAVE_QT
