/*
 * Writes messages to standard error as single lines and keeps one process-wide record, behind a
 * mutex, of whether the GUI is forced off and why. Each ScopedNoGui saves the record it finds and
 * puts it back on destruction, so instances must end in the reverse order of their creation.
 */
#include "ui/gui.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "settings/utf8.h"

namespace FilterSpace::ui {

namespace {

struct ForcedState {
    std::mutex mutex;
    bool active = false;
    std::string reason;
};

ForcedState& Forced() {
    static ForcedState state;
    return state;
}

// One message, one line: a reader of a log must never see a message split.
std::string OneLine(std::u16string_view text) {
    std::string line = ToUtf8(text);
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of multi-byte UTF-8 sequences are 0x80 or higher, so this test leaves them whole.
        if (byte < 0x20 || byte == 0x7f) {
            c = ' ';
        }
    }
    return line;
}

}  // namespace

void WriteConsoleMessage(std::u16string_view text) {
    const std::string line = OneLine(text) + '\n';
    // One write call, so lines of concurrent callers do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

ScopedNoGui::ScopedNoGui(std::string reason) {
    ForcedState& state = Forced();
    const std::lock_guard lock(state.mutex);
    had_previous_ = state.active;
    previous_ = std::exchange(state.reason, std::move(reason));
    state.active = true;
}

ScopedNoGui::~ScopedNoGui() {
    ForcedState& state = Forced();
    const std::lock_guard lock(state.mutex);
    state.active = had_previous_;
    state.reason = std::move(previous_);
}

std::string ForcedNoGuiReason() {
    ForcedState& state = Forced();
    const std::lock_guard lock(state.mutex);
    if (!state.active) {
        return {};
    }
    // Callers read an empty string as "not forced off", so an active switch with an empty reason
    // needs a text.
    return state.reason.empty() ? std::string("the GUI is switched off") : state.reason;
}

}  // namespace FilterSpace::ui
