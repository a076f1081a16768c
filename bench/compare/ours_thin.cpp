// Times the thinning filter plug-in to a full skeleton through its C entry
// points, loaded with dlopen as a host loads it. Usage:
//   ours_thin [--write SKELETON.pbm] PLUGIN.so IMAGE.pbm THREADS [RULE] RUNS
// THREADS is 1 (one thread) or all (the multi-core switch on); RULE names the
// rule ("Thinning!Rule"; without it the plug-in runs its own rule). For
// "topology" the topology key is set too, which a plug-in without the rule
// key also reads; any other rule needs a plug-in that lists its rules
// (ImageFilter_GetRules). Prints the seconds of each ImageFilter_ExecuteFilter
// call, one per line, then the number of passes to the skeleton (the
// plug-in's own count, from its pass counter) and the skeleton's pixels;
// --write also writes the skeleton as a binary PBM file.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_tree.h"
#include "pbm.h"
#include "thinning_filter.h"
#include "write_option.h"

#ifndef THINNING_KEY_RULE
#define THINNING_KEY_RULE "Thinning!Rule"
#endif

namespace {

constexpr const char* kGetRulesEntry = "ImageFilter_GetRules";

using thin::MakeBitImagePin;
using thin::TreeNode;

// One run to the skeleton; `passes` receives the passes it made.
bool Run(ImageFilter_ExecuteFilter_fn execute, const peers::Pbm& pbm,
         const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, bool all_cores,
         const std::string& rule, std::int32_t& passes) {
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
    if (!rule.empty()) {
        root.Set(u"" THINNING_KEY_RULE, std::u16string(rule.begin(), rule.end()));
        if (rule == "topology") root.SetInt(u"" THINNING_KEY_PRESERVE_TOPOLOGY, 1);
    }
    return execute(thin::Marshal(root).data());
}

}  // namespace

int main(int argc, char** argv) {
    const char* write_path = peers::TakeWriteOption(argc, argv);
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: ours_thin [--write SKELETON.pbm] PLUGIN.so IMAGE.pbm 1|all [RULE] "
                     "RUNS\n");
        return 2;
    }
    const std::string rule = argc == 6 ? argv[4] : "";
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const auto execute = reinterpret_cast<ImageFilter_ExecuteFilter_fn>(
        dlsym(plugin, THINNING_ENTRY_EXECUTE_FILTER));
    if (execute == nullptr) return 1;
    if (!rule.empty() && rule != "filter" && rule != "topology" &&
        dlsym(plugin, kGetRulesEntry) == nullptr) {
        std::fprintf(stderr, "ours_thin: this plug-in has no rule %s (it lists no rules)\n",
                     rule.c_str());
        return 1;
    }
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
        if (!Run(execute, pbm, in, out, all_cores, rule, passes)) return 1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.6f\n", took.count());
        std::fflush(stdout);
    }
    if (runs < 1 && !Run(execute, pbm, in, out, all_cores, rule, passes)) return 1;
    // The skeleton's object pixels are its 0 bits.
    const auto object = [&](int x, int y) {
        return ((out[static_cast<std::size_t>(y) * pbm.stride() + x / 8] >> (7 - x % 8)) & 1) == 0;
    };
    std::printf("passes %d\n", passes);
    long pixels = 0;
    for (int y = 0; y < pbm.height; ++y)
        for (int x = 0; x < pbm.width; ++x) pixels += object(x, y);
    std::printf("pixels %ld\n", pixels);
    if (write_path != nullptr && !peers::WritePbm(write_path, pbm.width, pbm.height, object)) {
        std::fprintf(stderr, "ours_thin: cannot write %s\n", write_path);
        return 1;
    }
    return 0;
}
