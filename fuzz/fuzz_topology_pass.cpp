// Any bytes as a small one-bit image, thinned step by step with the
// topology-preserving rule: every word kernel this processor runs must remove
// exactly the pixels of the table form, no step may change the number of
// shapes or holes or add a pixel, and the end must be a minimal skeleton.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/topology_count.h"
#include "thinning/pass_kernel.h"
#include "thinning/rules.h"
#include "thinning/thinning.h"
#include "thinning/topology_kernel.h"

namespace {

using FilterSpace::PassKernel;
using reference::BitImage;

// One step of `kernel` over the whole image: the image after it, or the
// step's removed count through `removed`.
BitImage Step(FilterSpace::RowKernel kernel, const BitImage& image, int sub_iteration,
              std::int32_t& removed) {
    BitImage out = image;
    removed = 0;
    FilterSpace::filtersettings f{};
    f.Width = image.width;
    f.Height = image.height;
    f.StrideIn = f.StrideOut = image.stride;
    f.DataIn = const_cast<std::uint8_t*>(image.bytes.data());
    f.DataOut = out.bytes.data();
    f.ChangeCounters = &removed;
    f.Rule = static_cast<std::int32_t>(FilterSpace::RuleId::Topology);
    f.SubIteration = sub_iteration;
    if (!FilterSpace::RunPass(&f, 0, 0, 0, 0, nullptr, kernel)) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int width = 1 + data[0] % 140, height = 1 + data[1] % 36;
    BitImage image(width, height, (width + 7) / 8 + data[2] % 3);
    // Padding and the bits beyond the width hold the input too.
    for (std::size_t i = 0; i < image.bytes.size(); ++i)
        image.bytes[i] = 3 + i < size ? data[3 + i] : 0xFF;

    const FilterSpace::RowKernel table = FilterSpace::TopologyRowKernelFor(PassKernel::Table);
    std::vector<FilterSpace::RowKernel> words;
    for (const PassKernel k : {PassKernel::Portable, PassKernel::Avx2, PassKernel::Avx512})
        if (FilterSpace::RowKernel kernel = FilterSpace::TopologyRowKernelFor(k))
            words.push_back(kernel);

    const topology_count::Topology topology = topology_count::CountTopology(image);
    for (int pass = 0; pass < 400; ++pass) {
        std::int32_t removed_in_pass = 0;
        for (int step = 0; step < 2; ++step) {
            std::int32_t removed = 0;
            const BitImage next = Step(table, image, step, removed);
            for (const FilterSpace::RowKernel word : words) {
                std::int32_t word_removed = 0;
                if (Step(word, image, step, word_removed).bytes != next.bytes ||
                    word_removed != removed)
                    std::abort();
            }
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (next.IsObject(x, y) && !image.IsObject(x, y)) std::abort();
            if (!(topology_count::CountTopology(next) == topology)) std::abort();
            image = next;
            removed_in_pass += removed;
        }
        if (removed_in_pass == 0) {
            if (topology_count::RedundantPixels(image) != 0) std::abort();
            return 0;
        }
    }
    std::abort();  // a skeleton takes far fewer passes than that
}
