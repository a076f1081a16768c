// A build without Qt has no settings dialog: every interactive call is told
// why, and the caller treats it as cancelled.

#include "ui/gui.h"
#include "ui/ui.h"

namespace FilterSpace::ui {

std::optional<bool> RunSettingsDialog(filtersettings* /*f*/, std::string& why_not) {
    why_not = ForcedNoGuiReason();
    if (why_not.empty()) {
        why_not = "the plug-in was built without Qt, so it has no settings dialog";
    }
    return std::nullopt;
}

}  // namespace FilterSpace::ui
