#pragma once
// One packed image through the plug-in as a host runs it: settings creation
// (silent), then a single ExecuteFilter call that makes every pass, with a
// stop flag the caller may raise from another thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "bit_image.h"
#include "plugin.h"

namespace FilterSpace::Python {

struct ArrayRunOptions {
    std::int32_t limit = 0;    // "FilteringIterationsLimit": 0 = until a pass removes nothing
    std::int32_t threads = 0;  // "nCore!Threads": 0 = every logical processor, 1 = one thread
    std::string rule = thin::kDefaultRule;  // a rule the plug-in lists (thin::SetRuleKeys)
};

// The host hook "nCore!KillSignal": the plug-in reads it from its workers.
class RunStop {
  public:
    void Raise() { std::atomic_ref<std::int32_t>(flag_).store(1); }
    std::int32_t* Hook() { return &flag_; }

  private:
    alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t flag_ = 0;
};

// The thinned image in the buffer the plug-in allocated for it, with the
// input's width, height and stride. Throws thin::RunError.
thin::Plugin::OwnedBlock ThinPacked(const thin::Plugin& plugin, const thin::BitImage& input,
                                    const ArrayRunOptions& options, RunStop& stop);

}  // namespace FilterSpace::Python
