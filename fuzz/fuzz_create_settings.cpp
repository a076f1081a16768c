// ImageFilter_CreateFilterSettings through the C entry point, on trees a
// fuzzed host sends (see plugin_host.h), then the settings it returns run
// with ImageFilter_ExecuteFilter as a host runs them. What must hold:
// - no settings always come with a reason in ImageFilter_LastError (the
//   build has no dialog, so an interactive call gives none, with a reason);
// - settings come with an empty text, as a tree that reads back, keeps the
//   host's input pin, names an output image that holds the input (a new
//   buffer of Height x Stride bytes, all of them the host's, when the tree
//   had none of its own) and carries "FilteringIterationsLimit";
// - a tree a correct host could send gives settings when the call is silent;
// - the host's block, input image and output image are only read;
// - the returned settings run, and the new buffer is given back with
//   ImageFilter_ReleaseBlock.
#include <cstdint>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace {

using namespace fuzz_host;

struct Returned {
    std::uint8_t* block = nullptr;
    ~Returned() { ImageFilter_ReleaseBlock(block); }
};

std::int64_t PinInt(const xml_node& pin, std::u16string_view key) {
    std::int32_t value = 0;
    if (!pin.XmlGetChildValueByName(key, value)) Fail("the returned pin lacks a key");
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    TreeBuilder tree(in);
    const bool silent = !Rarely(in, 16);

    const Geometry input = tree.ChooseGeometry(Rarely(in, 8));
    // The host's output pin: none, one over the input's pixels or without
    // pixels (both replaced), or one of its own (kept, so it must hold the
    // input).
    const int output_kind = in.ConsumeIntegralInRange<int>(0, 3);
    Geometry output = input;
    if (Rarely(in, 4)) output = Nudged(in, input);
    Buffer input_buffer = TreeBuilder::BufferFor(input, 0xFF);
    // One buffer behind both pins holds what either pin claims.
    if (output_kind == 1) {
        const Buffer for_output = TreeBuilder::BufferFor(output, 0xFF);
        if (for_output.size() > input_buffer.size()) input_buffer = Buffer(for_output.size(), 0xFF);
    }
    Buffer own_output = output_kind == 3 ? TreeBuilder::BufferFor(output, 0x5A) : Buffer();
    tree.AddPin(u"InputImage0", u"Input", input, input_buffer.data());
    if (output_kind == 1) tree.AddPin(u"OutputImage0", u"Output", output, input_buffer.data());
    if (output_kind == 2) tree.AddPin(u"OutputImage0", u"Output", output, nullptr);
    if (output_kind == 3) tree.AddPin(u"OutputImage0", u"Output", output, own_output.data());
    const std::int64_t pixels = InRange(input) ? Pixels(input) : 0;
    const std::int32_t limit = AddRunKeys(tree, in, pixels);
    tree.root().XmlAddTag(u"HostNote")->value = u"kept as it is";
    FillPixels(input_buffer, in.ConsumeRemainingBytes<std::uint8_t>());

    // The host's output pin stays, and must hold the input, unless the
    // plug-in replaces it: a non-empty image whose output names no pixels
    // of its own.
    const void* host_output = output_kind == 1   ? input_buffer.data()
                              : output_kind == 3 ? own_output.data()
                                                 : nullptr;
    const bool replaced =
        !Empty(input) && (host_output == nullptr || host_output == input_buffer.data());
    const bool output_kept = output_kind != 0 && !replaced;
    const bool sound = tree.sound() && TreeBuilder::Walkable(input) &&
                       (Bytes(input) == 0 || input_buffer.data() != nullptr) &&
                       (!output_kept || TreeBuilder::HoldsInput(output, host_output, input));

    const FilterSpace::MarshalledBlock block = tree.Marshal();
    const std::int32_t block_size = 4 + [&] {
        std::int32_t s = 0;
        std::memcpy(&s, block.get(), 4);
        return s;
    }();
    const std::vector<std::uint8_t> block_before(block.get(), block.get() + block_size);
    const std::vector<std::uint8_t> input_before = input_buffer.Contents();
    const std::vector<std::uint8_t> output_before = own_output.Contents();

    Returned settings;
    std::string error;
    {
        const QuietStderr quiet;
        settings.block = ImageFilter_CreateFilterSettings(block.get(), silent);
        error = LastError();
    }
    if (std::vector<std::uint8_t>(block.get(), block.get() + block_size) != block_before)
        Fail("the host's block was written");
    if (input_buffer.Contents() != input_before) Fail("the input image was written");
    if (own_output.Contents() != output_before) Fail("the host's output image was written");
    if (settings.block == nullptr) {
        if (error.empty()) Fail("no settings and no reason");
        if (sound && silent) Fail("a tree a correct host could send got no settings", error);
        return 0;
    }
    if (!error.empty()) Fail("settings with a failure text", error);
    if (!silent) Fail("settings without the dialog this build does not have");

    // The settings as the host reads them.
    const xml_node returned(settings.block);
    xml_node* out_pin = nullptr;
    xml_node* in_pin = nullptr;
    if (!returned.XmlGetChildByName(in_pin, u"InputImage0")) Fail("the input pin is gone");
    std::u16string note;
    if (!returned.XmlGetChildValueByName(u"HostNote", note) || note != u"kept as it is")
        Fail("a node of the host's own was not kept");
    if (!returned.XmlGetChildByName(out_pin, u"OutputImage0")) {
        if (!Empty(input)) Fail("no output pin for a non-empty image");
        return 0;  // an empty image without an output pin has nothing to run into
    }
    std::int32_t returned_limit = -99;
    if (!returned.XmlGetChildValueByName(u"FilteringIterationsLimit", returned_limit))
        Fail("no FilteringIterationsLimit");
    if (returned_limit != limit) Fail("the limit changed in a call without a dialog");

    std::intptr_t out_address = 0;
    if (!out_pin->XmlGetChildIntPtrValueByName(u"Data", out_address))
        Fail("output pin without Data");
    auto* out_data = FilterSpace::PointerFrom<std::uint8_t>(out_address);
    const bool new_buffer =
        out_data != nullptr && out_data != input_buffer.data() && out_data != own_output.data();
    if (new_buffer) {
        // Height x the input's stride, every byte of them the host's.
        if (PinInt(*out_pin, u"Stride") != input.stride ||
            PinInt(*out_pin, u"Height") != input.height ||
            PinInt(*out_pin, u"Width") != input.width)
            Fail("the new output pin does not have the input's geometry");
        std::memset(out_data, 0x77, static_cast<std::size_t>(Bytes(input)));
    } else if (!Empty(input) && !(output_kind == 3 && out_data == own_output.data())) {
        Fail("a non-empty image has no output buffer of its own");
    }

    // The host runs the settings it got, with its counters.
    Hooks hooks;
    xml_node run_tree(settings.block);
    const auto set_address = [&run_tree](std::u16string_view key, const void* address) {
        run_tree.XmlSetChildValueByName(
            key, FilterSpace::FormatAddress(FilterSpace::AddressOf(address)), false);
    };
    set_address(u"Processing_Size", &hooks.total);
    set_address(u"Processing_Ptr", &hooks.processed);
    set_address(u"nCore!KillSignal", &hooks.stop);
    const FilterSpace::MarshalledBlock run_block(run_tree.XML_Tree_Marshal());
    bool result = false;
    std::string run_error;
    {
        const QuietStderr quiet;
        result = ImageFilter_ExecuteFilter(run_block.get());
        run_error = LastError();
    }
    if (result != (limit >= 0))
        Fail("the created settings did not run as their limit says", run_error);
    if (hooks.total != Pixels(input) || hooks.processed != hooks.total || hooks.stop != 0)
        Fail("the hooks are not settled after the run");
    if (input_buffer.Contents() != input_before) Fail("the run wrote the input image");
    if (new_buffer) ImageFilter_ReleaseBlock(out_data);
    return 0;
}
