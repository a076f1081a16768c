#pragma once
// A run's stop flag: the integer the host hook "nCore!KillSignal" points at.
// Raised from any thread (or a signal handler), it makes the plug-in end the
// run within its current pass. The flag also remembers that it was raised,
// since the plug-in may clear the hook between passes; Renew sets the hook
// again then.

#include <atomic>
#include <cstdint>

namespace thin {

class RunStop {
  public:
    RunStop() = default;
    RunStop(const RunStop&) = delete;
    RunStop& operator=(const RunStop&) = delete;

    // Safe in a signal handler: both stores are lock-free.
    void Raise() noexcept {
        raised_.store(true);
        std::atomic_ref<std::int32_t>(hook_).store(1);
    }
    bool Raised() const noexcept { return raised_.load(); }
    // Sets the hook again once raised, in case the plug-in cleared it.
    void Renew() noexcept {
        if (Raised()) std::atomic_ref<std::int32_t>(hook_).store(1);
    }
    // Makes the flag new again, for a flag kept for run after run.
    void Lower() noexcept {
        raised_.store(false);
        std::atomic_ref<std::int32_t>(hook_).store(0);
    }
    std::int32_t* Hook() noexcept { return &hook_; }

  private:
    alignas(std::atomic_ref<std::int32_t>::required_alignment) std::int32_t hook_ = 0;
    std::atomic<bool> raised_{false};

    static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace thin
