// ImageFilter_ExecuteFilter through the C entry point, on trees a fuzzed host
// sends (see plugin_host.h: the fuzzer picks the numbers, the harness the
// addresses). What every call must keep to:
// - nothing outside the output image and the hooks is written (the address
//   sanitizer watches each buffer; the input and the mask are compared);
// - false always comes with a reason in ImageFilter_LastError, true never;
// - a refused tree leaves every byte of host memory as it was;
// - after a run, processed == total == width x height and the stop flag is 0;
// - a tree a correct host could send is run;
// - a run on all cores gives the single-threaded image.
#include <cstdint>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace {

using namespace fuzz_host;

enum class OutputKind { OwnBuffer, SameAsInput, NoPin, NoPixels };

// Mostly the input's geometry; sometimes a little off, or anything at all.
Geometry OutputGeometry(TreeBuilder& tree, FuzzedDataProvider& in, const Geometry& input) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 7:
            return tree.ChooseGeometry(false);
        case 6:
            return Nudged(in, input);
        default:
            return input;
    }
}

struct Run {
    bool result = false;
    std::string error;
};

Run Execute(const FilterSpace::MarshalledBlock& block) {
    Run run;
    {
        const QuietStderr quiet;
        run.result = ImageFilter_ExecuteFilter(block.get());
        run.error = LastError();
    }
    if (run.result && !run.error.empty()) Fail("true with a failure text", run.error);
    if (!run.result && run.error.empty()) Fail("false without a reason");
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    TreeBuilder tree(in);

    const Geometry input = tree.ChooseGeometry(Rarely(in, 8));
    const auto kind = static_cast<OutputKind>(
        in.ConsumeIntegralInRange<int>(0, 9) < 6 ? 0 : in.ConsumeIntegralInRange<int>(0, 3));
    const Geometry output = OutputGeometry(tree, in, input);
    const bool input_pixels = !Rarely(in, 32);
    const bool with_mask = Rarely(in, 8);

    Buffer input_buffer = TreeBuilder::BufferFor(input, 0xFF);
    Buffer output_buffer;
    if (kind == OutputKind::SameAsInput) {
        const Buffer for_output = TreeBuilder::BufferFor(output, 0xFF);
        if (for_output.size() > input_buffer.size()) input_buffer = Buffer(for_output.size(), 0xFF);
    } else if (kind == OutputKind::OwnBuffer) {
        output_buffer = TreeBuilder::BufferFor(output, 0x5A);
    }
    const Buffer mask(16, 0x33);

    tree.AddPin(u"InputImage0", u"Input", input, input_pixels ? input_buffer.data() : nullptr);
    const void* output_data = kind == OutputKind::OwnBuffer     ? output_buffer.data()
                              : kind == OutputKind::SameAsInput ? input_buffer.data()
                                                                : nullptr;
    if (kind != OutputKind::NoPin) tree.AddPin(u"OutputImage0", u"Output", output, output_data);
    Hooks hooks;
    AddHooks(tree, in, hooks);
    const std::int64_t pixels = InRange(input) ? Pixels(input) : 0;
    const std::int32_t limit = AddRunKeys(tree, in, pixels);
    if (with_mask) tree.AddressKey(*tree.root().XmlAddTag(u"Mask"), u"Data", mask.data());

    FillPixels(input_buffer, in.ConsumeRemainingBytes<std::uint8_t>());
    const std::vector<std::uint8_t> input_before = input_buffer.Contents();
    const std::vector<std::uint8_t> output_before = output_buffer.Contents();
    const std::vector<std::uint8_t> mask_before = mask.Contents();
    const std::int32_t stop_before = hooks.stop;

    // The run copies the input's rows whole: every byte the pin claims needs pixels.
    const bool has_pixels = Bytes(input) == 0 || (input_pixels && input_buffer.data() != nullptr);
    const bool output_sound =
        kind != OutputKind::NoPin && TreeBuilder::HoldsInput(output, output_data, input);
    const bool sound = tree.sound() && TreeBuilder::Walkable(input) && has_pixels && output_sound;

    const FilterSpace::MarshalledBlock block = tree.Marshal();
    const Run run = Execute(block);
    const bool ran = run.result || run.error.find("no pass was made") != std::string::npos;

    if (mask.Contents() != mask_before) Fail("the mask was written");
    if (kind != OutputKind::SameAsInput && input_buffer.Contents() != input_before)
        Fail("the input image was written");
    if (!ran) {
        if (!hooks.Untouched(stop_before)) Fail("a refused run touched a hook", run.error);
        if (output_buffer.Contents() != output_before)
            Fail("a refused run wrote the output", run.error);
        if (kind == OutputKind::SameAsInput && input_buffer.Contents() != input_before)
            Fail("a refused run wrote the image", run.error);
        if (sound) Fail("a tree a correct host could send was refused", run.error);
        return 0;
    }
    if (sound && run.result != (limit >= 0)) Fail("a sound run gave the wrong answer", run.error);
    if (hooks.has_total && hooks.total != Pixels(input))
        Fail("the total counter is not width x height");
    if (hooks.has_total && hooks.has_processed && hooks.processed != hooks.total)
        Fail("processed != total after the run");
    if (hooks.has_stop && hooks.stop != 0) Fail("the stop flag is set after the run");
    if (hooks.passes != -7 && hooks.passes < 0) Fail("a negative pass count");

    // The same run on one thread gives the same image.
    const bool compare_threads = run.result && kind == OutputKind::OwnBuffer && stop_before == 0;
    if (compare_threads) {
        const std::vector<std::uint8_t> all_cores = output_buffer.Contents();
        tree.root().XmlSetChildValueByName(u"nCore!Enabled", u"0", false);
        output_buffer.Restore(output_before);
        const FilterSpace::MarshalledBlock single = tree.Marshal();
        const Run again = Execute(single);
        if (!again.result) Fail("the single-threaded run failed", again.error);
        if (output_buffer.Contents() != all_cores) Fail("the multi-core image differs");
    }
    return 0;
}
