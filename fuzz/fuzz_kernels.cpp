// Every rule's word-parallel row kernels against its table form, on images
// and rectangles the fuzzer chooses: the same removed pixels, the same bytes
// in the destination, the same count, step after step. The bits beyond the
// image's width and the row padding hold whatever the fuzzer put there, which
// no kernel may read as pixels. For the rules that keep topology no step may
// change the number of shapes or holes, and the topology rule must end in a
// minimal skeleton. Any difference aborts.
//
// Input: a few bytes of geometry (rule, width, height, padding, passes, the
// rectangle of a last step), then the pixels; when the input has fewer bytes
// than the image, they repeat.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "settings/filtersettings.h"
#include "support/topology_count.h"
#include "thinning/pass_kernel.h"
#include "thinning/rules.h"
#include "thinning/thinning.h"

namespace {

using FilterSpace::filtersettings;
using FilterSpace::PassKernel;
using FilterSpace::RowKernel;

struct Kernel {
    const char* name;
    RowKernel row;
};

// The table kernel first: the others are compared with it.
std::vector<Kernel> AvailableKernels(FilterSpace::RuleId rule) {
    std::vector<Kernel> kernels;
    const struct {
        const char* name;
        PassKernel kind;
    } all[] = {{"table", PassKernel::Table},
               {"portable", PassKernel::Portable},
               {"avx2", PassKernel::Avx2},
               {"avx512", PassKernel::Avx512}};
    for (const auto& k : all) {
        if (RowKernel row = FilterSpace::RuleRowKernel(rule, k.kind))
            kernels.push_back({k.name, row});
    }
    return kernels;
}

const std::vector<Kernel>& Kernels(FilterSpace::RuleId rule) {
    static const std::vector<std::vector<Kernel>> kernels = [] {
        std::vector<std::vector<Kernel>> all;
        for (const FilterSpace::RuleDescription& r : FilterSpace::Rules())
            all.push_back(AvailableKernels(r.id));
        return all;
    }();
    return kernels[static_cast<std::size_t>(rule)];
}

// The rule and step every pass of this input runs.
struct Step {
    FilterSpace::RuleId rule;
    std::int32_t step;
};

std::int32_t RowBytes(std::int32_t width) {
    return (width + 7) / 8;
}

struct Rect {
    std::int32_t x, y, width, height;  // width/height 0: to the image's edge
};

struct PassResult {
    bool ok = false;
    std::int32_t removed = 0;
    std::vector<std::uint8_t> dest;
};

// One pass of `kernel` over `rect` of `image` into a destination that starts
// as `dest_start` (rows `dest_stride` apart).
PassResult RunOne(const Kernel& kernel, const Step& step, std::vector<std::uint8_t>& image,
                  std::int32_t width, std::int32_t height, std::int32_t stride, const Rect& rect,
                  const std::vector<std::uint8_t>& dest_start, std::int32_t dest_stride) {
    PassResult result;
    result.dest = dest_start;
    std::int32_t slot = 0;
    filtersettings f{};
    f.Width = width;
    f.Height = height;
    f.StrideIn = stride;
    f.StrideOut = dest_stride;
    f.PixelSizeIn = f.PixelSizeOut = 1;
    f.ChannelCountIn = f.ChannelCountOut = 1;
    // A pass refuses a null working copy, even of an empty image.
    static std::uint8_t no_pixels = 0;
    f.DataIn = image.empty() ? &no_pixels : image.data();
    f.DataOut = result.dest.data();  // null for an empty destination: no row is written
    f.ChangeCounters = &slot;
    f.Rule = static_cast<std::int32_t>(step.rule);
    f.SubIteration = step.step;
    result.ok =
        FilterSpace::RunPass(&f, rect.x, rect.y, rect.width, rect.height, nullptr, kernel.row);
    result.removed = slot;
    return result;
}

[[noreturn]] void Differ(const char* what, const Kernel& kernel, const Step& step,
                         std::int32_t width, std::int32_t height, std::int32_t stride,
                         const Rect& rect, int pass) {
    std::fprintf(stderr,
                 "rule %s step %d: kernel %s differs from the table kernel (%s): %dx%d stride %d, "
                 "rectangle %d,%d %dx%d, pass %d\n",
                 FilterSpace::RuleById(static_cast<std::int32_t>(step.rule))->name.data(),
                 step.step, kernel.name, what, width, height, stride, rect.x, rect.y, rect.width,
                 rect.height, pass);
    std::abort();
}

// Runs every kernel on the same pass and compares them with the table
// kernel; returns the table kernel's result.
PassResult CompareOnePass(const Step& step, std::vector<std::uint8_t>& image, std::int32_t width,
                          std::int32_t height, std::int32_t stride, const Rect& rect,
                          const std::vector<std::uint8_t>& dest_start, std::int32_t dest_stride,
                          int pass) {
    const std::vector<Kernel>& kernels = Kernels(step.rule);
    const std::vector<std::uint8_t> image_before = image;
    PassResult reference =
        RunOne(kernels.front(), step, image, width, height, stride, rect, dest_start, dest_stride);
    for (std::size_t k = 1; k < kernels.size(); ++k) {
        const PassResult other =
            RunOne(kernels[k], step, image, width, height, stride, rect, dest_start, dest_stride);
        if (other.ok != reference.ok)
            Differ("result", kernels[k], step, width, height, stride, rect, pass);
        if (other.removed != reference.removed)
            Differ("removed count", kernels[k], step, width, height, stride, rect, pass);
        if (other.dest != reference.dest)
            Differ("destination bytes", kernels[k], step, width, height, stride, rect, pass);
    }
    // The pass reads the working copy and never writes it.
    if (image != image_before) std::abort();
    return reference;
}

// The image as the tests' flood-fill counter reads it.
reference::BitImage AsBitImage(const std::vector<std::uint8_t>& image, std::int32_t width,
                               std::int32_t height, std::int32_t stride) {
    reference::BitImage view(width, height, stride);
    view.bytes = image;
    return view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto rules = FilterSpace::Rules();
    const FilterSpace::RuleDescription& rule =
        rules[input.ConsumeIntegralInRange<std::size_t>(0, rules.size() - 1)];
    // Wide enough for a whole AVX-512 step and a tail, tall enough for
    // shapes that take a few passes.
    const auto width = input.ConsumeIntegralInRange<std::int32_t>(0, 1100);
    const auto height = input.ConsumeIntegralInRange<std::int32_t>(0, 40);
    const auto padding = input.ConsumeIntegralInRange<std::int32_t>(0, 9);
    const auto passes = input.ConsumeIntegralInRange<int>(1, 4);
    const auto rect_x = 8 * input.ConsumeIntegralInRange<std::int32_t>(0, width / 8);
    const auto rect_y = input.ConsumeIntegralInRange<std::int32_t>(0, height);
    const auto rect_w = input.ConsumeIntegralInRange<std::int32_t>(0, width - rect_x);
    const auto rect_h = input.ConsumeIntegralInRange<std::int32_t>(0, height - rect_y);
    const auto dest_padding = input.ConsumeIntegralInRange<std::int32_t>(0, 3);

    const std::int32_t stride = RowBytes(width) + padding;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(stride) * height);
    const std::vector<std::uint8_t> pixels = input.ConsumeRemainingBytes<std::uint8_t>();
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = pixels.empty() ? std::uint8_t{0} : pixels[i % pixels.size()];
    }

    // Whole-image passes, each step on the table kernel's result of the last,
    // into a copy of the image as a run has it.
    const Rect whole{0, 0, 0, 0};
    // Counting shapes and holes takes a while: on small images only.
    const bool count_topology = rule.keeps_topology && width > 0 && height > 0 &&
                                static_cast<std::int64_t>(width) * height <= 6000;
    const topology_count::Topology topology =
        count_topology ? topology_count::CountTopology(AsBitImage(image, width, height, stride))
                       : topology_count::Topology{};
    bool settled = false;
    for (int pass = 1; pass <= passes && !settled; ++pass) {
        std::int32_t removed = 0;
        for (std::int32_t s = 0; s < rule.steps; ++s) {
            PassResult result = CompareOnePass({rule.id, s}, image, width, height, stride, whole,
                                               image, stride, pass);
            if (!result.ok) std::abort();  // the geometry is valid: the pass must run
            image.swap(result.dest);
            removed += result.removed;
            if (count_topology && !(topology_count::CountTopology(
                                        AsBitImage(image, width, height, stride)) == topology))
                std::abort();
        }
        settled = removed == 0;
    }
    // A settled image of the topology rule is a minimal skeleton.
    if (settled && count_topology && rule.id == FilterSpace::RuleId::Topology &&
        topology_count::RedundantPixels(AsBitImage(image, width, height, stride)) != 0)
        std::abort();

    // One pass over a rectangle, as a task of the multi-core run makes it: its
    // own destination rows, the first of them the rectangle's top row.
    const bool full_width = rect_w == 0 && rect_x == 0;
    const std::int32_t covered_w = full_width ? width : rect_w;
    if (rect_w == 0 && !full_width) return 0;  // a zero width means "to the edge" only from 0
    const std::int32_t covered_h = rect_h == 0 ? height - rect_y : rect_h;
    if (rect_h == 0 && rect_y != 0) return 0;
    const std::int32_t dest_stride = RowBytes(covered_w) + dest_padding;
    const std::vector<std::uint8_t> dest(static_cast<std::size_t>(dest_stride) * covered_h, 0xA5);
    const Rect rect{rect_x, rect_y, rect_w, rect_h};
    const auto last_step = input.ConsumeIntegralInRange<std::int32_t>(0, rule.steps - 1);
    CompareOnePass({rule.id, last_step}, image, width, height, stride, rect, dest, dest_stride,
                   passes + 1);
    return 0;
}
