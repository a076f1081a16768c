// Pins whose numbers would take a run outside the host's images, or into an
// endless loop, are refused before anything is touched: false, the pin's
// message, and every byte of host memory as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/run_support.h"

// After the run's headers: Qt's keyword macros (slots) would rewrite them.
#include "support/gui_capture.h"

namespace run_test {
namespace {

struct BadPin {
    const char* what;
    bool output_pin;
    host_tree::PinFields fields;  // data set by the test when `with_data`
    bool with_data;
    const char* message;
    const char* reason;  // a part of ImageFilter_LastError's text
};

host_tree::PinFields Fields(std::int32_t w, std::int32_t h, std::int32_t stride,
                            std::int32_t bits = 1) {
    host_tree::PinFields p;
    p.width = w;
    p.height = h;
    p.stride = stride;
    p.pixel_size = bits;
    return p;
}

TEST(RefusedGeometry, BadPinsTouchNothing) {
    const char* in_msg = "XmlToMyStruct - 0 - False\n";
    const char* out_msg = "XmlToMyStruct - 2 - False\n";
    const BadPin cases[] = {
        {"negative width", false, Fields(-8, 100, 13), true, in_msg, "negative Width (-8)"},
        {"negative height", false, Fields(100, -1, 13), true, in_msg, "negative Height (-1)"},
        {"negative stride", false, Fields(100, 100, -13), true, in_msg, "negative Stride (-13)"},
        {"stride shorter than a row", false, Fields(100, 100, 12), true, in_msg,
         "Stride of 12 bytes, too short for a row of 100 pixels of 1 bits (13 bytes)"},
        {"pixels beyond 32 bits", false, Fields(100000, 30000, 12500), true, in_msg,
         "100000 x 30000 pixels"},
        {"bytes beyond 32 bits", false, Fields(8, 100000, 30000), true, in_msg,
         "30000 x 100000 bytes"},
        {"no pixels", false, Fields(100, 100, 13), false, in_msg, "no pixels"},
        // The run copies the input's rows whole, padding included.
        {"no pixels behind an image without width", false, Fields(0, 22, 46341), false, in_msg,
         "no pixels (its Data is 0) behind its 46341 x 22 bytes"},
        {"no bits per pixel", false, Fields(100, 100, 13, 0), true, in_msg, "PixelSize of 0"},
        {"negative bits per pixel", false, Fields(100, 100, 13, -1), true, in_msg,
         "PixelSize of -1"},
        {"output: negative stride", true, Fields(100, 100, -1), true, out_msg, "negative Stride"},
        {"output: stride shorter than a row", true, Fields(100, 100, 7), true, out_msg,
         "Stride of 7 bytes"},
        {"output: bytes beyond 32 bits", true, Fields(100, 100, 30000000), true, out_msg,
         "30000000 x 100 bytes"},
        {"output: no pixels", true, Fields(100, 100, 13), false, out_msg, "no pixels"},
        {"output: no bits per pixel", true, Fields(100, 100, 13, 0), true, out_msg,
         "PixelSize of 0"},
        {"output: rows of 8 bits in a 1-bit stride", true, Fields(100, 100, 13, 8), true, out_msg,
         "of 8 bits (100 bytes)"},
        // The run writes the input's width and height into the output.
        {"output: fewer rows than the input", true, Fields(100, 99, 13), true, out_msg,
         "has 99 rows, fewer than the input image (100)"},
        {"output: narrower than the input", true, Fields(92, 100, 13), true, out_msg,
         "is 92 pixels wide, narrower than the input image (100)"},
        {"output: empty", true, Fields(0, 0, 0), false, out_msg, "0 pixels wide"},
    };
    // No GUI: the message arrives as a line on standard error.
    const ScopedEnvironment no_platform("QT_QPA_PLATFORM", "no-such-platform");
    for (const BadPin& c : cases) {
        host_tree::HostImage input = Disks(100, 100, 0, 3), output(100, 100);
        host_tree::Hooks hooks;
        hooks.stop = 1;
        host_tree::PinFields in = input.Pin(), out = output.Pin();
        host_tree::PinFields& bad = c.output_pin ? out : in;
        const void* data = bad.data;
        bad = c.fields;
        bad.data = c.with_data ? data : nullptr;
        host_tree::HostTree tree;
        tree.AddPin(u"InputImage0", in);
        tree.AddPin(u"OutputImage0", out);
        tree.SetHooks(hooks, 1);
        const host_tree::HostImage input_before = input, output_before = output;

        FilterSpace::testing_support::StderrCapture err;
        EXPECT_FALSE(ExecuteThroughExport(tree)) << c.what;
        EXPECT_EQ(err.Text(), c.message) << c.what;
        const std::string error = Plugin::Get().last_error();
        const std::string pin = c.output_pin ? "\"OutputImage0\" pin " : "\"InputImage0\" pin ";
        EXPECT_EQ(
            error.rfind("ImageFilter_ExecuteFilter: " +
                            std::string(c.message, std::strlen(c.message) - 1) + ": the " + pin,
                        0),
            0u)
            << c.what << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(input.bytes == input_before.bytes) << c.what;
        EXPECT_TRUE(output.bytes == output_before.bytes) << c.what;
        EXPECT_EQ(hooks.total, -7) << c.what;
        EXPECT_EQ(hooks.processed, -7) << c.what;
        EXPECT_EQ(hooks.stop, 1) << c.what;
    }
}

// The run writes Height rows of the input's width into the output. A host
// whose output buffer is only as large as its pin says must not find the
// rows beyond it written (the address sanitizer watches the buffer's end).
TEST(RefusedGeometry, OutputPinSmallerThanTheInputIsNeverWritten) {
    struct Case {
        const char* what;
        std::int32_t width, height;
    };
    const ScopedEnvironment no_platform("QT_QPA_PLATFORM", "no-such-platform");
    for (const Case c : {Case{"10 of 64 rows", 64, 10}, Case{"56 of 64 columns", 56, 64}}) {
        host_tree::HostImage input = Disks(64, 64, 0, 7);
        host_tree::HostImage output(c.width, c.height);
        host_tree::Hooks hooks;
        host_tree::HostTree tree;
        tree.AddPin(u"InputImage0", input.Pin());
        tree.AddPin(u"OutputImage0", output.Pin());
        tree.SetHooks(hooks, 1);
        const std::vector<std::uint8_t> output_before = output.bytes;
        FilterSpace::testing_support::StderrCapture err;
        EXPECT_FALSE(ExecuteThroughExport(tree)) << c.what;
        EXPECT_EQ(err.Text(), "XmlToMyStruct - 2 - False\n") << c.what;
        EXPECT_TRUE(output.bytes == output_before) << c.what;
        EXPECT_EQ(hooks.total, -7) << c.what;
    }
}

}  // namespace
}  // namespace run_test
