#pragma once
// What the plug-in shows the user: a modal message box and the settings
// dialog. With Qt (THINNING_HAVE_QT) they are real widgets on the host's
// QApplication, or on one made for the moment when the host has none; where
// no GUI can be opened (no Qt, no display, no platform plugin) a message goes
// to standard error as one line and the dialog cannot run.
//
// The plumbing behind both: ui/gui.h (the console line, and ScopedNoGui with
// which tests take the GUI away) and, with Qt, ui/gui_qt.h (GuiSession, the
// QApplication to show a modal widget on).

#include <optional>
#include <string>
#include <string_view>

#include "settings/filtersettings.h"

namespace FilterSpace::ui {

// Shows `text` in a modal message box with no title and one button, and
// returns when the user has closed it; without a GUI, writes it to stderr.
void ShowMessage(std::u16string_view text);

// Runs the settings dialog modally on `f`. true: applied; false: cancelled;
// nullopt: no GUI could be opened, and `why_not` says why.
std::optional<bool> RunSettingsDialog(filtersettings* f, std::string& why_not);

}  // namespace FilterSpace::ui
