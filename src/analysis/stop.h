#pragma once
// Stopping an analysis part way: every loop of the analysis ticks a
// StopPoll, which now and then asks whether a stop was requested (Ctrl-C in
// thin, KeyboardInterrupt in Python) and then throws Stopped. What was being
// built is dropped; files being written are left to their owner to remove.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

namespace FilterSpace::Analysis {

class Stopped : public std::runtime_error {
  public:
    Stopped() : std::runtime_error("the analysis was stopped") {}
};

class StopPoll {
  public:
    StopPoll() = default;  // never stops
    explicit StopPoll(std::function<bool()> requested) : requested_(std::move(requested)) {}

    // Counts `work` steps; asks once every few thousand.
    void Tick(std::uint32_t work = 1) {
        ticks_ += work;
        if (ticks_ >= kAskEvery) {
            ticks_ = 0;
            Check();
        }
    }
    void Check() const {
        if (requested_ && requested_()) throw Stopped();
    }

  private:
    static constexpr std::uint32_t kAskEvery = 1u << 14;
    std::function<bool()> requested_;
    std::uint32_t ticks_ = 0;
};

}  // namespace FilterSpace::Analysis
