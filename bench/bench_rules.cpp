// Every rule of the filter to a full skeleton on one thread, through the
// entry point as a host runs it ("Thinning!Rule"), on the 4096 x 4096 disks
// and strokes images of the tool comparison (bench/compare/make_images.py
// writes them). The time per pass (the run's time over its passes) is what
// the rules are held to against the filter's own rule, so run the rules
// interleaved:
//
//   bench_rules --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// The images are read from $THINNING_BENCH_IMAGES (default
// build/compare/images in the source tree). A rule the plug-in refuses, or a
// missing image, shows as an error row. Counters: passes per run, and
// "s/pass", the seconds of one pass.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/image_filter.h"
#include "support/host_tree.h"
#include "thinning_filter.h"

#ifndef THINNING_KEY_RULE
#define THINNING_KEY_RULE "Thinning!Rule"
#endif

namespace {

// The rules in the plug-in's table order, the filter's own first, as the
// plug-in lists them to hosts, so a rule added to its table is benchmarked
// with the others.
std::vector<std::string> RuleNames() {
#ifdef THINNING_ENTRY_GET_RULES
    const std::unique_ptr<std::uint8_t[]> block(FilterSpace::ImageFilter::GetRules());
    std::vector<std::string> names;
    for (const thin::TreeNode& rule : thin::DemarshalOwnedBlock(block.get()).children)
        if (const thin::TreeNode* name = rule.Find(u"Name"))
            names.push_back(thin::ToUtf8(name->value));
    return names;
#else
    // A plug-in without the rule list reads no rule key: it knows its own
    // rule and, through the topology key, the topology-preserving one.
    return {"filter", "topology"};
#endif
}

const char* const kImages[] = {"disks_4096", "strokes_4096"};

std::string ImagesFolder() {
    const char* folder = std::getenv("THINNING_BENCH_IMAGES");
    return folder != nullptr ? folder : THINNING_SOURCE_DIR "/build/compare/images";
}

int HeaderNumber(std::istream& in) {
    for (;;) {
        in >> std::ws;
        if (in.peek() != '#') break;
        std::string comment;
        std::getline(in, comment);
    }
    int value = 0;
    in >> value;
    return value;
}

// A binary PBM file as the plug-in's packed image: black pixels, the
// objects, become 0 bits.
host_tree::HostImage ReadPbm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    const int width = HeaderNumber(in), height = HeaderNumber(in);
    in.get();
    if (!in || magic != "P4" || width <= 0 || height <= 0)
        throw std::runtime_error(path + ": no binary PBM file (run bench/compare/make_images.py)");
    host_tree::HostImage image(width, height, (width + 7) / 8);
    std::vector<char> rows(image.bytes.size());
    in.read(rows.data(), static_cast<std::streamsize>(rows.size()));
    if (!in) throw std::runtime_error(path + ": truncated");
    for (std::size_t i = 0; i < rows.size(); ++i)
        image.bytes[i] = static_cast<std::uint8_t>(~rows[i]);
    return image;
}

// Each image read once, on first use; null when it cannot be read.
const host_tree::HostImage* Image(const std::string& name, std::string& error) {
    static std::map<std::string, std::unique_ptr<host_tree::HostImage>> images;
    static std::map<std::string, std::string> errors;
    if (auto found = images.find(name); found != images.end()) {
        error = errors[name];
        return found->second.get();
    }
    auto& slot = images[name];
    try {
        slot =
            std::make_unique<host_tree::HostImage>(ReadPbm(ImagesFolder() + "/" + name + ".pbm"));
    } catch (const std::exception& e) {
        errors[name] = error = e.what();
    }
    return slot.get();
}

void RuleToSkeleton(benchmark::State& state, const std::string& rule, const std::string& name) {
    std::string error;
    const host_tree::HostImage* image = Image(name, error);
    if (image == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    host_tree::HostImage output(image->width, image->height, image->stride);
    host_tree::Hooks hooks;
    std::int32_t passes = 0;
    host_tree::HostTree tree;
    tree.AddPin(u"" THINNING_KEY_INPUT_IMAGE, image->Pin());
    tree.AddPin(u"" THINNING_KEY_OUTPUT_IMAGE, output.Pin());
    tree.SetHooks(hooks, 0);
    tree.SetInt(u"" THINNING_KEY_NCORE_THREADS, 1);
    tree.SetAddress(u"" THINNING_KEY_PROCESSING_PASSES, &passes);
    tree.SetInt(u"" THINNING_KEY_ITERATIONS_LIMIT, 0);
    tree.root().Set(u"" THINNING_KEY_RULE, std::u16string(rule.begin(), rule.end()));
    if (rule == "topology") tree.SetInt(u"" THINNING_KEY_PRESERVE_TOPOLOGY, 1);
    const auto block = tree.Marshal();

    for (auto _ : state) {
        if (!FilterSpace::ImageFilter::ExecuteFilter(block.get())) {
            state.SkipWithError(("the plug-in refused the rule " + rule).c_str());
            return;
        }
        benchmark::ClobberMemory();
    }
    state.counters["passes"] = passes;
    state.counters["s/pass"] =
        benchmark::Counter(static_cast<double>(passes) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Registered as "Rule/<rule>/<image>".
const bool kRegistered = [] {
    for (const char* image : kImages)
        for (const std::string& rule : RuleNames())
            benchmark::RegisterBenchmark(("Rule/" + rule + "/" + image).c_str(), RuleToSkeleton,
                                         rule, std::string(image))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    return true;
}();

}  // namespace
