// The settings dialog run modally on the host's QApplication, or on one made
// for the moment when the host has none.

#include "settings/filtersettings.h"
#include "ui/dialog_qt.h"
#include "ui/gui_qt.h"
#include "ui/settings_form_qt.h"
#include "ui/ui.h"

namespace FilterSpace::ui::qt {

std::optional<bool> RunSettingsDialog(filtersettings* f, std::string& why_not) {
    const auto gui = GuiSession::Open(why_not);
    if (!gui) {
        return std::nullopt;
    }
    // The form goes before the session: a session that made the application
    // takes it down with itself.
    SettingsForm form(f);
    form.exec();
    return !form.FilterCancelled;
}

}  // namespace FilterSpace::ui::qt
