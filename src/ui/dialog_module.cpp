// The dialog module's entry points (dialog_module.h): the Qt forms behind a
// C boundary. No exception leaves the module.

#include "ui/dialog_module.h"

#include <algorithm>
#include <exception>
#include <string>

#include "thinning_version.h"
#include "ui/dialog_qt.h"
#include "ui/gui.h"

// C linkage keeps the names unmangled, so dlsym finds them under the strings in dialog_module.h;
// default visibility exports them even in a build that hides symbols.
#define THINNING_DIALOG_EXPORT extern "C" __attribute__((visibility("default")))

THINNING_DIALOG_EXPORT const char* thinning_dialog_version() {
    return THINNING_VERSION;
}

THINNING_DIALOG_EXPORT int thinning_dialog_run_settings(FilterSpace::filtersettings* f,
                                                        char* why_not, std::size_t why_not_size) {
    std::string reason;
    // Stays -1 both when the optional comes back empty and when an exception cuts the call short.
    int answer = -1;
    try {
        const auto applied = FilterSpace::ui::qt::RunSettingsDialog(f, reason);
        if (applied) answer = *applied ? 1 : 0;
    } catch (const std::exception& e) {
        reason = std::string("the settings dialog failed: ") + e.what();
    } catch (...) {
        reason = "the settings dialog failed";
    }
    // Runs after the try block so that a reason set in a handler is passed on too. A 512-byte
    // buffer takes at most 511 bytes and the NUL; a longer reason is cut.
    if (why_not != nullptr && why_not_size > 0) {
        const std::size_t n = std::min(reason.size(), why_not_size - 1);
        std::copy_n(reason.data(), n, why_not);
        why_not[n] = '\0';
    }
    return answer;
}

THINNING_DIALOG_EXPORT void thinning_dialog_show_message(const char16_t* text, std::size_t length,
                                                         int window) {
    // Made outside the try block because the handler needs it as well.
    const std::u16string_view message(text, length);
    try {
        FilterSpace::ui::qt::ShowMessage(message,
                                         static_cast<FilterSpace::ui::MessageWindow>(window));
    } catch (...) {
        FilterSpace::ui::WriteConsoleMessage(message);
    }
}
