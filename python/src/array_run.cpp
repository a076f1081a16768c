/*
 * Thins one packed image in two plug-in calls, both on the calling thread: a silent settings call
 * that yields a completed tree and an output buffer, then the run on that same tree with the
 * run-time keys added. The caller receives the buffer itself, not a copy, and a failure at either
 * step becomes a RunError.
 */
#include "array_run.h"

#include <string>
#include <utility>
#include <vector>

#include "host_tree.h"
#include "thinning_filter.h"
#include "thinning_run.h"

namespace FilterSpace::Python {
namespace {

using thin::RunError;
using thin::TreeNode;

// The plug-in writes these through their addresses during the run and refuses hooks not aligned to
// 4 bytes.
struct ProgressCounters {
    alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t total = 0;
    alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t processed = 0;
};

TreeNode& RequirePin(TreeNode& tree, std::u16string_view name) {
    TreeNode* pin = tree.Find(name);
    if (pin == nullptr)
        throw RunError("the plug-in's settings have no \"" + thin::ToUtf8(name) + "\"");
    return *pin;
}

// Call this straight after the failure: the next plug-in call on this thread clears the text.
std::string Why(const thin::Plugin& plugin) {
    const std::string why = plugin.LastError();
    return why.empty() ? std::string() : ": " + why;
}

TreeNode RequestTree(const thin::BitImage& input, std::int32_t limit, const std::string& rule) {
    TreeNode root;
    TreeNode pin = thin::MakeBitImagePin(
        u"Input", {input.width, input.height, input.stride, input.bits.data()});
    pin.name = u"" THINNING_KEY_INPUT_IMAGE;
    root.children.push_back(std::move(pin));
    root.SetInt(u"" THINNING_KEY_ITERATIONS_LIMIT, limit);
    thin::SetRuleKeys(root, rule);
    return root;
}

}  // namespace

thin::Plugin::OwnedBlock ThinPacked(const thin::Plugin& plugin, const thin::BitImage& input,
                                    const ArrayRunOptions& options, RunStop& stop) {
    const std::vector<std::uint8_t> request =
        thin::Marshal(RequestTree(input, options.limit, options.rule));
    const thin::Plugin::OwnedBlock settings_block = plugin.CreateFilterSettings(request, true);
    if (!settings_block) throw RunError("the plug-in made no settings" + Why(plugin));

    TreeNode tree;
    thin::Plugin::OwnedBlock output;
    try {
        tree = thin::DemarshalOwnedBlock(settings_block.get());
        const thin::PinGeometry out =
            thin::ReadPin(RequirePin(tree, u"" THINNING_KEY_OUTPUT_IMAGE));
        // Adopting the input's address would release pixels the caller still owns, so this test
        // must come before Adopt.
        if (out.data == nullptr || out.data == input.bits.data())
            throw RunError("the plug-in's settings name no output buffer of their own");
        // From here the buffer is ours to give back, whatever else goes wrong.
        output = plugin.Adopt(static_cast<std::uint8_t*>(const_cast<void*>(out.data)));
        if (out.width != input.width || out.height != input.height || out.stride != input.stride)
            throw RunError("the plug-in's output image does not have the input's layout");
    } catch (const thin::TreeError& e) {
        throw RunError(std::string("the plug-in's settings cannot be read: ") + e.what());
    }

    // The tree holds only the addresses of these counters, so they must outlive ExecuteFilter. The
    // image pins keep the addresses the settings gave them.
    ProgressCounters counters;
    tree.SetInt(u"" THINNING_KEY_ITERATIONS_LIMIT, options.limit);
    tree.SetAddress(u"" THINNING_KEY_PROCESSING_SIZE, &counters.total);
    tree.SetAddress(u"" THINNING_KEY_PROCESSING_PTR, &counters.processed);
    tree.SetAddress(u"" THINNING_KEY_KILL_SIGNAL, stop.Hook());
    // 1 thread turns multi-core off; 4 turns it on with a cap of 4; 0 turns it on without a cap,
    // leaving the count to the plug-in.
    tree.SetInt(u"" THINNING_KEY_NCORE_ENABLED, options.threads == 1 ? 0 : 1);
    if (options.threads > 0) tree.SetInt(u"" THINNING_KEY_NCORE_THREADS, options.threads);
    thin::SetRuleKeys(tree, options.rule);
    const std::vector<std::uint8_t> block = thin::Marshal(tree);
    // A negative limit makes no pass and answers false, so it throws here as well, and the adopted
    // output is released on the way out.
    if (!plugin.ExecuteFilter(block)) throw RunError("the plug-in's run failed" + Why(plugin));
    return output;
}

}  // namespace FilterSpace::Python
