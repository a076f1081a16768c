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
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pbm.h"

namespace {

struct Node {
    std::string name;
    std::string value;
    std::vector<Node> children;
};

void PutInt(std::vector<std::uint8_t>& out, std::int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

// ASCII text as UTF-16 code units, little-endian, after its length.
void PutText(std::vector<std::uint8_t>& out, const std::string& s) {
    PutInt(out, static_cast<std::int32_t>(s.size()));
    for (const char c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
}

void PutNode(std::vector<std::uint8_t>& out, const Node& n) {
    PutText(out, n.name);
    PutText(out, "");
    PutText(out, n.value);
    PutInt(out, static_cast<std::int32_t>(n.children.size()));
    for (const Node& c : n.children) PutNode(out, c);
}

std::vector<std::uint8_t> Marshal(const Node& root) {
    std::vector<std::uint8_t> record;
    PutNode(record, root);
    std::vector<std::uint8_t> block;
    PutInt(block, static_cast<std::int32_t>(record.size()));
    block.insert(block.end(), record.begin(), record.end());
    return block;
}

std::string Address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIdPTR, reinterpret_cast<std::intptr_t>(p));
    return text;
}

Node Pin(const char* name, int width, int height, int stride, const std::uint8_t* data) {
    return {name, "", {{"PinName", name, {}}, {"Width", std::to_string(width), {}},
                       {"Height", std::to_string(height), {}}, {"Stride", std::to_string(stride), {}},
                       {"Packed", "1", {}}, {"Interleaved", "1", {}}, {"ChannelCount", "1", {}},
                       {"PixelSize", "1", {}}, {"Data", Address(data), {}},
                       {"ChannelsBitAllocation", "", {{"Channel0", "1", {}}}}}};
}

using Execute = bool (*)(const std::uint8_t*);

// One run to the skeleton; `passes` receives the passes it made.
bool Run(Execute execute, const peers::Pbm& pbm, const std::vector<std::uint8_t>& in,
         std::vector<std::uint8_t>& out, bool all_cores, bool topology, std::int32_t& passes) {
    Node root{"", "", {Pin("InputImage0", pbm.width, pbm.height, pbm.stride(), in.data()),
                       Pin("OutputImage0", pbm.width, pbm.height, pbm.stride(), out.data()),
                       {"nCore!Enabled", all_cores ? "1" : "0", {}},
                       {"Processing_Passes", Address(&passes), {}},
                       {"FilteringIterationsLimit", "0", {}}}};
    if (topology) root.children.push_back({"Thinning!PreserveTopology", "1", {}});
    return execute(Marshal(root).data());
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
    const auto execute = reinterpret_cast<Execute>(dlsym(plugin, "ImageFilter_ExecuteFilter"));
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
            pixels += ((skeleton[static_cast<std::size_t>(y) * pbm.stride() + x / 8] >> (7 - x % 8)) & 1) == 0;
    std::printf("pixels %ld\n", pixels);
    return 0;
}
