#pragma once
// The Qt forms of the message box and the settings dialog (ui.h names the
// contract). The dialog module exports them to the plug-in through
// dialog_module.h; tests and tools that link Qt call them in process.

#include <optional>
#include <string>
#include <string_view>

#include "settings/filtersettings.h"
#include "ui/ui.h"

namespace FilterSpace::ui::qt {

void ShowMessage(std::u16string_view text, MessageWindow window);
std::optional<bool> RunSettingsDialog(filtersettings* f, std::string& why_not);

}  // namespace FilterSpace::ui::qt
