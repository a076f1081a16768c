// Pins whose numbers would take a run outside the host's images, or into an
// endless loop, are refused before anything is touched: false, the pin's
// message, and every byte of host memory as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_support.h"
#include "support/gui_capture.h"

namespace run_test {
namespace {

// Runs a table of pin descriptions through the exported entry point, one bad pin per run. Each
// case starts from fresh 100 by 100 input and output images, overwrites the fields of one pin and
// leaves the other as its image made it, so a refusal can only come from the replaced pin. Copies
// of both images and the hook values then show whether the run wrote anything.
struct BadPin {
    const char* what;
    bool output_pin;
    host_tree::PinFields fields;  // data set by the test when `with_data`
    bool with_data;
    const char* message;
};

// Leaves data unset, because the images that own the pixels exist only inside the test loop.
host_tree::PinFields Fields(std::int32_t w, std::int32_t h, std::int32_t stride, std::int32_t bits = 1) {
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
    // A 1-bit row of 100 pixels needs 13 bytes (100 / 8 rounded up), so 13 is the smallest stride
    // accepted and 12 is refused. The overflow rows pass 2^31 - 1 in one product each: 100000 *
    // 30000 pixels is 3,000,000,000, while its 12500 * 30000 bytes still fit.
    const BadPin cases[] = {
        {"negative width", false, Fields(-8, 100, 13), true, in_msg},
        {"negative height", false, Fields(100, -1, 13), true, in_msg},
        {"negative stride", false, Fields(100, 100, -13), true, in_msg},
        {"stride shorter than a row", false, Fields(100, 100, 12), true, in_msg},
        {"pixels beyond 32 bits", false, Fields(100000, 30000, 12500), true, in_msg},
        {"bytes beyond 32 bits", false, Fields(8, 100000, 30000), true, in_msg},
        {"no pixels", false, Fields(100, 100, 13), false, in_msg},
        {"no bits per pixel", false, Fields(100, 100, 13, 0), true, in_msg},
        {"negative bits per pixel", false, Fields(100, 100, 13, -1), true, in_msg},
        {"output: negative stride", true, Fields(100, 100, -1), true, out_msg},
        {"output: stride shorter than a row", true, Fields(100, 100, 7), true, out_msg},
        {"output: bytes beyond 32 bits", true, Fields(100, 100, 30000000), true, out_msg},
        {"output: no pixels", true, Fields(100, 100, 13), false, out_msg},
        {"output: no bits per pixel", true, Fields(100, 100, 13, 0), true, out_msg},
        {"output: rows of 8 bits in a 1-bit stride", true, Fields(100, 100, 13, 8), true, out_msg},
    };
    // No GUI: the message arrives as a line on standard error.
    const ScopedEnvironment no_platform("QT_QPA_PLATFORM", "no-such-platform");
    for (const BadPin& c : cases) {
        host_tree::HostImage input = Disks(100, 100, 0, 3), output(100, 100);
        host_tree::Hooks hooks;
        hooks.stop = 1;
        host_tree::PinFields in = input.Pin(), out = output.Pin();
        host_tree::PinFields& bad = c.output_pin ? out : in;
        // Saved first, since assigning the case's fields overwrites the whole pin, pointer
        // included.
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
        EXPECT_TRUE(input.bytes == input_before.bytes) << c.what;
        EXPECT_TRUE(output.bytes == output_before.bytes) << c.what;
        EXPECT_EQ(hooks.total, -7) << c.what;
        EXPECT_EQ(hooks.processed, -7) << c.what;
        // The stop request must survive a refusal, whereas a run that is carried out clears it to
        // 0.
        EXPECT_EQ(hooks.stop, 1) << c.what;
    }
}

}  // namespace
}  // namespace run_test
