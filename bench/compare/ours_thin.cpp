// Times the thinning filter plug-in to a full skeleton through its C entry
// points, loaded with dlopen as a host loads it. Usage:
//   ours_thin PLUGIN.so IMAGE.pbm THREADS [topology] RUNS
// THREADS is 1 (one thread) or all (the multi-core switch on); "topology"
// asks for the topology-preserving rule ("Thinning!PreserveTopology"). Prints the
// seconds of each ImageFilter_ExecuteFilter call, one per line, then the
// number of passes to the skeleton (the plug-in's own count, from its pass
// counter) and the skeleton's pixels.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_tree.h"
#include "pbm.h"
#include "thinning_filter.h"

namespace {

using thin::MakeBitImagePin;
using thin::TreeNode;

// One run to the skeleton; `passes` receives the passes it made.
bool Run(ImageFilter_ExecuteFilter_fn execute, const peers::Pbm& pbm,
         const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, bool all_cores,
         bool topology, std::int32_t& passes) {
    TreeNode root(u"", u"");
    const auto add_pin = [&](const char16_t* key, const char16_t* pin_name,
                             const std::uint8_t* data) {
        TreeNode pin = MakeBitImagePin(pin_name, {pbm.width, pbm.height, pbm.stride(), data});
        pin.name = key;
        root.children.push_back(std::move(pin));
    };
    add_pin(u"" THINNING_KEY_INPUT_IMAGE, u"Input", in.data());
    add_pin(u"" THINNING_KEY_OUTPUT_IMAGE, u"Output", out.data());
    root.SetInt(u"" THINNING_KEY_NCORE_ENABLED, all_cores ? 1 : 0);
    root.SetAddress(u"" THINNING_KEY_PROCESSING_PASSES, &passes);
    root.SetInt(u"" THINNING_KEY_ITERATIONS_LIMIT, 0);
    if (topology) root.SetInt(u"" THINNING_KEY_PRESERVE_TOPOLOGY, 1);
    return execute(thin::Marshal(root).data());
}

}  // namespace

int main(int argc, char** argv) {
    const bool topology = argc == 6 && std::strcmp(argv[4], "topology") == 0;
    if (argc != 5 && !topology) {
        std::fprintf(stderr, "usage: %s PLUGIN.so IMAGE.pbm 1|all [topology] RUNS\n", argv[0]);
        return 2;
    }
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const auto execute = reinterpret_cast<ImageFilter_ExecuteFilter_fn>(
        dlsym(plugin, THINNING_ENTRY_EXECUTE_FILTER));
    if (execute == nullptr) return 1;
    const peers::Pbm pbm = peers::ReadPbm(argv[2]);
    const bool all_cores = std::strcmp(argv[3], "all") == 0;
    const int runs = std::atoi(argv[argc - 1]);
    // The plug-in's object pixels are 0 bits: the black PBM pixels.
    std::vector<std::uint8_t> in(pbm.rows.size());
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(~pbm.rows[i]);
    std::vector<std::uint8_t> out(in.size());
    std::int32_t passes = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        if (!Run(execute, pbm, in, out, all_cores, topology, passes)) return 1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.6f\n", took.count());
        std::fflush(stdout);
    }
    if (runs < 1 && !Run(execute, pbm, in, out, all_cores, topology, passes)) return 1;
    const std::vector<std::uint8_t>& skeleton = out;
    std::printf("passes %d\n", passes);
    long pixels = 0;
    for (int y = 0; y < pbm.height; ++y)
        for (int x = 0; x < pbm.width; ++x)
            pixels +=
                ((skeleton[static_cast<std::size_t>(y) * pbm.stride() + x / 8] >> (7 - x % 8)) &
                 1) == 0;
    std::printf("pixels %ld\n", pixels);
    return 0;
}
