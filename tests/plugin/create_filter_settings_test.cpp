// Settings creation through the plug-in's C entry point, loaded with dlopen,
// on trees built as a host builds them. Silent calls here; the calls that
// show the dialog are in create_filter_settings_dialog_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/create_settings_fixture.h"
#include "plugin/image_filter.h"
#include "plugin/plugin_library.h"
#include "settings/number_text.h"
#include "settings/xml_node.h"
#include "support/gui_capture.h"
#include "support/host_tree.h"
#include "ui/gui.h"

#ifdef THINNING_HAVE_QT
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include "support/settings_dialog_driver.h"
#endif

namespace FilterSpace::plugin_test {
namespace {

// Calls the settings-creation entry point on trees marshalled into a block and compares the
// returned tree, line by line, with the listing of the tree the host sent. Calls expected to
// succeed silently through the C entry point go mostly through CreateSilently, which also checks
// that the host's block is unchanged. Refusals are called directly, expect null, and read the
// error text right after the call. An output buffer made by the plug-in is separate from the
// returned block, so tests that receive one release it on its own. The closing tests repeat the
// calls with no GUI available, first in this process and then in a child process.
class CreateFilterSettingsSilent : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test calls through a
    // library that did not load.
    void SetUp() override { ASSERT_TRUE(Plugin().loaded()) << PluginLibrary::LoadError(); }

    // The silent call on `setup`'s tree; checks that the host's block is only read.
    PluginLibrary::Owned CreateSilently(HostSetup& setup) {
        const MarshalledBlock block = setup.tree.Marshal();
        // The first four bytes hold the payload length without themselves: a stored 100 means a
        // block of 104 bytes. The memcpy reads the number without assuming that the block is
        // aligned for an int32.
        const std::int32_t size = 4 + [&] {
            std::int32_t s = 0;
            std::memcpy(&s, block.get(), 4);
            return s;
        }();
        // The copy has to be taken before the call, otherwise a write by the plug-in would appear
        // on both sides of the comparison.
        const std::vector<std::uint8_t> before(block.get(), block.get() + size);
        PluginLibrary::Owned result =
            Plugin().Own(Plugin().CreateFilterSettings(block.get(), true));
        // This is a non-fatal check, so a null result still reaches the caller, which tests for
        // it.
        EXPECT_EQ(std::vector<std::uint8_t>(block.get(), block.get() + size), before);
        return result;
    }
};

TEST_F(CreateFilterSettingsSilent, LimitIsAppendedAsTheRootsLastChildWhenAbsent) {
    HostSetup setup;
    host_tree::HostImage output(37, 11, 8);
    // The output has pixels of its own, so the pin needs no replacement and the limit is the only
    // line that may be added.
    setup.tree.AddPin(u"OutputImage0", output.Pin());
    const auto result = CreateSilently(setup);
    ASSERT_NE(result, nullptr) << Plugin().LastError();
    EXPECT_STREQ(Plugin().LastError(), "");
    EXPECT_EQ(ListingOfBlock(result.get()),
              Concat(Listing(setup.tree), {"  FilteringIterationsLimit [] = 0"}));
}

TEST_F(CreateFilterSettingsSilent, PresentLimitKeepsItsValueAndPlace) {
    // The values include zero, which is also the default for an absent limit, and a negative one;
    // none may be clamped or replaced.
    for (const std::int32_t limit : {7, 0, 40, 99, -3}) {
        SCOPED_TRACE(limit);
        HostSetup setup;
        setup.tree.SetInt(u"FilteringIterationsLimit", limit);
        host_tree::HostImage output(37, 11, 8);
        setup.tree.AddPin(u"OutputImage0", output.Pin());
        // A node behind the limit makes its place visible: a limit removed and appended again
        // would land after this one and change the listing.
        setup.tree.root().Add(u"AfterTheLimit", u"x");
        const auto result = CreateSilently(setup);
        ASSERT_NE(result, nullptr) << Plugin().LastError();
        // A silent call shows no slider, so even a limit it could not show stays.
        EXPECT_EQ(ListingOfBlock(result.get()), Listing(setup.tree));
    }
}

// How the host's tree names the output image when the plug-in must give it
// one of its own.
enum class SharedOutput { SameDataAsInput, DataZero, NoOutputPin, LowerCaseNameSameData };

TEST_F(CreateFilterSettingsSilent, OutputWithoutItsOwnPixelsIsReplacedByANewPinAtTheEnd) {
    for (const auto kind : {SharedOutput::SameDataAsInput, SharedOutput::DataZero,
                            SharedOutput::NoOutputPin, SharedOutput::LowerCaseNameSameData}) {
        for (const bool limit_present : {false, true}) {
            // The trace packs both loop variables into one number: 11 is DataZero with a limit
            // present, 30 is LowerCaseNameSameData without one.
            SCOPED_TRACE(static_cast<int>(kind) * 10 + (limit_present ? 1 : 0));
            HostSetup setup(37, 11, 8);
            if (limit_present) setup.tree.SetInt(u"FilteringIterationsLimit", 3);
            // Starting from the input's pin gives the output the same Data address, which is the
            // shared case; the lines below vary it from there.
            host_tree::PinFields old_output = setup.input.Pin();
            old_output.stride = 16;  // whatever the host's pin says, the new one has the input's
            if (kind == SharedOutput::DataZero) old_output.data = nullptr;
            // The pin name is matched without regard to case: the lower-case pin has to go, and
            // the new one carries the usual spelling.
            if (kind == SharedOutput::LowerCaseNameSameData) {
                setup.tree.AddPin(u"outputimage0", old_output);
            } else if (kind != SharedOutput::NoOutputPin) {
                setup.tree.AddPin(u"OutputImage0", old_output);
            }
            // With a node after the old pin, a replacement made in place and one appended at the
            // end give different listings; only the latter is accepted.
            setup.tree.root().Add(u"Trailer", u"after the old pin");

            const auto result = CreateSilently(setup);
            ASSERT_NE(result, nullptr) << Plugin().LastError();
            const xml_node returned(result.get());
            const std::intptr_t data = PinData(returned, u"OutputImage0");
            // PinData answers 0 for a missing pin as well as for a zero address, so this one check
            // covers both.
            ASSERT_NE(data, 0);
            EXPECT_NE(data, AddressOf(setup.input.data()));

            // ListingWithout compares names exactly, so the spelling used in this tree must be
            // passed. For NoOutputPin it finds nothing to leave out and returns the whole listing.
            std::vector<std::string> expected = ListingWithout(
                setup.tree,
                kind == SharedOutput::LowerCaseNameSameData ? u"outputimage0" : u"OutputImage0");
            // The new buffer's address cannot be known in advance, so it is taken from the
            // returned tree; every other line of the pin is fixed. Its stride is the input's 8,
            // not the 16 of the old pin.
            expected = Concat(expected, NewOutputPinListing(37, 11, 8, data));
            // An absent limit is appended after the new pin, so the order of these two steps
            // matters. A present one is already in the listing with its value 3.
            if (!limit_present) expected.push_back("  FilteringIterationsLimit [] = 0");
            EXPECT_EQ(Listing(returned), expected);

            // The buffer is Height x StrideIn bytes, all of them the host's to
            // write (the address sanitizer watches the last byte), and it is
            // released the way the header says.
            auto* pixels = PointerFrom<std::uint8_t>(data);
            // 11 rows of 8 bytes make 88 bytes, padding included, although 37 pixels fill only 5
            // bytes of a row.
            std::memset(pixels, 0x5A, 11 * 8);
            Plugin().ReleaseBlock(pixels);
        }
    }
}

TEST_F(CreateFilterSettingsSilent, OutputWithItsOwnPixelsStaysUntouched) {
    HostSetup setup(37, 11, 8);
    host_tree::HostImage output(37, 11, 12);  // a stride of its own, kept as it is
    // The extra child would be lost if the pin were rebuilt from its known fields instead of being
    // left alone.
    setup.tree.AddPin(u"OutputImage0", output.Pin()).Add(u"HostExtra", u"1");
    setup.tree.SetInt(u"FilteringIterationsLimit", 5);
    const auto result = CreateSilently(setup);
    ASSERT_NE(result, nullptr) << Plugin().LastError();
    const xml_node returned(result.get());
    EXPECT_EQ(Listing(returned), Listing(setup.tree));
    // ColorMap occurs in the pin the plug-in builds and not in the host's pins, so its absence
    // shows that no new pin was made.
    EXPECT_FALSE(AnyNodeNamed(returned, u"ColorMap"));
}

TEST_F(CreateFilterSettingsSilent, EmptyImageGetsNoOutputPin) {
    struct Size {
        std::int32_t width, height;
    };
    // Zero width, zero height and both are tried separately, since either one alone leaves no
    // pixels to store.
    for (const Size size : {Size{0, 11}, Size{37, 0}, Size{0, 0}}) {
        for (const bool zero_output_data : {false, true}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                         (zero_output_data ? " output data 0" : " output data = input"));
            HostSetup setup(size.width, size.height, 8);
            // With a non-empty image, both this shared address and a zero one would cause the pin
            // to be replaced; here the old pin must survive unchanged.
            host_tree::PinFields old_output = setup.input.Pin();
            if (zero_output_data) old_output.data = nullptr;
            setup.tree.AddPin(u"OutputImage0", old_output);
            const auto result = CreateSilently(setup);
            ASSERT_NE(result, nullptr) << Plugin().LastError();
            const xml_node returned(result.get());
            // The appended limit is the only difference, which also shows that the old pin keeps
            // its Data value.
            EXPECT_EQ(Listing(returned),
                      Concat(Listing(setup.tree), {"  FilteringIterationsLimit [] = 0"}));
            EXPECT_FALSE(AnyNodeNamed(returned, u"ColorMap"));
        }
    }
}

TEST_F(CreateFilterSettingsSilent, NoRecordMeansNoSettings) {
    EXPECT_EQ(Plugin().CreateFilterSettings(nullptr, true), nullptr);
    EXPECT_STRNE(Plugin().LastError(), "");

    // A tree that has a limit but no input pin: the limit alone is not enough to make settings
    // from.
    host_tree::HostTree only_hooks;
    only_hooks.SetInt(u"FilteringIterationsLimit", 4);
    const MarshalledBlock block = only_hooks.Marshal();
    // The missing pin is reported in the same way for the call that may show a dialog, so that
    // call also ends in null with the pin's name in the error.
    for (const bool silent : {true, false}) {
        EXPECT_EQ(Plugin().CreateFilterSettings(block.get(), silent), nullptr);
        EXPECT_NE(std::string(Plugin().LastError()).find("InputImage0"), std::string::npos)
            << Plugin().LastError();
    }
}

TEST_F(CreateFilterSettingsSilent, TextThatIsNoNumberFailsWithItsText) {
    HostSetup setup;
    // HostSetup adds the input pin in its constructor, so the first Find has a node to return; the
    // inner result is checked before it is written to.
    thin::TreeNode* width = setup.tree.root().Find(u"InputImage0")->Find(u"Width");
    ASSERT_NE(width, nullptr);
    // The text starts with digits on purpose: a parser that stops at the first other character
    // would accept it as 12.
    width->value = u"12abc";
    const MarshalledBlock block = setup.tree.Marshal();
    EXPECT_EQ(Plugin().CreateFilterSettings(block.get(), true), nullptr);
    const std::string error = Plugin().LastError();
    // The error must name the entry point that failed and quote the offending text, so that a host
    // can find the bad value in its tree.
    EXPECT_NE(error.find("ImageFilter_CreateFilterSettings"), std::string::npos) << error;
    EXPECT_NE(error.find("12abc"), std::string::npos) << error;

    // The C++ entry point lets the parse error through.
    EXPECT_THROW(ImageFilter::CreateFilterSettings(block.get(), true), ParseError);
}

#ifdef THINNING_HAVE_QT

using testing_support::MessagesDuring;

// A silent call is made where nobody may close a window: even on a host's
// own Qt application, a refused tree opens no box. The message goes to
// stderr, the reason behind it to ImageFilter_LastError.
struct RefusedTree {
    const char* what;
    // Fills an empty tree; it is called once for its case, just before the tree is marshalled.
    std::function<void(host_tree::HostTree&)> build;
    // Used twice: as the whole line expected on stderr and as the middle part of the LastError
    // text.
    const char* message;
    const char* reason;  // a part of the text after "<message>: "
};

TEST_F(CreateFilterSettingsSilent, RefusedTreeOpensNoWindowAndLeavesTheReason) {
    // With an application running, a message box could really open, so an empty list of messages
    // means something.
    uitest::TestApplication();
    // Each buffer has 88 bytes, enough for 11 rows of 8. Some cases declare far more than that, so
    // they have to be refused before a pixel is read.
    static std::uint8_t input_pixels[8 * 11];
    static std::uint8_t output_pixels[8 * 11];
    const auto pin = [](std::int32_t w, std::int32_t h, std::int32_t s, const void* d) {
        host_tree::PinFields p;
        p.width = w;
        p.height = h;
        p.stride = s;
        p.data = d;
        return p;
    };
    // The returned function runs after this lambda has ended, so it holds its own copy of the pin
    // fields.
    const auto input_only = [&](host_tree::PinFields input) {
        return [input](host_tree::HostTree& tree) { tree.AddPin(u"InputImage0", input); };
    };
    // The input pin is valid here, so a refusal can come only from the output. `pin` is held by
    // reference, which works because the cases do not outlive the test body.
    const auto with_output = [&](host_tree::PinFields output) {
        return [output, &pin](host_tree::HostTree& tree) {
            tree.AddPin(u"InputImage0", pin(37, 11, 8, input_pixels));
            tree.AddPin(u"OutputImage0", output);
        };
    };
    const char* in_msg = "XmlToMyStruct - 0 - True";
    const char* out_msg = "XmlToMyStruct - 2 - True";
    // Each tree breaks one rule. A row of 64 pixels needs 8 bytes, so a stride of 2 is too short;
    // 65536 x 65536 is 2^32, one more than 32 bits hold. An image of width 0 still spans 4 x 2 = 8
    // bytes and needs pixels behind them. An output 36 pixels wide fits its stride of 8, so only
    // the comparison with the input's 37 refuses it.
    const std::vector<RefusedTree> cases = {
        {"negative stride", input_only(pin(16, 4, -2, input_pixels)), in_msg,
         "\"InputImage0\" pin has a negative Stride (-2)"},
        {"stride shorter than a row", input_only(pin(64, 4, 2, input_pixels)), in_msg,
         "Stride of 2 bytes, too short for a row of 64 pixels"},
        {"negative height", input_only(pin(16, -4, 2, input_pixels)), in_msg, "negative Height"},
        {"Height x Stride beyond 32 bits", input_only(pin(8, 65536, 65536, input_pixels)), in_msg,
         "spans 65536 x 65536 bytes"},
        {"no pixels", input_only(pin(16, 4, 2, nullptr)), in_msg, "no pixels"},
        {"no pixels behind an image without width", input_only(pin(0, 4, 2, nullptr)), in_msg,
         "no pixels (its Data is 0) behind its 2 x 4 bytes"},
        {"input pin without Data",
         [&](host_tree::HostTree& tree) {
             tree.AddPin(u"InputImage0", pin(16, 4, 2, input_pixels)).Remove(u"Data");
         },
         in_msg, "\"InputImage0\" pin has no \"Data\""},
        {"kept output: stride shorter than a row", with_output(pin(37, 11, 1, output_pixels)),
         out_msg, "\"OutputImage0\" pin has a Stride of 1 bytes"},
        {"kept output: fewer rows", with_output(pin(37, 10, 8, output_pixels)), out_msg,
         "has 10 rows, fewer than the input image (11)"},
        {"kept output: narrower", with_output(pin(36, 11, 8, output_pixels)), out_msg,
         "is 36 pixels wide, narrower than the input image (37)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host_tree::HostTree tree;
        c.build(tree);
        const MarshalledBlock block = tree.Marshal();
        std::uint8_t* result = nullptr;
        // Capturing starts before the call and is renewed for each case, so the text compared
        // below belongs to this case alone.
        testing_support::StderrCapture err;
        const auto messages =
            MessagesDuring([&] { result = Plugin().CreateFilterSettings(block.get(), true); });
        EXPECT_EQ(result, nullptr);
        // The streamed part is evaluated only when the check fails, that is when the list has an
        // element, so front() is not called on an empty list.
        EXPECT_TRUE(messages.empty()) << messages.front();
        // Equality rather than a search: the short message is all that may be printed, and the
        // detailed reason stays out of stderr.
        EXPECT_EQ(err.Text(), std::string(c.message) + "\n");
        const std::string error = Plugin().LastError();
        // rfind with position 0 can match only at the start, so this is a prefix test; the case's
        // reason is looked for separately below.
        EXPECT_EQ(error.rfind(
                      std::string("ImageFilter_CreateFilterSettings: ") + c.message + ": the ", 0),
                  0u)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A block returned against expectation is released here; on a passing run the argument is
        // null.
        Plugin().ReleaseBlock(result);
    }
}

#endif  // THINNING_HAVE_QT

// --- without a GUI -------------------------------------------------------------------

// Through the C++ entry point, with the GUI switched off in this process.
TEST(CreateFilterSettingsWithoutGui, DialogCallIsCancelledWithTheReasonSilentCallWorks) {
    HostSetup setup;
    setup.tree.SetInt(u"FilteringIterationsLimit", 6);
    const MarshalledBlock block = setup.tree.Marshal();
    // The guard lasts until the end of the test, so the silent call further down also runs without
    // a GUI.
    const ui::ScopedNoGui no_gui("no display for this test");

    testing_support::StderrCapture stderr_capture;
    std::string why_none;
    EXPECT_EQ(ImageFilter::CreateFilterSettings(block.get(), false, why_none), nullptr);
    const std::string console = stderr_capture.Text();
    EXPECT_NE(why_none.find("no display for this test"), std::string::npos) << why_none;
    EXPECT_NE(why_none.find("cancelled"), std::string::npos) << why_none;
    EXPECT_NE(console.find("no display for this test"), std::string::npos) << console;
    // Exactly one line break: the reason is printed once and on a single line.
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;

    // `why_none` still holds the reason from the cancelled call, so finding it empty afterwards
    // shows that a successful call clears it.
    const MarshalledBlock silent(ImageFilter::CreateFilterSettings(block.get(), true, why_none));
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(why_none, "");
    const xml_node returned(silent.get());
    const std::intptr_t data = PinData(returned, u"OutputImage0");
    EXPECT_NE(data, 0);
    // Never read again: it takes over the output buffer so that the buffer is freed at the end of
    // the test.
    const MarshalledBlock output(PointerFrom<std::uint8_t>(data));
}

// Through the C entry point in a fresh process that has no QApplication and
// cannot open a platform, as on a machine without a display.
#ifdef THINNING_HAVE_QT
constexpr const char* kNoGuiReason = "no-such-platform";
#else
// In a build without Qt the reason names the missing toolkit, since no platform is ever tried.
constexpr const char* kNoGuiReason = "without Qt";
#endif

TEST(CreateFilterSettingsWithoutGuiDeathTest, HostWithoutDisplayGetsNoDialogAndTheReason) {
    // In this style the child starts the test program anew instead of continuing from a fork, so
    // it inherits no QApplication from tests that ran earlier.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs only in the child, where a failed expectation would not reach the parent's results.
    // Each failure therefore has its own exit code, 10 to 13, which the parent shows when it is
    // not 0.
    const auto check = [] {
        // The environment must be set before the first call that tries to open a GUI, because the
        // platform is chosen at that point.
        setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        PluginLibrary& plugin = Plugin();
        if (!plugin.loaded()) std::_Exit(10);
        HostSetup setup;
        const MarshalledBlock block = setup.tree.Marshal();
        if (plugin.CreateFilterSettings(block.get(), false) != nullptr) std::_Exit(11);
        // Copied before the silent call below, because a successful call leaves LastError empty.
        const std::string error = plugin.LastError();
        if (error.find(kNoGuiReason) == std::string::npos) std::_Exit(12);
        auto silent = plugin.Own(plugin.CreateFilterSettings(block.get(), true));
        if (silent == nullptr) std::_Exit(13);
        const xml_node returned(silent.get());
        plugin.ReleaseBlock(PointerFrom<std::uint8_t>(PinData(returned, u"OutputImage0")));
        // Printing the text is how it gets from the child to the parent, which matches it against
        // the pattern below.
        std::fprintf(stderr, "last error: %s\n", error.c_str());
        std::_Exit(0);
    };
    // The reason reaches standard error as one line, and the host through
    // ImageFilter_LastError.
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0),
                std::string("settings dialog cannot be opened[^\n]*") + kNoGuiReason +
                    "[^\n]*cancelled\n"
                    "last error: ImageFilter_CreateFilterSettings: the settings dialog cannot be "
                    "opened");
}

}  // namespace
}  // namespace FilterSpace::plugin_test
